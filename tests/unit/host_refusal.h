#pragma once

// Stand-ins for host calls that refuse, in the host's own way: errno on a POSIX host, the
// thread's last error on Windows, where lastHostError() reads each.
#include <fcntl.h>
#include <sys/types.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace paginum {

inline ssize_t refusedWith(int hostError) {
#ifdef _WIN32
  SetLastError(static_cast<DWORD>(hostError));
#else
  errno = hostError;
#endif
  return -1;
}

// Descriptors that take the bytes as they stand: Windows' C library would otherwise make each
// LF written a CR LF.
#ifdef O_BINARY
inline constexpr int bytesAsTheyStand = O_BINARY;
#else
inline constexpr int bytesAsTheyStand = 0;
#endif

}  // namespace paginum
