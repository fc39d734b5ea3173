#include "services/files/file_count.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>

#include "services/files/host_input.h"
#include "services/files/line_reader.h"

namespace paginum {

struct FileCount {
  int fileNumber = 0;
  // The engine's own handle of the file, so that threads left to the exit never read a handle
  // that the reader has closed, or that another file has taken since.
  int handle = -1;
  unsigned threads = 0;
  ParallelScanHandle scan;
};

void FileCountEnd::operator()(FileCount* count) const {
  count->scan.reset();
  closeOwnHandle(count->handle);
  delete count;
}

namespace {

// A file that comes from the disk is read by a few threads at most, in order, in units of a
// quarter MiB: each copies its unit and sums it up while the host reads ahead for the next
// (a GiB from the disk took 143 ms with four, 150 with two, against `cat`'s 146 and 159 for
// one reader of mapped windows; units of 1 MiB took 152).
constexpr unsigned diskReadersAtMost = 4;
constexpr std::size_t diskUnitSize = 256 << 10;

// Under a memory limit, the units that the threads and the caller's thread hold at once (a
// unit's buffer or its mapped pages, and in stream mode its lines' order and the passes formed
// of them) take a quarter of it at most: the rest is the host's to hold the file's pages in,
// which a group may already hold, charged to it, when the count starts. In a group of 16 MiB
// that held 16 MiB of the file, stream mode with 7 reading threads held 15-18 MB and the host
// ended it in 2 runs of 8, pread in place of the mapping in 6 of 15; with one thread it held
// 5 MB and lived in 8 of 8.
unsigned threadsWithin(std::uint64_t limit, std::uint64_t heldByEach) {
  if (limit == 0) return std::numeric_limits<unsigned>::max();
  const std::uint64_t units = limit / 4 / std::max<std::uint64_t>(heldByEach, 1);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(units, 2, 1u << 16) - 1);
}

// How the bytes are had. A file the host holds in its page cache is summed up where it lies in
// one mapping (or, with many threads, read into their buffers: see parallel_scan.cc), with a
// thread for each processor where it is large. Any other file is read with positioned reads,
// as `cat` reads it: the pages read stay the host's to reclaim, so that a count lives within a
// memory limit that holds little more than the buffers (mapped pages of a file read from the
// disk are charged to the process while they are mapped: in a group limited to 16 MiB the
// host ended the count so, with units of 4 MiB down to a quarter MiB). One reader reads in the
// line read's blocks, so that a read the host refuses is met at the same byte, and raises the
// same error from the same call, as the line read would meet it.
ParallelScanSettings scanSettings(int handle, std::uint64_t size,
                                  const FileCountSettings& settings) {
  ParallelScanSettings scan;
  scan.source = settings.source;
  scan.mappedUnitSize = settings.mappedUnitSize;
  scan.lineOrder = settings.lineOrder;
  // A file too small for threads and smaller than a unit in the mapping is read as one from the
  // disk is, whatever the cache holds of it: no unit of it would lie in a mapping, and the host
  // is not asked (the sample's 133 KB had the question, a mapping, the fault handler of its
  // units and a buffer of 4 MiB).
  const std::uint64_t mappedUnit = settings.lineOrder ? settings.unitSize : settings.mappedUnitSize;
  const bool small =
      settings.threads < 0 && size < settings.smallestThreadedFile && size < mappedUnit;
  const bool cached = !small && settings.source.cachedAt(handle, 0);
  scan.unitSize = cached ? settings.unitSize : std::min(settings.unitSize, diskUnitSize);
  if (!cached) scan.source.mapping = nullptr;
  // The processors are asked for only where threads may be had: the question reads the
  // control group's files, a tenth of a small file's whole run.
  if (settings.threads >= 0) {
    scan.threads = static_cast<unsigned>(settings.threads);
  } else if (size >= settings.smallestThreadedFile) {
    const unsigned processors =
        cached ? usableProcessors() : std::min(usableProcessors(), diskReadersAtMost);
    const std::uint64_t held =
        settings.lineOrder ? 2 * scan.unitSize : (cached ? mappedUnit : scan.unitSize);
    scan.threads =
        readingThreadsFor(size, std::min(processors, threadsWithin(processMemoryLimit(), held)),
                          scan.unitSize, settings.lineOrder);
  }
  if (scan.threads == 0) {
    scan.readAtMost = fileBlockSize;
    if (!scan.source.mapping)
      scan.unitSize = std::clamp<std::uint64_t>(size, 1, std::min(scan.unitSize, fileBlockSize));
  }
  return scan;
}

}  // namespace

FileCountHandle startFileCount(int fileNumber, const FileCountSettings& settings) {
  const int readerHandle = untouchedRegularFile(fileNumber);
  if (readerHandle < 0) return nullptr;
  const std::optional<std::uint64_t> size = regularFileSize(readerHandle);
  if (!size) return nullptr;
  FileCountHandle count(new (std::nothrow) FileCount);
  if (!count) return nullptr;
  count->fileNumber = fileNumber;
  count->handle = ownHandle(readerHandle);
  if (count->handle < 0) return nullptr;
  const ParallelScanSettings scan = scanSettings(count->handle, *size, settings);
  count->scan = startParallelScan(count->handle, CountProgress{}, scan);
  if (!count->scan) return nullptr;
  count->threads = scan.threads;
  return count;
}

unsigned fileCountThreads(const FileCount& count) {
  return count.threads;
}

const CountProgress& advanceFileCount(FileCount& count,
                                      std::chrono::steady_clock::time_point deadline, LineSink sink,
                                      void* context) {
  const CountProgress& progress = advanceParallelScan(*count.scan, deadline, sink, context);
  if (progress.end == CountEnd::endOfData || progress.end == CountEnd::endMarker)
    endData(count.fileNumber);
  return progress;
}

void leaveFileCountToExit(FileCountHandle count) {
  if (!count) return;
  FileCount* left = count.release();
  leaveParallelScanToExit(std::move(left->scan));
}

}  // namespace paginum
