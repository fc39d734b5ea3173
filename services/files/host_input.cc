#include "services/files/host_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "services/files/host_input_posix.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/signals_posix.h"
#include "services/runtime/terminal.h"
#include "services/runtime/terminal_modes_posix.h"

namespace paginum {

const HostCalls systemCalls = {::read, ::close};
const HostCalls borrowedHandleCalls = {::read, [](int) { return 0; }};

int openHostPath(const std::string& path, int extraFlags) {
  constexpr int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC;
#if PAGINUM_HAVE_O_NOATIME
  constexpr int noAccessTime = O_NOATIME;
#else
  constexpr int noAccessTime = 0;
#endif
  // Measuring writes nothing, not even the access time, where the host lets us say so.
  int handle = ::open(path.c_str(), flags | noAccessTime | extraFlags);
  if (handle < 0 && errno == EPERM && noAccessTime != 0)
    handle = ::open(path.c_str(), flags | extraFlags);
  return handle;
}

HostInput openHostFile(const std::string& path, bool oldDevice) {
  HostInput input;
  input.handle = openHostPath(path);
  if (input.handle < 0) {
    const int error = errno;
    // A device of the old system that this host lacks is a unit that does not exist.
    if (oldDevice && (error == ENOENT || error == ENOTDIR))
      raiseError(ErrorNumber::deviceUnavailable);
    raiseError(programErrorFor(error, HostRequest::open, oldDevice));
  }
  struct stat status {};
  if (fstat(input.handle, &status) != 0) {
    const int error = errno;
    releaseHostInput(input);
    raiseError(programErrorFor(error, HostRequest::open, oldDevice));
  }
  if (S_ISDIR(status.st_mode)) {
    releaseHostInput(input);
    raiseError(ErrorNumber::pathFileAccessError);
  }
  return input;
}

void startReading(HostInput& input, bool byteAtATime) {
  struct stat status {};
  const bool known = fstat(input.handle, &status) == 0;
  input.characterDevice = byteAtATime || (known && S_ISCHR(status.st_mode));
  input.read.buffer.resize(input.characterDevice ? 1 : fileBlockSize);
  // Read in order from start to end: the host then reads ahead twice as far from the disk.
#if PAGINUM_HAVE_POSIX_FADVISE
  if (known && S_ISREG(status.st_mode) && !input.characterDevice)
    posix_fadvise(input.handle, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  input.mayWait = !(known && S_ISREG(status.st_mode));
  input.read.moreData = true;
}

void switchToRawMode(HostInput& input) {
  termios modes{};
  // Only terminals have modes; the null device and the like are raw already.
  if (!input.characterDevice || tcgetattr(input.handle, &modes) != 0) return;
  if (!input.modesChanged) keepModes(input.savedModes, modes);
  if (isConsole(input.handle)) {
    const cc_t key = keptModes(input.savedModes).c_cc[VEOF];
    input.endOfDataKey = key != _POSIX_VDISABLE ? key : 0x04;
  }
  makeRaw(modes);
  if (tcsetattr(input.handle, TCSANOW, &modes) != 0) {
    releaseHostInput(input);
    raiseError(ErrorNumber::deviceIoError);
  }
  input.modesChanged = true;
}

bool nextReadMayWait(const HostInput& input) {
  return input.mayWait;
}

std::optional<std::uint64_t> regularFileSize(int handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

void closeHostInput(HostInput& input) {
  if (input.modesChanged) {
    const termios kept = keptModes(input.savedModes);
    tcsetattr(input.handle, TCSANOW, &kept);
  }
  if (input.calls.close(input.handle) == 0) return;
  // Linux has released the handle even when close reports EINTR.
  if (const int error = errno; error != EINTR)
    raiseError(programErrorFor(error, HostRequest::close, input.characterDevice));
}

void releaseHostInput(HostInput& input) {
  if (input.modesChanged) {
    const termios kept = keptModes(input.savedModes);
    tcsetattr(input.handle, TCSANOW, &kept);
  }
  if (input.handle >= 0) input.calls.close(input.handle);
  input.handle = -1;
}

}  // namespace paginum
