#include "services/files/parallel_scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "services/runtime/host_errors.h"
#include "services/runtime/limits.h"
#include "services/runtime/ordered_ring.h"

namespace paginum {

namespace {

// The host copies the file's pages into the buffers. A buffer that starts at a page's start
// keeps each store of that copy off the page offsets of the loads that follow it, which would
// otherwise wait for the stores (a buffer just past a page start makes the copy three times
// slower here).
constexpr std::size_t bufferAlignment = 4096;

struct FreeBuffer {
  void operator()(std::uint8_t* bytes) const {
    ::operator delete[](bytes, std::align_val_t{bufferAlignment});
  }
};

struct UnitBuffer {
  std::unique_ptr<std::uint8_t[], FreeBuffer> bytes;
};

// The bytes read of a unit, and how their reading ended.
struct UnitBytes {
  std::uint64_t offset = 0;
  std::size_t length = 0;
  UnitEnd end = UnitEnd::full;
  int error = 0;
};

UnitBuffer newUnitBuffer(std::size_t size) {
  return UnitBuffer{std::unique_ptr<std::uint8_t[], FreeBuffer>(static_cast<std::uint8_t*>(
      ::operator new[](size, std::align_val_t{bufferAlignment}, std::nothrow)))};
}

// The pages of the mapped units being summed up at once, at most: mapped pages count as
// the process's memory, and the run keeps within 64 MiB.
constexpr std::size_t mappedUnitsBudget = 48 << 20;

// Giving a unit's pages back stops, for a moment, every other processor that runs a thread of
// the process: with few threads that costs less than the copy of a positioned read, with many
// far more. A GiB in the cache took, in the mapping against pread, 0.75 of the time on two
// processors, 0.84 on four, 0.94 on eight, and 1.2 on fifteen.
constexpr unsigned mappedThreadsAtMost = 8;

}  // namespace

struct ParallelScan {
  int handle = -1;
  ReadAt readAt = nullptr;
  std::size_t readAtMost = 0;
  const UnitMapping* mapping = nullptr;
  MappedFile mapped;  // units wholly within it are summed up where they lie
  std::uint64_t unitSize = 0;
  std::uint64_t start = 0;  // where unit 0 starts; the others start at multiples of unitSize
  CountProgress progress;
  UnitSummary ownSummary;  // of the units the caller's thread reads itself

  std::vector<UnitBuffer> buffers;  // one for each thread, or the caller's
  std::uint64_t readHere = 0;       // units the caller's thread has read and taken itself
  // The threads start when the count is first advanced, unless it ends in its first line; with
  // none started, the caller's thread reads the units itself.
  bool threadsPending = false;

  // Unit k is summed up into summaries[k % summaries.size()] by a reading thread.
  std::vector<UnitSummary> summaries;
  OrderedRing ring;  // last: its threads go first
};

namespace {

std::uint64_t unitOffset(const ParallelScan& scan, std::uint64_t unit) {
  if (unit == 0) return scan.start;
  return (scan.start / scan.unitSize + unit) * scan.unitSize;
}

// Reads unit `unit` whole, or up to the end of the data or the first read the host refuses.
UnitBytes readUnitBytes(const ParallelScan& scan, std::uint64_t unit, std::uint8_t* buffer) {
  UnitBytes read;
  read.offset = unitOffset(scan, unit);
  const auto wanted = static_cast<std::size_t>(unitOffset(scan, unit + 1) - read.offset);
  while (read.length < wanted) {
    std::size_t asked = wanted - read.length;
    if (scan.readAtMost) asked = std::min(asked, scan.readAtMost);
    const ssize_t count = scan.readAt(scan.handle, buffer + read.length, asked,
                                      static_cast<off_t>(read.offset + read.length));
    if (count < 0) {
      const int error = lastHostError();
      if (error == hostInterrupted) continue;
      read.end = UnitEnd::readError;
      read.error = error;
      break;
    }
    if (count == 0) {
      read.end = UnitEnd::endOfData;
      break;
    }
    read.length += static_cast<std::size_t>(count);
  }
  return read;
}

// A unit wholly within the mapping is summed up where it lies, once its pages are fetched. Its
// bytes change under the summary where another process rewrites the file in place: where two
// readings of some of them differed, one copy of the unit in the buffer is summed up instead.
// The host may have lost some of its pages meanwhile (the file cut short, and perhaps written
// back since): then the unit is read again with readAt, which says what stands there now, the
// end of the data, the same bytes, or the host's read error.
void readUnit(const ParallelScan& scan, std::uint64_t unit, std::uint8_t* buffer,
              UnitSummary& summary) {
  if (scan.mapped.bytes) {
    const std::uint64_t offset = unitOffset(scan, unit);
    const std::uint64_t end = unitOffset(scan, unit + 1);
    const auto length = static_cast<std::size_t>(end - offset);
    if (end <= scan.mapped.size && scan.mapping->fetch(scan.mapped.bytes + offset, length)) {
      const std::uint8_t* bytes = scan.mapped.bytes + offset;
      const bool oneReading = summarizeUnit(bytes, static_cast<std::uint32_t>(length), offset,
                                            UnitEnd::full, 0, summary);
      // Copied before the host is asked whether it held the unit, which then covers the copy.
      if (!oneReading) std::memcpy(buffer, bytes, length);
      const bool held = scan.mapping->heldWhole(scan.handle, offset, length);
      scan.mapping->drop(bytes, length);
      if (held) {
        if (!oneReading)
          summarizeUnit(buffer, static_cast<std::uint32_t>(length), offset, UnitEnd::full, 0,
                        summary);
        return;
      }
    }
  }
  const UnitBytes read = readUnitBytes(scan, unit, buffer);
  summarizeUnit(buffer, static_cast<std::uint32_t>(read.length), read.offset, read.end, read.error,
                summary);
}

// A unit whose data end, or that holds a line too long whatever came before it: the taker had
// better look soon, and no thread need read far beyond it.
bool mayEndCount(const UnitSummary& summary) {
  return summary.end != UnitEnd::full || summary.longLine ||
         std::uint64_t{summary.storedBefore} > longestLine;
}

// From the page cache: each thread reads and sums up the next unit to come, all at once. A unit
// where the data end is the last any thread reads.
bool readUnitInItsSlot(ParallelScan& scan, unsigned thread, std::uint64_t unit) {
  UnitSummary& summary = scan.summaries[unit % scan.summaries.size()];
  readUnit(scan, unit, scan.buffers[thread].bytes.get(), summary);
  if (summary.end != UnitEnd::full) scan.ring.endBefore(unit + 1);
  return mayEndCount(summary);
}

// The caller's thread reads the units itself, one after another.
void readAndTake(ParallelScan& scan, std::chrono::steady_clock::time_point deadline, LineSink sink,
                 void* context) {
  UnitSummary& summary = scan.ownSummary;
  while (scan.progress.end == CountEnd::none) {
    readUnit(scan, scan.readHere, scan.buffers[0].bytes.get(), summary);
    takeUnit(scan.progress, summary, sink, context);
    ++scan.readHere;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
}

// Takes every unit that is published, in order; with a sink, which may take long, no later
// than the deadline.
void takePublishedUnits(ParallelScan& scan, std::chrono::steady_clock::time_point deadline,
                        LineSink sink, void* context) {
  OrderedRing& ring = scan.ring;
  for (bool first = true; scan.progress.end == CountEnd::none && ring.nextPublished();
       first = false) {
    if (!first && sink && std::chrono::steady_clock::now() >= deadline) break;
    takeUnit(scan.progress, scan.summaries[ring.next() % scan.summaries.size()], sink, context);
    ring.takeNext();
  }
}

}  // namespace

unsigned readingThreadsFor(std::uint64_t size, unsigned processors, std::size_t unitSize,
                           bool lineOrder) {
  const std::uint64_t units = (size + unitSize - 1) / unitSize;
  const auto threads = static_cast<unsigned>(std::min<std::uint64_t>(processors, units / 8));
  if (threads < 2) return 0;
  return lineOrder ? std::min(threads, std::max((processors - 1) / 2, 1u)) : threads;
}

void ParallelScanEnd::operator()(ParallelScan* scan) const {
  scan->ring.stopAndJoin();  // before the mapping the threads read goes
  if (scan->mapped.bytes) scan->mapping->unmap(scan->mapped);
  delete scan;
}

void leaveParallelScanToExit(ParallelScanHandle scan) {
  if (scan) scan->ring.leaveToExit(std::move(scan));
}

namespace {

// The summaries and the threads' own memory, for one thread to each buffer. Where
// any of them cannot be had, the scan keeps none of them and starts no threads: the caller's
// thread reads every unit itself, with the first buffer.
void prepareReadingThreads(ParallelScan& scan, const ParallelScanSettings& settings) {
  // On the screen a slot is a small summary, and a deep window keeps the readers busy between
  // the taker's refreshes; in stream mode each slot holds its lines' order, an eighth of a
  // unit's size.
  const std::size_t perThread = settings.lineOrder ? 4 : 64;
  const std::size_t ahead = std::max<std::size_t>(
      settings.unitsAhead ? settings.unitsAhead : perThread * std::size_t{settings.threads}, 1);
  try {
    scan.summaries.resize(ahead);
    if (settings.lineOrder)
      for (UnitSummary& summary : scan.summaries) keepLineOrder(summary, scan.unitSize);
    if (scan.ring.prepare(static_cast<unsigned>(scan.buffers.size()), ahead)) return;
  } catch (const std::bad_alloc&) {
  }
  scan.summaries = {};
}

}  // namespace

ParallelScanHandle startParallelScan(int handle, const CountProgress& from,
                                     const ParallelScanSettings& settings) {
  ParallelScanHandle scan(new (std::nothrow) ParallelScan);
  if (!scan) return nullptr;
  scan->handle = handle;
  scan->readAt = settings.source.readAt;
  scan->readAtMost = settings.readAtMost;
  scan->mapping = settings.source.mapping;
  if (scan->mapping && settings.threads <= mappedThreadsAtMost)
    scan->mapped = scan->mapping->map(handle);
  const bool inPlace = scan->mapped.bytes && !settings.lineOrder;
  // Each thread, and the caller's, holds the pages of one unit at most: with many threads
  // the units are smaller, whole pages still of any host's size.
  constexpr std::size_t largestPage = 64 << 10;
  const std::size_t withinBudget =
      std::max<std::size_t>(mappedUnitsBudget / (std::size_t{settings.threads} + 1) / largestPage,
                            1) *
      largestPage;
  scan->unitSize = std::max<std::size_t>(
      inPlace ? std::min(settings.mappedUnitSize, withinBudget) : settings.unitSize, 1);
  scan->start = from.position;
  scan->progress = from;
  const unsigned wanted = std::max(settings.threads, 1u);
  try {
    scan->buffers.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
      UnitBuffer buffer = newUnitBuffer(scan->unitSize);
      if (!buffer.bytes) break;
      scan->buffers.push_back(std::move(buffer));
    }
    if (scan->buffers.empty()) return nullptr;
    if (settings.lineOrder) keepLineOrder(scan->ownSummary, scan->unitSize);
  } catch (const std::bad_alloc&) {
    return nullptr;  // no room for the bookkeeping: the file is read straight
  }
  if (settings.threads > 0) prepareReadingThreads(*scan, settings);
  scan->threadsPending = !scan->summaries.empty();
  return scan;
}

namespace {

// Whether a count from the file's start ends in its first line, too long for the line read, as
// a look at the file's first bytes tells: the caller's thread then takes the unit that holds
// them itself, and no thread need start (starting and stopping 15 made a file of one long line
// take 5.7 ms instead of 3).
bool firstLineTooLong(ParallelScan& scan) {
  constexpr std::size_t looked = 64 << 10;  // a line too long stores 32,767 bytes of them
  const CountProgress& progress = scan.progress;
  if (scan.unitSize < looked || progress.position != 0 || progress.lines != 0 ||
      progress.state.started || progress.state.pendingCr)
    return false;
  std::uint8_t* bytes = scan.buffers[0].bytes.get();
  std::size_t got = 0;
  while (got < looked) {
    const ssize_t count =
        scan.readAt(scan.handle, bytes + got, looked - got, static_cast<off_t>(got));
    if (count < 0 && lastHostError() == hostInterrupted) continue;
    if (count <= 0) break;  // the data end or a refusal: the caller's thread meets either
    got += static_cast<std::size_t>(count);
  }
  summarizeUnit(bytes, static_cast<std::uint32_t>(got), 0, UnitEnd::full, 0, scan.ownSummary);
  CountProgress first = progress;
  takeUnit(first, scan.ownSummary);
  return first.end == CountEnd::longLine && first.lines == 0;
}

}  // namespace

const CountProgress& advanceParallelScan(ParallelScan& scan,
                                         std::chrono::steady_clock::time_point deadline,
                                         LineSink sink, void* context) {
  OrderedRing& ring = scan.ring;
  if (scan.threadsPending) {
    scan.threadsPending = false;
    if (!firstLineTooLong(scan))
      ring.start([&scan](unsigned thread, std::uint64_t unit) {
        return readUnitInItsSlot(scan, thread, unit);
      });
  }
  if (ring.threads() == 0) {
    readAndTake(scan, deadline, sink, context);
    return scan.progress;
  }
  for (;;) {
    takePublishedUnits(scan, deadline, sink, context);
    if (scan.progress.end != CountEnd::none) {
      ring.stop();
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    // On the screen the counts wait for the next refresh unless the threads want room or the
    // count may end; the lines of redirected output are wanted as soon as they are read.
    ring.waitForNext(deadline, sink != nullptr);
  }
  return scan.progress;
}

ParallelScanActivity parallelScanActivity(const ParallelScan& scan) {
  return {scan.ring.threads()};
}

}  // namespace paginum
