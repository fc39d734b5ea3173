// Test-only LD_PRELOAD library: makes chosen host calls fail for files under one directory, so
// that every host error can be driven end to end without touching the loader or the terminal.
//
//   PAGINUM_FAULT_DIR=/abs/dir      only paths under this directory, and handles opened there
//   PAGINUM_FAULT=CALL:ERRNO[:after=N][,CALL:ERRNO...]
//       CALL is open, read (pread too), close or tcsetattr; ERRNO a name (EIO) or a number. The
//       first N matching calls go through (N is 0 when not given), and every later one fails.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

enum Call { callOpen, callRead, callClose, callTcsetattr, callCount };
constexpr const char* callNames[callCount] = {"open", "read", "close", "tcsetattr"};

struct Rule {
  bool active = false;
  int error = 0;
  long after = 0;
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
};

constexpr int trackedLimit = 4096;
Rule rules[callCount];
std::atomic<bool> tracked[trackedLimit];
const char* faultDirectory = nullptr;
std::size_t faultDirectoryLength = 0;

int errnoValue(const char* text, std::size_t length) {
  for (const ErrnoName& entry : errnoNames)
    if (std::strlen(entry.name) == length && std::strncmp(entry.name, text, length) == 0)
      return entry.value;
  return std::atoi(text);
}

__attribute__((constructor)) void readSettings() {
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
        if (errorEnd < end && std::strncmp(errorEnd, ":after=", 7) == 0)
          rules[call].after = std::atol(errorEnd + 7);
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

// True when this call is to fail; errno is then set.
bool failNow(Call call) {
  Rule& rule = rules[call];
  if (!rule.active) return false;
  if (rule.seen.fetch_add(1) < rule.after) return false;
  errno = rule.error;
  return true;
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
  if (isTracked(handle) && failNow(callRead)) return -1;
  return real(handle, bytes, count, offset);
}

ssize_t pread64(int handle, void* bytes, size_t count, off_t offset) {
  using ReadAt = ssize_t (*)(int, void*, size_t, off_t);
  static ReadAt real = next<ReadAt>("pread64");
  if (isTracked(handle) && failNow(callRead)) return -1;
  return real(handle, bytes, count, offset);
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
