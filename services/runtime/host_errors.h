#pragma once

#include "services/runtime/error_number.h"

namespace paginum {

// The request the host refused; the same host code means different things at each.
enum class HostRequest { open, read, close, write };

// The program's error number for a host's own error code (lastHostError): the one table of
// host errors, each host with its own rows. A character device changes what some codes mean
// at an open, a read or a close.
ErrorNumber programErrorFor(int hostError, HostRequest request, bool characterDevice = false);

// The host's own code for the request it refused last on this thread: errno on POSIX hosts,
// GetLastError() on Windows. The table above takes these codes.
int lastHostError();

// Host codes that the program names itself: a read fault of the medium, and a request that a
// signal cut short, which is simply asked again (a host without such signals has 0 here,
// which no refusal gives).
extern const int hostReadFault;
extern const int hostInterrupted;

// The code of a write to a descriptor that stands for no open file, and whether a refused write
// means that the reader of a pipe has gone.
extern const int hostClosedHandle;
bool meansReaderGone(int hostError);

}  // namespace paginum
