#include "services/runtime/host_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "services/runtime/descriptor_poll.h"

namespace paginum {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor that someone else made non-blocking: wait until it takes more.
      if (pollReady(fd, POLLOUT, -1) < 0) return false;
      continue;
    }
    if (written == 0) errno = EIO;  // nothing taken and no reason given
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool descriptorIsClosed(int fd) {
  return fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

int holdOnNullDevice(int fd) {
  // The lowest free number is taken, which is this one where the lower ones are open.
  const int held = open(nullDeviceName, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (held < 0) return errno;
  if (held == fd) return 0;
  const int error = dup2(held, fd) == fd ? 0 : errno;
  close(held);
  return error;
}

const char* const nullDeviceName = "/dev/null";
const char* const hostLineEnd = "\n";

}  // namespace paginum
