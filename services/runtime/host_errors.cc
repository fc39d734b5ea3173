#include "services/runtime/host_errors.h"

#include <cerrno>

namespace paginum {

// Linux reports one errno where the old system had an error code plus a device failure; each
// errno goes to the row of the file errors or of the device failures that means the same:
//   ENOENT                 open: 53 (a missing parent is found by the lookup and gives 76)
//   ENOTDIR                76, a file stands where a directory was asked for on the way
//   EACCES, EPERM          75, access denied without a sharing violation
//   EMFILE, ENFILE         67, no free handle
//   EBUSY, ETXTBSY, EAGAIN,
//   EDEADLK, ENOLCK        70, the file is in use: a sharing or lock violation
//   ENOMEM                 7, no memory for the open file
//   ENOMEDIUM              71, a drive without a disk
//   EMEDIUMTYPE            72, a medium of an unknown kind
//   EIO                    57, read fault and other device failures
//   ENXIO, ENODEV          68, the addressed unit does not exist
//   ETIMEDOUT              24, a character device that is not ready
//   anything else          open: 53; read or close: 75, or 57 on a character device
ErrorNumber programErrorFor(int hostErrno, HostRequest request, bool characterDevice) {
  switch (hostErrno) {
    case ENOTDIR:
      return ErrorNumber::pathNotFound;
    case EACCES:
    case EPERM:
      return ErrorNumber::pathFileAccessError;
    case EMFILE:
    case ENFILE:
      return ErrorNumber::tooManyFiles;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EDEADLK:
    case ENOLCK:
      return ErrorNumber::permissionDenied;
    case ENOMEM:
      return ErrorNumber::outOfMemory;
    case ENOMEDIUM:
      return ErrorNumber::diskNotReady;
    case EMEDIUMTYPE:
      return ErrorNumber::diskMediaError;
    case EIO:
      return ErrorNumber::deviceIoError;
    case ENXIO:
    case ENODEV:
      return ErrorNumber::deviceUnavailable;
    case ETIMEDOUT:
      return characterDevice ? ErrorNumber::deviceTimeout : ErrorNumber::deviceIoError;
    default:
      break;
  }
  if (request == HostRequest::open) return ErrorNumber::fileNotFound;
  return characterDevice ? ErrorNumber::deviceIoError : ErrorNumber::pathFileAccessError;
}

}  // namespace paginum
