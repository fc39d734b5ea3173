/*
 * Writes the run's output to descriptor 1 and turns its first failure into an exception; later
 * writes do nothing. holdStandardDescriptors puts the null device on closed descriptors and tells
 * which they were. treatStandardOutputAsClosed carries that finding to the writer, since the null
 * device would swallow the bytes without an error.
 */
#include "services/runtime/standard_output.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "services/runtime/host_errors.h"
#include "services/runtime/host_output.h"
#include "services/runtime/run_time_error.h"

namespace paginum {

namespace {

constexpr int standardOutput = 1;
constexpr int standardError = 2;

bool closedAtStart = false;
bool outputFailed = false;

// Without the hold, the file to measure could be opened as a closed standard stream, and the
// report or the picture written into it: the run does not start.
[[noreturn]] void refuseToStart(int fd, int error) {
  constexpr const char* streamNames[] = {"input", "output", "error"};
  std::string message = "paginum: cannot hold the closed standard ";
  message += streamNames[fd];
  message += " on ";
  message += nullDeviceName;
  message += ": ";
  message += std::strerror(error);
  message += hostLineEnd;
  // The result is ignored: if standard error is itself closed, the exit status is the only sign
  // left.
  writeAll(standardError, message);
  std::exit(255);
}

}  // namespace

ClosedStandardDescriptors holdStandardDescriptors() {
  ClosedStandardDescriptors closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd <= standardError; ++fd) {
    if (!descriptorIsClosed(fd)) continue;
    *flags[fd] = true;
    if (const int error = holdOnNullDevice(fd); error != 0) refuseToStart(fd, error);
  }
  return closed;
}

void treatStandardOutputAsClosed(bool closed) {
  closedAtStart = closed;
  outputFailed = false;
}

void writeStandardOutput(std::string_view bytes) {
  // An empty write returns before the closed check, so it never raises an error.
  if (outputFailed || bytes.empty()) return;
  int error = 0;
  if (closedAtStart) {
    error = hostClosedHandle;
  } else if (!writeAll(standardOutput, bytes)) {
    error = lastHostError();
  }
  if (error == 0) return;
  // Set before either throw, so that whoever catches it already finds standardOutputFailed true.
  outputFailed = true;
  if (meansReaderGone(error)) throw ReaderGone{};
  raiseError(programErrorFor(error, HostRequest::write));
}

bool standardOutputFailed() {
  return outputFailed;
}

}  // namespace paginum
