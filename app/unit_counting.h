#pragma once

#include <chrono>
#include <cstddef>

#include "services/files/file_count.h"
#include "services/runtime/numbers.h"

namespace paginum {

// How a regular file is counted: the engine's settings (its lineOrder is this count's own: set
// in stream mode), and the passes formed from its units. The values given here are the run's
// own; tests take small files in small units and look at the screen after every batch.
struct CountingOptions : FileCountSettings {
  // How long to wait for more units before the passes counted so far are formed.
  std::chrono::microseconds batchTime = std::chrono::milliseconds(10);
  // Told of the tally after each batch of passes formed on the screen.
  void (*batchFormed)(const LineTally& tally) = [](const LineTally&) {};
  // Whether a count that reaches the end of its data leaves its threads to the process exit, as
  // the run's own count does (leaveFileCountToExit says when that is safe); else they are joined.
  bool threadsLeftToExit = false;
  // In stream mode with reading threads, the threads that form the passes: -1 as many as read,
  // 0 none (this thread forms them); and the lines each forms at a time.
  int formingThreads = -1;
  std::size_t linesPerFormedChunk = 2048;
};

// Counts file `fileNumber` through the counting engine, when it is a regular file of which the
// reader has fetched nothing yet: its units' sums taken in file order, and the passes of the
// lines they hold formed (on the screen a batch at a time, in stream mode every pass), so that
// the screen at every refresh, the stream of passes, the error raised and its call site are
// those of the loop of one pass per line. At the end of the data the reader is left at its end.
// False, having read nothing, for any other file, which that loop then takes.
bool countInUnits(int fileNumber, LineTally& tally, const CountingOptions& options);

}  // namespace paginum
