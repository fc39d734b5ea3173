#include "services/files/host_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/signals_posix.h"
#include "services/runtime/terminal.h"

namespace paginum {

const HostCalls systemCalls = {::read, ::close};
const HostCalls borrowedHandleCalls = {::read, [](int) { return 0; }};

namespace {

// The window being read, for the SIGBUS handler, and how many of its bytes the host still
// holds: the handler lowers that when a page of the window has gone.
std::atomic<const std::uint8_t*> windowStart{nullptr};
std::atomic<std::size_t> windowLength{0};
std::atomic<std::size_t> windowIntact{0};
std::size_t pageSize = 4096;
static_assert(std::atomic<const std::uint8_t*>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "the SIGBUS handler may only touch lock-free atomics");

[[noreturn]] void raiseReadError(int hostErrno, bool characterDevice) {
  raiseError(programErrorFor(hostErrno, HostRequest::read, characterDevice));
}

// The range of a file that a reading thread has mapped, and how many of its bytes are intact:
// each thread's own, as a fault is met by the thread that touched the page.
constinit thread_local std::atomic<const std::uint8_t*> guardedStart{nullptr};
constinit thread_local std::atomic<std::size_t> guardedLength{0};
constinit thread_local std::atomic<std::size_t> guardedIntact{0};

// Zero pages in place of the range's pages from the one holding `address` on, and that page's
// offset as the least of the intact bytes; false when the address is not in the range.
bool zeroTheRest(const std::uint8_t* start, std::size_t length, std::atomic<std::size_t>& intact,
                 const std::uint8_t* address) {
  if (!start || address < start || address >= start + length) return false;
  // The range may start within a page: the zero pages start at that page's start.
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(address) / pageSize * pageSize;
  void* zeros = mmap(reinterpret_cast<void*>(from), first + length - from, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (zeros == MAP_FAILED) return false;
  const std::size_t lost = from > first ? static_cast<std::size_t>(from - first) : 0;
  if (lost < intact.load()) intact.store(lost);
  return true;
}

// A page of the window, or of a reading thread's range, that the host could not give when it
// was touched (the file was cut short, or a page could not be read in again after the fetch had
// read it). Only the record is made here: zero pages take the place of the rest, so that the
// load that met the fault can finish, and the reading learns from the record in ordinary code
// that it must read those bytes again (endBeforeLostPage, and the reading threads' units).
// Any other SIGBUS ends the run as it would have without the handler, once the terminal has
// its own settings back.
void windowFault(int, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  if (zeroTheRest(windowStart.load(), windowLength.load(), windowIntact, address)) return;
  if (zeroTheRest(guardedStart.load(), guardedLength.load(), guardedIntact, address)) return;
  endBySignal(SIGBUS);
}

void catchWindowFaults() {
  static bool installed = false;
  if (installed) return;
  if (const long size = sysconf(_SC_PAGESIZE); size > 0) pageSize = static_cast<std::size_t>(size);
  catchFault(SIGBUS, windowFault);
  installed = true;
}

void unmapWindow(ReadState& state) {
  if (windowStart.load() == state.window) windowLength.store(0);
  if (state.window) munmap(state.window, state.mapped);
  state.window = nullptr;
  state.mapped = 0;
}

// From here on the file is read with read(), from where the windows stopped.
void stopMapping(HostInput& input) {
  ReadState& state = input.read;
  unmapWindow(state);
  state.mapping = false;
  if (lseek(input.handle, static_cast<off_t>(state.fileOffset), SEEK_SET) < 0)
    raiseReadError(errno, false);
}

// Maps the next window of a regular file; false when the host will not map it, and the file
// goes on with read(). Its pages are read in here, so that a failing disk is met as an error
// of this fetch, as a failed read() would be.
bool fetchWindow(HostInput& input) {
  ReadState& state = input.read;
  unmapWindow(state);
  catchWindowFaults();
  struct stat status {};
  if (fstat(input.handle, &status) != 0) return false;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  state.position = 0;
  state.length = 0;
  // The size may say too little (the host's status files say 0): only read() tells the end.
  if (state.fileOffset >= size) return false;
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(mappedWindowSize, size - state.fileOffset));
  void* window = mmap(nullptr, length, PROT_READ, MAP_SHARED, input.handle,
                      static_cast<off_t>(state.fileOffset));
  if (window == MAP_FAILED) return false;
  state.window = window;
  state.mapped = length;
  // No MADV_SEQUENTIAL here: with it a GiB half in the page cache took 2.8 times as long
  // (251 ms against 90) and ten times the system time, and a cold one no less.
  if (!readInMappedPages(window, length)) {
    // A page that cannot be had (a failing disk, or the file cut short meanwhile): read() then
    // says which it is, delivering what is left, the end of the data, or its own error.
    unmapWindow(state);
    return false;
  }

  state.bytes = static_cast<const std::uint8_t*>(window);
  windowIntact.store(length);
  windowStart.store(state.bytes);
  windowLength.store(length);
  state.length = length;
  state.fileOffset += length;
  return true;
}

// The window's file may have been cut short since the fetch: the host has taken pages of the
// window away, or shows zeros past the new end in the page where the file now ends. Then the
// data end at the file's new size, as read() would find them, or where the reading stands if
// it has gone past that already; the window's bytes end there, and the next fetch goes on from
// there. A page lost within the file stays a read error.
void endAtFileSize(HostInput& input) {
  ReadState& state = input.read;
  struct stat status {};
  if (fstat(input.handle, &status) != 0) return;
  const std::uint64_t windowOffset = state.fileOffset - state.length;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::size_t held =
      size > windowOffset
          ? static_cast<std::size_t>(std::min<std::uint64_t>(size - windowOffset, state.length))
          : 0;
  if (held >= state.length) return;
  state.length = std::max(held, state.position);
  state.fileOffset = windowOffset + state.length;
}

// Whether the handler has recorded a page lost among the window's bytes still held as fetched.
bool pagesLost(const ReadState& state) {
  // A load just before may have met a lost page: what the handler recorded counts from here.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return state.window && windowIntact.load() < state.length;
}

// After the handler has recorded a lost page: the window's bytes end where the file now ends
// (endAtFileSize), or else at the lost page, and the next fetch reads the file from there
// again. The page may well read again (the file was cut short and written back meanwhile), as
// read() would find it: only a read that fails there is a read error.
void endBeforeLostPage(HostInput& input) {
  endAtFileSize(input);
  ReadState& state = input.read;
  const std::size_t intact = windowIntact.load();
  if (intact >= state.length) return;
  const std::uint64_t windowOffset = state.fileOffset - state.length;
  state.length = std::max(intact, state.position);
  state.fileOffset = windowOffset + state.length;
}

}  // namespace

void catchMappedRangeFaults() {
  catchWindowFaults();
}

bool readInMappedPages(void* pages, std::size_t length) {
#if PAGINUM_HAVE_MADV_POPULATE_READ
  return madvise(pages, length, MADV_POPULATE_READ) == 0;
#else
  (void)pages, (void)length;
  return false;  // as on a kernel without it: the file is read with read() and pread
#endif
}

void guardMappedRange(const std::uint8_t* bytes, std::size_t length) {
  guardedIntact.store(length);
  guardedLength.store(length);
  guardedStart.store(bytes);
}

std::size_t intactGuardedBytes() {
  // A load just before may have met a lost page: what the handler recorded counts from here.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return guardedIntact.load();
}

void endMappedRangeGuard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guardedStart.store(nullptr);
  guardedLength.store(0);
}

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
  input.read.mapping = known && S_ISREG(status.st_mode) && !input.characterDevice;
  // Read in order from start to end: the host then reads ahead twice as far from the disk.
#if PAGINUM_HAVE_POSIX_FADVISE
  if (input.read.mapping) posix_fadvise(input.handle, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  input.mayWait = !(known && S_ISREG(status.st_mode));
  input.read.moreData = true;
}

void makeRaw(termios& modes) {
  modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
}

void switchToRawMode(HostInput& input) {
  termios modes{};
  // Only terminals have modes; the null device and the like are raw already.
  if (!input.characterDevice || tcgetattr(input.handle, &modes) != 0) return;
  if (!input.modesChanged) input.savedModes = modes;
  if (isConsole(input.handle)) {
    const cc_t key = input.savedModes.c_cc[VEOF];
    input.endOfDataKey = key != _POSIX_VDISABLE ? key : 0x04;
  }
  makeRaw(modes);
  if (tcsetattr(input.handle, TCSANOW, &modes) != 0) {
    releaseHostInput(input);
    raiseError(ErrorNumber::deviceIoError);
  }
  input.modesChanged = true;
}

void fetch(HostInput& input, BeforeWaiting beforeWaiting) {
  ReadState& state = input.read;
  if (state.mapping) {
    if (fetchWindow(input)) return;
    stopMapping(input);
  }
  state.bytes = state.buffer.data();
  if (input.mayWait && beforeWaiting) beforeWaiting(input.handle);
  const std::size_t wanted = input.characterDevice ? 1 : state.buffer.size();
  ssize_t got;
  do {
    got = input.calls.read(input.handle, state.buffer.data(), wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) raiseReadError(errno, input.characterDevice);
  if (got == 1 && input.endOfDataKey >= 0 && state.buffer[0] == input.endOfDataKey) got = 0;
  state.position = 0;
  state.length = static_cast<std::size_t>(got);
  if (got == 0) state.moreData = false;
}

int fetchedByte(HostInput& input, std::size_t position) {
  const std::uint8_t byte = input.read.bytes[position];
  if (pagesLost(input.read) && position >= windowIntact.load()) {
    endBeforeLostPage(input);
    return -1;
  }
  return byte;
}

std::size_t intactFetchedBytes(HostInput& input) {
  if (pagesLost(input.read)) endBeforeLostPage(input);
  return input.read.length;
}

std::size_t heldFetchedBytes(HostInput& input) {
  if (input.read.window) endAtFileSize(input);
  return intactFetchedBytes(input);
}

bool fileEndsAtPosition(HostInput& input) {
  if (!input.read.window) return false;
  endAtFileSize(input);
  return input.read.position >= input.read.length;
}

std::optional<std::uint64_t> regularFileSize(int handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

void closeHostInput(HostInput& input) {
  unmapWindow(input.read);
  if (input.modesChanged) tcsetattr(input.handle, TCSANOW, &input.savedModes);
  if (input.calls.close(input.handle) == 0) return;
  // Linux has released the handle even when close reports EINTR.
  if (const int error = errno; error != EINTR)
    raiseError(programErrorFor(error, HostRequest::close, input.characterDevice));
}

void releaseHostInput(HostInput& input) {
  unmapWindow(input.read);
  if (input.modesChanged) tcsetattr(input.handle, TCSANOW, &input.savedModes);
  if (input.handle >= 0) input.calls.close(input.handle);
  input.handle = -1;
}

}  // namespace paginum
