#include "services/screen/refresh_host.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace paginum {

long long coarseMonotonicNanoseconds() {
  timespec now{};
#if PAGINUM_HAVE_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
  clock_gettime(CLOCK_MONOTONIC, &now);
#endif
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

bool inputArrives(int fd, int timeoutMs) {
  pollfd input{fd, POLLIN, 0};
  const int ready = poll(&input, 1, timeoutMs);
  // A refused look is left to the read, which tells why.
  return ready > 0 || (ready < 0 && errno != EINTR);
}

}  // namespace paginum
