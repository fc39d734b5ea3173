#pragma once

#include "app/unit_counting.h"
#include "services/runtime/numbers.h"

namespace paginum {

// Reads file 1 to its end, counting its lines into the tally and keeping the screen live: the
// picture at every refresh is the one that the passes of the lines counted so far, one per
// line, would leave. The tally holds whole counts: zero at the start of a run. A regular file
// is counted in units; a device, a pipe, and any file the units cannot take, one line read at
// a time. Says how the units counted, if they did.
UnitCounting countLines(LineTally& tally);

}  // namespace paginum
