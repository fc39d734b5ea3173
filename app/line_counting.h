#pragma once

#include "services/runtime/numbers.h"

namespace paginum {

// Reads file 1 to its end, counting its lines into the tally and keeping the screen live: the
// picture at every refresh is the one that the passes of the lines counted so far, one per
// line, would leave. The tally holds whole counts: zero at the start of a run. A regular file
// is counted by the counting engine; a device, a pipe, and any file the engine cannot take,
// one line read at a time.
void countLines(LineTally& tally);

}  // namespace paginum
