#pragma once

#include "services/runtime/numbers.h"

namespace paginum {

// What counting a file in units did, for those who check that it ran.
struct UnitCounting {
  bool counted = false;         // the file was counted in units, to the end of its data or an error
  unsigned threads = 0;         // the reading threads that took part
  unsigned formingThreads = 0;  // the threads that formed the passes of redirected output
};

// Counts file `fileNumber` in units, when it is a regular file of which the reader has fetched
// nothing yet: units of it are read and summed up (by reading threads for a large file in the
// host's cache, else by this thread, one after another) and their sums taken in file order,
// and the passes of the lines they hold formed (on the screen a batch at a time, in stream
// mode every pass), so that the screen at every refresh, the stream of passes, the error
// raised and its call site are those of the loop of one pass per line. At the end of the data
// the reader is left at its end. Having read nothing, it leaves any other file to that loop.
// The run's own count: the host's units, threads for a large file in its cache, and at the end
// of the data the threads left to the process exit.
UnitCounting countInUnits(int fileNumber, LineTally& tally);

}  // namespace paginum
