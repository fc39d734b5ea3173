#pragma once

// What the refresh needs of the host: a cheap clock and a look at an input descriptor.
namespace paginum {

// A monotonic clock in nanoseconds, coarse (a few milliseconds) but cheap enough to read at
// every line counted.
long long coarseMonotonicNanoseconds();

// Whether the descriptor has something to read (or has ended) within timeoutMs; 0 only looks.
bool inputArrives(int fd, int timeoutMs);

}  // namespace paginum
