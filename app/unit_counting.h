#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/line_tally.h"
#include "services/files/parallel_scan.h"

namespace paginum {

// How the counting loop counts a regular file in units. The values given here are the
// program's own; tests take small files in small units, through a source of their own, and
// look at the screen after every batch of passes.
struct CountingOptions {
  // Files smaller than this are read by the counting thread alone.
  std::uint64_t smallestThreadedFile = smallestFileInUnits;
  std::size_t unitSize = defaultUnitSize;
  std::size_t mappedUnitSize = defaultMappedUnitSize;  // where the source maps the file
  int threads = -1;  // -1: one for each processor the process may use, for a file in the cache
  // How long to wait for more units before the passes counted so far are formed.
  std::chrono::microseconds batchTime = std::chrono::milliseconds(10);
  // Told of the tally after each batch of passes formed on the screen.
  void (*batchFormed)(const LineTally& tally) = [](const LineTally&) {};
  // Where the units are read: the host, and with threads only for a file in its cache.
  UnitSource source = hostUnitSource;
  // Whether a count that reaches the end of its data leaves its threads to the process exit, as
  // the run's own count does (countInUnits says when that is safe); else they are joined.
  bool threadsLeftToExit = false;
  // In stream mode with reading threads, the threads that form the passes: -1 as many as read,
  // 0 none (this thread forms them); and the lines each forms at a time.
  int formingThreads = -1;
  std::size_t linesPerFormedChunk = 2048;
};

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
UnitCounting countInUnits(int fileNumber, LineTally& tally, const CountingOptions& options);

}  // namespace paginum
