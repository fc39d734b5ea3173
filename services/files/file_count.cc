#include "services/files/file_count.h"

#include <algorithm>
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

// How the bytes are had. A file the host holds in its page cache is summed up where it lies in
// one mapping (or, with many threads, read into their buffers: see parallel_scan.cc), with a
// thread for each processor where it is large. Any other file comes from the disk through one
// reader, as `cat` reads it: positioned reads into one buffer keep the host's readahead
// streaming, and the pages read stay the host's to reclaim, so that a count lives within a
// memory limit that holds little more than the buffer (mapped pages are the process's own
// while they are mapped: a group of 16 MiB ended the count so). One reader reads in the line
// read's blocks, so that a read the host refuses is met at the same byte, and raises the same
// error from the same call, as the line read would meet it.
ParallelScanSettings scanSettings(int handle, std::uint64_t size,
                                  const FileCountSettings& settings) {
  ParallelScanSettings scan;
  scan.source = settings.source;
  scan.unitSize = settings.unitSize;
  scan.mappedUnitSize = settings.mappedUnitSize;
  scan.lineOrder = settings.lineOrder;
  const bool cached = settings.source.cachedAt(handle, 0);
  if (!cached) scan.source.mapping = nullptr;
  if (settings.threads >= 0)
    scan.threads = cached ? static_cast<unsigned>(settings.threads) : 0;
  else if (cached && size >= settings.smallestThreadedFile)
    scan.threads = readingThreadsFor(size, usableProcessors(), settings.unitSize);
  if (scan.threads == 0) scan.unitSize = std::min(scan.unitSize, fileBlockSize);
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
