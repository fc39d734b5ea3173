/*
 * Holds closed standard descriptors at start, then sends the run's bytes to descriptor 1 and turns
 * the first refused write into an exception. Two file-wide flags link the calls: one makes a
 * stream closed at start fail, the other silences writes after a failure.
 */
#include "services/runtime/standard_output.h"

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

}  // namespace

ClosedStandardDescriptors holdStandardDescriptors() {
  ClosedStandardDescriptors closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd <= standardError; ++fd) {
    if (!descriptorIsClosed(fd)) continue;
    *flags[fd] = true;
    if (const int error = holdOnNullDevice(fd); error != 0) {
      closed.unheld = fd;
      closed.refusal = error;
      // Later descriptors stay unexamined: after a failure on 0, the flags of 1 and 2 are false
      // even if those are closed.
      break;
    }
  }
  return closed;
}

// Without the hold, the file to measure could be opened as a closed standard stream, and the
// report or the picture written into it.
std::string refusalToHold(const ClosedStandardDescriptors& closed) {
  constexpr const char* streamNames[] = {"input", "output", "error"};
  std::string message = "paginum: cannot hold the closed standard ";
  // Needs a failed hold: the default unheld of -1 would index before the array.
  message += streamNames[closed.unheld];
  message += " on ";
  message += nullDeviceName;
  message += ": ";
  message += std::strerror(closed.refusal);
  message += hostLineEnd;
  return message;
}

void treatStandardOutputAsClosed(bool closed) {
  closedAtStart = closed;
  outputFailed = false;
}

void writeStandardOutput(std::string_view bytes) {
  if (outputFailed || bytes.empty()) return;
  int error = 0;
  if (closedAtStart) {
    // A null device held on descriptor 1 would accept the bytes, so the failure is made here.
    error = hostClosedHandle;
  } else if (!writeAll(standardOutput, bytes)) {
    error = lastHostError();
  }
  if (error == 0) return;
  // Set before either throw, so that a catcher already finds standardOutputFailed true.
  outputFailed = true;
  if (meansReaderGone(error)) throw ReaderGone{};
  raiseError(programErrorFor(error, HostRequest::write));
}

bool standardOutputFailed() {
  return outputFailed;
}

}  // namespace paginum
