#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "services/files/parallel_scan.h"
#include "services/files/unit_source_host.h"
#include "services/files/unit_summary.h"

// The counting engine of a regular file: given an open file of the reader, it chooses once how
// its bytes are had (positioned reads, or units summed up where they lie in one mapping of the
// file) and how many threads read them, and gives the count its units in file order, so that
// the counts are at every moment those of the line-by-line read after some line.
namespace paginum {

// What the engine is made with. The values given here are the run's own; tests take small
// files in small units, through a source of their own.
struct FileCountSettings {
  bool lineOrder = false;  // the lines are wanted one by one, in order (a sink takes them)
  // Reading threads; -1: one for each processor the process may use, for a large file that the
  // host holds in its page cache.
  int threads = -1;
  std::uint64_t smallestThreadedFile = smallestFileInUnits;  // smaller files: no threads
  std::size_t unitSize = defaultUnitSize;
  std::size_t mappedUnitSize = defaultMappedUnitSize;  // where the units lie in the mapping
  UnitSource source = hostUnitSource;                  // where the bytes come from
};

struct FileCount;
struct FileCountEnd {
  void operator()(FileCount* count) const;  // stops and joins the threads
};
using FileCountHandle = std::unique_ptr<FileCount, FileCountEnd>;

// Starts counting file `fileNumber` when it is a regular file of which the reader has fetched
// nothing yet; nullptr for any other file, and where not even a buffer can be had: the line
// read then takes the file. At the end of the data the reader's data end too.
FileCountHandle startFileCount(int fileNumber, const FileCountSettings& settings);

// The reading threads the count started.
unsigned fileCountThreads(const FileCount& count);

// Takes the units read so far into the counts, in file order, waiting until `deadline` for more
// while the count has not ended; with lineOrder, the sink gets every line taken, in order.
const CountProgress& advanceFileCount(FileCount& count,
                                      std::chrono::steady_clock::time_point deadline,
                                      LineSink sink = nullptr, void* context = nullptr);

// For a run that ends once its count has come to its end: tells the threads to stop and leaves
// them, with the count's memory and its own handle of the file, to the process exit (when that
// is safe: OrderedRing::leaveToExit).
void leaveFileCountToExit(FileCountHandle count);

}  // namespace paginum
