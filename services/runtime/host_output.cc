#include "services/runtime/host_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace paginum {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor that someone else made non-blocking: wait until it takes more.
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (written == 0) errno = EIO;  // nothing taken and no reason given
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace paginum
