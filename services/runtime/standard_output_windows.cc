/*
 * Holds closed standard descriptors on NUL and writes the run's output, with failures kept as
 * Win32 error codes. A failed writeAll leaves its reason in GetLastError; writeStandardOutput then
 * throws ReaderGone for a closed pipe or raises the mapped program error. closedAtStart and
 * outputFailed carry the state between calls.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/runtime/host_errors.h"
#include "services/runtime/host_output.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/standard_output.h"

namespace paginum {

namespace {

bool closedAtStart = false;
bool outputFailed = false;

// A process started without one of its standard handles (a service, a detached start) has
// a descriptor that stands for no handle at all.
bool isClosed(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  return handle == -1 || handle == -2 || handle == 0;
}

[[noreturn]] void refuseToStart(int fd, int error) {
  constexpr const char* streamNames[] = {"input", "output", "error"};
  std::string message = "paginum: cannot hold the closed standard ";
  message += streamNames[fd];
  message += " on NUL: ";
  message += std::strerror(error);
  message += "\r\n";
  writeAll(2, message);
  std::exit(255);
}

// Writing into a pipe whose reader has closed it.
bool readerHasGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
}

}  // namespace

ClosedStandardDescriptors holdStandardDescriptors() {
  ClosedStandardDescriptors closed;
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = 0; fd <= 2; ++fd) {
    if (!isClosed(fd)) continue;
    *flags[fd] = true;
    const int held = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    // Here _dup2 returns 0 on success, not the new descriptor. errno comes from whichever of the
    // two calls failed.
    if (held < 0 || (held != fd && _dup2(held, fd) != 0)) refuseToStart(fd, errno);
    // When _open already returned fd itself, closing it would undo the hold.
    if (held != fd) _close(held);
  }
  return closed;
}

void treatStandardOutputAsClosed(bool closed) {
  closedAtStart = closed;
  // Forgets an earlier failure too, so the next write is tried afresh.
  outputFailed = false;
}

void writeStandardOutput(std::string_view bytes) {
  if (outputFailed || bytes.empty()) return;
  DWORD error = 0;
  if (closedAtStart) {
    // Not one of the codes readerHasGone accepts, so a closed start raises a numbered error
    // instead of ReaderGone.
    error = ERROR_INVALID_HANDLE;
  } else if (!writeAll(1, bytes)) {
    error = GetLastError();
    // Zero means success to the test below, so a failure without a code needs one.
    if (error == 0) error = ERROR_WRITE_FAULT;
  }
  if (error == 0) return;
  outputFailed = true;
  if (readerHasGone(error)) throw ReaderGone{};
  raiseError(programErrorFor(static_cast<int>(error), HostRequest::write));
}

bool standardOutputFailed() {
  return outputFailed;
}

}  // namespace paginum
