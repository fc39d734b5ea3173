#include "services/runtime/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/runtime/host_errors.h"
#include "services/runtime/host_output.h"
#include "services/runtime/run_time_error.h"

namespace paginum {

namespace {

bool closedAtStart = false;
bool outputFailed = false;

bool isClosed(int fd) {
  return fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

// Without the hold, the file to measure could be opened as a closed standard stream, and the
// report or the picture written into it: the run does not start.
[[noreturn]] void refuseToStart(int fd, int error) {
  constexpr const char* streamNames[] = {"input", "output", "error"};
  std::string message = "paginum: cannot hold the closed standard ";
  message += streamNames[fd];
  message += " on /dev/null: ";
  message += std::strerror(error);
  message += "\n";
  writeAll(STDERR_FILENO, message);
  std::exit(255);
}

}  // namespace

ClosedStandardDescriptors holdStandardDescriptors() {
  ClosedStandardDescriptors closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!isClosed(fd)) continue;
    *flags[fd] = true;
    // The lowest free number is taken, which is this one, the lower ones being open by now.
    const int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held < 0 || (held != fd && dup2(held, fd) != fd)) refuseToStart(fd, errno);
    if (held != fd) close(held);
  }
  return closed;
}

void treatStandardOutputAsClosed(bool closed) {
  closedAtStart = closed;
  outputFailed = false;
}

void writeStandardOutput(std::string_view bytes) {
  if (outputFailed || bytes.empty()) return;
  int error = 0;
  if (closedAtStart) {
    error = EBADF;
  } else if (!writeAll(STDOUT_FILENO, bytes)) {
    error = errno;
  }
  if (error == 0) return;
  outputFailed = true;
  if (error == EPIPE) throw ReaderGone{};
  raiseError(programErrorFor(error, HostRequest::write));
}

bool standardOutputFailed() {
  return outputFailed;
}

}  // namespace paginum
