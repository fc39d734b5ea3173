#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "services/runtime/console_windows.h"
#include "services/runtime/host_output.h"

namespace paginum {

bool writeAll(int fd, std::string_view bytes) {
  const HANDLE handle = handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  while (!bytes.empty()) {
    // A console takes one write of any size, but a pipe's may be cut short: the loop goes on.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      if (GetLastError() == 0) SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);  // nothing taken and no reason given
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// A process started without one of its standard handles (a service, a detached start) has
// a descriptor that stands for no handle at all.
bool descriptorIsClosed(int fd) {
  return handleOf(fd) == INVALID_HANDLE_VALUE;
}

int holdOnNullDevice(int fd) {
  const int held = _open(nullDeviceName, fd == 0 ? _O_RDONLY : _O_WRONLY);
  if (held < 0) return errno;
  if (held == fd) return 0;
  const int error = _dup2(held, fd) == 0 ? 0 : errno;
  _close(held);
  return error;
}

const char* const nullDeviceName = "NUL";
const char* const hostLineEnd = "\r\n";

}  // namespace paginum
