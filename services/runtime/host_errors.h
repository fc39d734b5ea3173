#pragma once

#include "services/runtime/error_number.h"

namespace paginum {

// The request the host refused; the same errno means different things at each.
enum class HostRequest { open, read, close, write };

// The program's error number for a host errno: the one table of host errors. A character
// device changes what some errnos mean at an open, a read or a close.
ErrorNumber programErrorFor(int hostErrno, HostRequest request, bool characterDevice = false);

}  // namespace paginum
