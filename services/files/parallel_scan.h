#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "services/files/unit_source_host.h"
#include "services/files/unit_summary.h"

// Counting the lines of a regular file with reading threads: each thread sums up units of the
// file, taken in file order, where they lie in a shared mapping of it, or read into a buffer of
// its own where the file is not mapped (unit_summary.h); the caller's thread takes the sums in
// file order, so that its counts are at every moment those of the line-by-line read after some
// line. The threads never touch the screen or the file table.

namespace paginum {

inline constexpr std::size_t defaultUnitSize = 1 << 20;
// Units summed up in the file's mapping are larger: each unit's pages are fetched, and given
// back, in one call, and each such call stops every processor running a thread of the process
// for a moment. One unit of each thread at a time stays within the memory the run may take.
inline constexpr std::size_t defaultMappedUnitSize = 4 << 20;

struct ParallelScanSettings {
  UnitSource source = hostUnitSource;
  std::size_t unitSize = defaultUnitSize;
  // The unit size when the source maps the file; with lineOrder, whose lines' order is kept
  // for every unit in the window, the units stay at unitSize.
  std::size_t mappedUnitSize = defaultMappedUnitSize;
  // The most one readAt call asks for; 0: the rest of the unit.
  std::size_t readAtMost = 0;
  // Reading threads; with none, the caller's thread reads each unit as it takes it.
  unsigned threads = 0;
  // Units read ahead of the next one taken, at most; 0: 64 for each thread, four with
  // lineOrder.
  std::size_t unitsAhead = 0;
  bool lineOrder = false;  // the lines are wanted one by one, in order (a sink takes them)
};

// Files smaller than this are read straight: the threads would cost more than they save.
inline constexpr std::uint64_t smallestFileInUnits = 8 << 20;

// Reading threads for a file of `size` bytes: one for each processor the process may use, but
// no more than one for every eight units (a thread costs about as much to start as reading
// them), and none where that leaves fewer than two. With lineOrder (redirected output, where
// as many threads again form the passes of the lines read) half the processors but the
// caller's, one of them at least: a thread that waits for a processor holds up every unit or
// chunk after its own.
unsigned readingThreadsFor(std::uint64_t size, unsigned processors,
                           std::size_t unitSize = defaultUnitSize, bool lineOrder = false);

struct ParallelScan;
struct ParallelScanEnd {
  void operator()(ParallelScan* scan) const;  // stops and joins the threads
};
using ParallelScanHandle = std::unique_ptr<ParallelScan, ParallelScanEnd>;

// Starts counting the file open on handle from `from`: its position and the state of the line
// read there (a line start, from is a zero CountProgress with position set). Fewer threads
// start when the host has no more to give; nullptr when not even a buffer can be had.
ParallelScanHandle startParallelScan(int handle, const CountProgress& from,
                                     const ParallelScanSettings& settings);

// For a run that ends once its count has come to its end: tells the threads to stop (each goes
// once done with the unit it reads) and leaves them, with the scan's memory, to the process
// exit. Resetting the handle instead joins the threads and gives the memory back.
void leaveParallelScanToExit(ParallelScanHandle scan);

// Takes the units read so far into the counts, in file order, waiting until `deadline` for more
// while the count has not ended; returns at the deadline, or as soon as the count ends. With
// lineOrder, the sink gets every line taken, in order.
const CountProgress& advanceParallelScan(ParallelScan& scan,
                                         std::chrono::steady_clock::time_point deadline,
                                         LineSink sink = nullptr, void* context = nullptr);

// What a scan has done so far: the reading threads it started.
struct ParallelScanActivity {
  unsigned threads = 0;
};
ParallelScanActivity parallelScanActivity(const ParallelScan& scan);

}  // namespace paginum
