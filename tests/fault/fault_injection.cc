// Test-only LD_PRELOAD library: makes chosen host calls fail for files under one directory, so
// that every host error can be driven end to end without touching the loader or the terminal.
//
//   PAGINUM_FAULT_DIR=/abs/dir      only paths under this directory, and handles opened there
//   PAGINUM_FAULT=CALL:ERRNO[:after=N][:size=S][,CALL:ERRNO...]
//       CALL is open, read (pread too), pread (positioned reads alone), close, tcsetattr,
//       readdir (folders opened under the directory) or alloc (malloc and the aligned
//       allocations, of at least S bytes, wherever they come from); ERRNO a name (EIO) or a
//       number, or SIGSEGV: the call then touches a bad address itself, as a fault in the
//       host would. The first N matching calls go through (N is 0 when not given), and every
//       later one fails. With :terminal=BYTES each failing call first waits until that many
//       bytes have been written to a slowed terminal (10 seconds at most), then, with
//       :wait=MICROSECONDS, that much longer.
//   PAGINUM_SLOW_TERMINAL=MICROSECONDS
//       every write to a terminal goes out a few bytes at a time, with that pause after each
//       piece: a frame then takes long enough to write that another thread's end meets it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(size_t size);

namespace {

enum Call {
  callOpen,
  callRead,
  callPositionedRead,
  callClose,
  callTcsetattr,
  callReaddir,
  callAlloc,
  callCount
};
constexpr const char* callNames[callCount] = {"open",      "read",    "pread", "close",
                                              "tcsetattr", "readdir", "alloc"};

// An "errno" that is no error: the call faults instead of failing, by a store through
// badAddress (volatile, so that the compiler cannot know where it points).
constexpr int faultInstead = -1;
int* volatile badAddress = nullptr;

struct Rule {
  bool active = false;
  int error = 0;
  long after = 0;
  std::size_t size = 0;
  long terminalBytes = 0;
  long waitMicroseconds = 0;
  std::atomic<long> seen{0};
};

struct ErrnoName {
  const char* name;
  int value;
};
constexpr ErrnoName errnoNames[] = {
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EIO", EIO},
    {"ENXIO", ENXIO},
    {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EBUSY", EBUSY},
    {"ENODEV", ENODEV},
    {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR},
    {"EINVAL", EINVAL},
    {"ENFILE", ENFILE},
    {"EMFILE", EMFILE},
    {"ETXTBSY", ETXTBSY},
    {"ENOSPC", ENOSPC},
    {"EROFS", EROFS},
    {"EDEADLK", EDEADLK},
    {"ENOLCK", ENOLCK},
    {"ELOOP", ELOOP},
    {"ETIMEDOUT", ETIMEDOUT},
    {"ENOMEDIUM", ENOMEDIUM},
    {"EMEDIUMTYPE", EMEDIUMTYPE},
    {"ENAMETOOLONG", ENAMETOOLONG},
    {"EINTR", EINTR},
    {"EOVERFLOW", EOVERFLOW},
};

constexpr int trackedLimit = 4096;
Rule rules[callCount];
std::atomic<bool> tracked[trackedLimit];
const char* faultDirectory = nullptr;
std::size_t faultDirectoryLength = 0;
long slowTerminalMicroseconds = 0;
std::atomic<long> terminalBytesWritten{0};
constexpr std::size_t slowTerminalPiece = 32;

int errnoValue(const char* text, std::size_t length) {
  if (length == 7 && std::strncmp(text, "SIGSEGV", 7) == 0) return faultInstead;
  for (const ErrnoName& entry : errnoNames)
    if (std::strlen(entry.name) == length && std::strncmp(entry.name, text, length) == 0)
      return entry.value;
  return std::atoi(text);
}

__attribute__((constructor)) void readSettings() {
  if (const char* slow = std::getenv("PAGINUM_SLOW_TERMINAL"))
    slowTerminalMicroseconds = std::atol(slow);
  faultDirectory = std::getenv("PAGINUM_FAULT_DIR");
  if (faultDirectory) faultDirectoryLength = std::strlen(faultDirectory);
  const char* setting = std::getenv("PAGINUM_FAULT");
  while (setting && *setting) {
    const char* end = std::strchr(setting, ',');
    if (!end) end = setting + std::strlen(setting);
    const char* colon = static_cast<const char*>(std::memchr(setting, ':', end - setting));
    if (colon) {
      for (int call = 0; call < callCount; ++call) {
        if (std::strlen(callNames[call]) != static_cast<std::size_t>(colon - setting) ||
            std::strncmp(callNames[call], setting, colon - setting) != 0)
          continue;
        const char* errorStart = colon + 1;
        const char* errorEnd =
            static_cast<const char*>(std::memchr(errorStart, ':', end - errorStart));
        if (!errorEnd) errorEnd = end;
        rules[call].active = true;
        rules[call].error = errnoValue(errorStart, errorEnd - errorStart);
        for (const char* option = errorEnd; option < end;
             option = static_cast<const char*>(std::memchr(option + 1, ':', end - option - 1))) {
          if (std::strncmp(option, ":after=", 7) == 0) rules[call].after = std::atol(option + 7);
          if (std::strncmp(option, ":wait=", 6) == 0)
            rules[call].waitMicroseconds = std::atol(option + 6);
          if (std::strncmp(option, ":terminal=", 10) == 0)
            rules[call].terminalBytes = std::atol(option + 10);
          if (std::strncmp(option, ":size=", 6) == 0)
            rules[call].size = static_cast<std::size_t>(std::atoll(option + 6));
          if (!std::memchr(option + 1, ':', end - option - 1)) break;
        }
      }
    }
    setting = *end ? end + 1 : end;
  }
}

bool underFaultDirectory(const char* path) {
  if (!faultDirectory || !path || faultDirectoryLength == 0) return false;
  return std::strncmp(path, faultDirectory, faultDirectoryLength) == 0 &&
         (path[faultDirectoryLength] == '/' || path[faultDirectoryLength] == '\0');
}

bool isTracked(int handle) {
  return handle >= 0 && handle < trackedLimit && tracked[handle];
}

// True when this call is to fail; errno is then set. A rule that faults does so here.
bool failNow(Call call) {
  Rule& rule = rules[call];
  if (!rule.active) return false;
  if (rule.seen.fetch_add(1) < rule.after) return false;
  constexpr timespec lookAgain{0, 1'000'000};
  for (int looks = 0; terminalBytesWritten.load() < rule.terminalBytes && looks < 10'000; ++looks)
    nanosleep(&lookAgain, nullptr);
  const timespec wait{rule.waitMicroseconds / 1'000'000, rule.waitMicroseconds % 1'000'000 * 1000};
  nanosleep(&wait, nullptr);
  if (rule.error == faultInstead) *badAddress = 1;
  errno = rule.error;
  return true;
}

bool allocationFails(std::size_t size) {
  return rules[callAlloc].active && size >= rules[callAlloc].size && failNow(callAlloc);
}

// The folders opened under the fault directory, while they are open.
constexpr int trackedFolderLimit = 64;
std::atomic<DIR*> trackedFolders[trackedFolderLimit];

bool isTrackedFolder(DIR* folder) {
  for (const std::atomic<DIR*>& slot : trackedFolders)
    if (folder && slot.load() == folder) return true;
  return false;
}

void trackFolder(DIR* folder, bool watched) {
  for (std::atomic<DIR*>& slot : trackedFolders) {
    DIR* expected = watched ? nullptr : folder;
    if (slot.compare_exchange_strong(expected, watched ? folder : nullptr)) return;
  }
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int openCommon(const char* name, bool relative, int dirfd, const char* path, int flags,
               mode_t mode) {
  const bool watched = underFaultDirectory(path);
  if (watched && failNow(callOpen)) return -1;
  int handle;
  if (!relative) {
    using Open = int (*)(const char*, int, ...);
    static Open real = next<Open>(name);
    handle = real(path, flags, mode);
  } else {
    using OpenAt = int (*)(int, const char*, int, ...);
    static OpenAt real = next<OpenAt>(name);
    handle = real(dirfd, path, flags, mode);
  }
  if (handle >= 0 && handle < trackedLimit) tracked[handle] = watched;
  return handle;
}

mode_t modeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openCommon("open", false, -1, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openCommon("open64", false, -1, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openCommon("openat", true, dirfd, path, flags, mode);
}

// A program built with _FORTIFY_SOURCE calls these where the flags are not known when it is
// compiled: the same opens, with the flags checked first.
int __open_2(const char* path, int flags) {
  return openCommon("open", false, -1, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
  return openCommon("open64", false, -1, path, flags, 0);
}

int __openat_2(int dirfd, const char* path, int flags) {
  return openCommon("openat", true, dirfd, path, flags, 0);
}

ssize_t read(int handle, void* bytes, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static Read real = next<Read>("read");
  if (isTracked(handle) && failNow(callRead)) return -1;
  return real(handle, bytes, count);
}

// The positioned reads of the reading threads are reads too.
ssize_t pread(int handle, void* bytes, size_t count, off_t offset) {
  using ReadAt = ssize_t (*)(int, void*, size_t, off_t);
  static ReadAt real = next<ReadAt>("pread");
  if (isTracked(handle) && (failNow(callRead) || failNow(callPositionedRead))) return -1;
  return real(handle, bytes, count, offset);
}

ssize_t pread64(int handle, void* bytes, size_t count, off_t offset) {
  using ReadAt = ssize_t (*)(int, void*, size_t, off_t);
  static ReadAt real = next<ReadAt>("pread64");
  if (isTracked(handle) && (failNow(callRead) || failNow(callPositionedRead))) return -1;
  return real(handle, bytes, count, offset);
}

// Async-signal-safe, as the handlers that restore the terminal write through it.
ssize_t write(int handle, const void* bytes, size_t count) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write real = next<Write>("write");
  if (slowTerminalMicroseconds <= 0 || !isatty(handle)) return real(handle, bytes, count);
  const timespec pause{0, slowTerminalMicroseconds * 1000};
  const auto* from = static_cast<const char*>(bytes);
  std::size_t written = 0;
  while (written < count) {
    const std::size_t piece =
        count - written < slowTerminalPiece ? count - written : slowTerminalPiece;
    const ssize_t got = real(handle, from + written, piece);
    if (got <= 0) return written > 0 ? static_cast<ssize_t>(written) : got;
    written += static_cast<std::size_t>(got);
    terminalBytesWritten.fetch_add(got);
    nanosleep(&pause, nullptr);
  }
  return static_cast<ssize_t>(written);
}

DIR* opendir(const char* path) {
  using OpenFolder = DIR* (*)(const char*);
  static OpenFolder real = next<OpenFolder>("opendir");
  DIR* folder = real(path);
  if (folder && underFaultDirectory(path)) trackFolder(folder, true);
  return folder;
}

int closedir(DIR* folder) {
  using CloseFolder = int (*)(DIR*);
  static CloseFolder real = next<CloseFolder>("closedir");
  if (isTrackedFolder(folder)) trackFolder(folder, false);
  return real(folder);
}

dirent* readdir(DIR* folder) {
  using ReadFolder = dirent* (*)(DIR*);
  static ReadFolder real = next<ReadFolder>("readdir");
  if (isTrackedFolder(folder) && failNow(callReaddir)) return nullptr;
  return real(folder);
}

dirent64* readdir64(DIR* folder) {
  using ReadFolder = dirent64* (*)(DIR*);
  static ReadFolder real = next<ReadFolder>("readdir64");
  if (isTrackedFolder(folder) && failNow(callReaddir)) return nullptr;
  return real(folder);
}

// The allocations of operator new; glibc's own entry points serve the rest, so that the
// loader's lookups never come back here.
void* malloc(size_t size) {
  if (allocationFails(size)) return nullptr;
  return __libc_malloc(size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  using Aligned = int (*)(void**, size_t, size_t);
  static Aligned real = next<Aligned>("posix_memalign");
  if (allocationFails(size)) return ENOMEM;
  return real(result, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  using Aligned = void* (*)(size_t, size_t);
  static Aligned real = next<Aligned>("aligned_alloc");
  if (allocationFails(size)) return nullptr;
  return real(alignment, size);
}

// A file whose reads are to fail is not mapped: the program then reads it with read().
void* mmap(void* address, size_t length, int protection, int flags, int handle, off_t offset) {
  using Map = void* (*)(void*, size_t, int, int, int, off_t);
  static Map real = next<Map>("mmap");
  if (isTracked(handle) && rules[callRead].active) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  return real(address, length, protection, flags, handle, offset);
}

// A handle of a watched file, duplicated, is watched as well.
int dup(int handle) {
  using Dup = int (*)(int);
  static Dup real = next<Dup>("dup");
  const int copy = real(handle);
  if (copy >= 0 && copy < trackedLimit) tracked[copy] = isTracked(handle);
  return copy;
}

int close(int handle) {
  using Close = int (*)(int);
  static Close real = next<Close>("close");
  const bool watched = isTracked(handle);
  if (handle >= 0 && handle < trackedLimit) tracked[handle] = false;
  if (watched && failNow(callClose)) {
    real(handle);  // the handle is gone all the same, as after a failed close on Linux
    return -1;
  }
  return real(handle);
}

int tcsetattr(int handle, int actions, const struct termios* modes) {
  using SetModes = int (*)(int, int, const struct termios*);
  static SetModes real = next<SetModes>("tcsetattr");
  if (isTracked(handle) && failNow(callTcsetattr)) return -1;
  return real(handle, actions, modes);
}

}  // extern "C"
