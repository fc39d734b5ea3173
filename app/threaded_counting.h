#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/line_tally.h"
#include "services/files/parallel_scan.h"

namespace paginum {

// How the counting loop counts a large regular file with reading threads. The values given
// here are the program's own; tests take small files in small units, through a source of
// their own, and look at the screen after every batch of passes.
struct CountingOptions {
  std::uint64_t smallestFile = smallestFileInUnits;
  std::size_t unitSize = defaultUnitSize;
  int threads = -1;  // -1: one for each processor the process may use
  // How long to wait for more units before the passes counted so far are formed.
  std::chrono::microseconds batchTime = std::chrono::milliseconds(10);
  // Told of the tally after each batch of passes formed on the screen.
  void (*batchFormed)(const LineTally& tally) = [](const LineTally&) {};
  // Where the threads read the units: the host, and only for a file in its cache.
  UnitSource source = hostUnitSource;
};

// Counts file `fileNumber` with reading threads, when it is a regular file large enough for
// them and the reader has fetched nothing of it yet: the threads read and sum up units of it,
// and this thread takes their sums in file order and forms the passes of the lines they hold
// (on the screen a batch at a time, in stream mode every pass), so that the screen at every
// refresh, the stream of passes, the error raised and its call site are those of the loop of
// one pass per line. At the end of the data the reader is left
// at its end. Returns false, having read nothing, for any other file.
bool countWithThreads(int fileNumber, LineTally& tally, const CountingOptions& options);

}  // namespace paginum
