#include <io.h>
#include <windows.h>

#include <algorithm>

#include "services/runtime/host_output.h"

namespace paginum {

bool writeAll(int fd, std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  while (!bytes.empty()) {
    // A console takes one write of any size, but a pipe's may be cut short: the loop goes on.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);  // nothing taken and no reason given
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace paginum
