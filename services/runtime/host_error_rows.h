#pragma once

#include <optional>
#include <span>

#include "services/runtime/host_errors.h"

// How a row of a host's error table reads, the same for every host's table (host_errors.cc
// and its twins): each host code goes to the row of the file errors or of the device failures
// that means the same.
namespace paginum {

struct HostErrorRow {
  int hostCode;
  std::optional<ErrorNumber> onFile;    // open, read or close; none: as any other code
  std::optional<ErrorNumber> onDevice;  // the same on a character device
  ErrorNumber onWrite;
};

inline constexpr std::optional<ErrorNumber> asAnyOther;

// The error of the host code in the rows; a code without a row is "any other refusal": at an
// open the file is not found, a read or close of a file is 75 and of a device 57, as every
// failed write is.
constexpr ErrorNumber errorInRows(std::span<const HostErrorRow> rows, int hostCode,
                                  HostRequest request, bool characterDevice) {
  std::optional<ErrorNumber> found;
  for (const HostErrorRow& row : rows) {
    if (row.hostCode != hostCode) continue;
    if (request == HostRequest::write) return row.onWrite;
    found = characterDevice ? row.onDevice : row.onFile;
    break;
  }
  if (found) return *found;
  switch (request) {
    case HostRequest::open:
      return ErrorNumber::fileNotFound;
    case HostRequest::write:
      return ErrorNumber::deviceIoError;
    default:
      return characterDevice ? ErrorNumber::deviceIoError : ErrorNumber::pathFileAccessError;
  }
}

}  // namespace paginum
