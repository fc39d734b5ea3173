#include <windows.h>

#include "services/runtime/console_windows.h"
#include "services/runtime/host_waits.h"

namespace paginum {

// The tick count moves every 10 to 16 milliseconds, which is all a refresh needs.
long long coarseMonotonicNanoseconds() {
  return static_cast<long long>(GetTickCount64()) * 1'000'000LL;
}

bool inputArrives(int fd, int timeoutMs) {
  const HANDLE handle = handleOf(fd);
  return handle == INVALID_HANDLE_VALUE || handleHasInput(handle, timeoutMs);
}

}  // namespace paginum
