/*
 * Reads a cheap monotonic tick and polls one descriptor, either once, where a signal ends the
 * look, or again until poll gives an answer.
 */
#include "services/runtime/host_waits.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "services/runtime/descriptor_poll.h"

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

int pollReady(int fd, short events, int timeoutMs) {
  for (;;) {
    pollfd wait{fd, events, 0};
    const int ready = poll(&wait, 1, timeoutMs);
    // Each retry starts timeoutMs afresh; any other failure returns with poll's errno intact,
    // which writeAll leaves for its caller.
    if (ready < 0 && errno == EINTR) continue;
    return ready;
  }
}

}  // namespace paginum
