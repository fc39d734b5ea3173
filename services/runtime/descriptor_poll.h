#pragma once

// A POSIX descriptor's wait for readiness. Only POSIX files include this: Windows waits on
// handles (console_windows.h).
#include <poll.h>

namespace paginum {

// Waits until the descriptor is ready for `events` (POLLIN, POLLOUT) or timeoutMs have passed
// (forever when negative); a signal that comes meanwhile starts the wait again. 1 when it is
// ready, or has ended, or failed (the next read or write tells), 0 when the time ran out, -1
// when the wait itself was refused (errno tells why).
int pollReady(int fd, short events, int timeoutMs);

}  // namespace paginum
