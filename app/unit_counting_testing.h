#pragma once

// The count's settings, which the run leaves as they are and tests set: what only tests and
// benchmarks reach of the counting engine.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/unit_counting.h"
#include "services/files/parallel_scan.h"

namespace paginum {

// How the counting loop counts a regular file in units. The values given here are the run's
// own, but for the end (the run leaves its threads to the process exit); tests take small files
// in small units, through a source of their own, and look at the screen after every batch.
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

// countInUnits, with the settings given.
UnitCounting countInUnits(int fileNumber, LineTally& tally, const CountingOptions& options);

}  // namespace paginum
