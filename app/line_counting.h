#pragma once

#include <cstdint>

#include "app/line_tally.h"
#include "app/threaded_counting.h"

namespace paginum {

// How a count that reaches the end of the data came by its lines, besides the line read.
struct CountingSummary {
  bool threaded = false;             // reading threads counted the file
  std::uint64_t heldLinesTaken = 0;  // lines taken in bulk from the reader's block
};

// Reads file 1 to its end, counting its lines into the tally and keeping the screen live: the
// picture at every refresh is the one that the passes of the lines counted so far, one per
// line, would leave. The tally holds whole counts: zero at the start of a run. A large regular
// file is counted with reading threads, as the options say.
CountingSummary countLines(LineTally& tally, const CountingOptions& options);

}  // namespace paginum
