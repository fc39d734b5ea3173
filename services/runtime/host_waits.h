#pragma once

#include <chrono>

// The program's clock and the host's look at an input descriptor, on every host.
namespace paginum {

// The program's one clock is std::chrono::steady_clock, the host's monotonic clock
// (CLOCK_MONOTONIC on a POSIX host): the count's deadlines and its threads' waits take it as it
// stands, and what follows reads it for the terminal and the refresh.

// The clock in milliseconds, for the waits of the terminal's start and end. Safe in a signal
// handler: on a POSIX host it is one clock_gettime, which a handler may call.
inline long long monotonicMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The host's tick of a monotonic clock in nanoseconds, coarse (a few milliseconds) but cheap
// enough to read at every line counted (3 ns against steady_clock's 20 on Linux x86-64). On a
// POSIX host it is the same clock as steady_clock read at the tick; only its own readings are
// compared.
long long coarseMonotonicNanoseconds();

// Whether the descriptor has something to read (or has ended) within timeoutMs; 0 only looks.
// A signal that comes meanwhile ends the look with false, so that its disturbance is seen.
bool inputArrives(int fd, int timeoutMs);

}  // namespace paginum
