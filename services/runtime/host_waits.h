#pragma once

// The host's clocks and its look at an input descriptor, on every host.
namespace paginum {

// A monotonic clock in nanoseconds, coarse (a few milliseconds) but cheap enough to read at
// every line counted.
long long coarseMonotonicNanoseconds();

// A monotonic clock in milliseconds, for the waits of the terminal's start and end. Safe in a
// signal handler.
long long monotonicMilliseconds();

// Whether the descriptor has something to read (or has ended) within timeoutMs; 0 only looks.
// A signal that comes meanwhile ends the look with false, so that its disturbance is seen.
bool inputArrives(int fd, int timeoutMs);

}  // namespace paginum
