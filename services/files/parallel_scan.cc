#include "services/files/parallel_scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "services/runtime/host_errors.h"
#include "services/runtime/limits.h"
#include "services/runtime/terminal.h"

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

}  // namespace

struct ParallelScan {
  int handle = -1;
  ReadAt readAt = nullptr;
  std::uint64_t unitSize = 0;
  std::uint64_t start = 0;  // where unit 0 starts; the others start at multiples of unitSize
  CountProgress progress;
  UnitSummary ownSummary;  // of the units the caller's thread reads itself

  std::vector<UnitBuffer> buffers;  // one for each thread, or the caller's
  std::vector<std::thread> threads;
  // The threads start once the caller's thread has taken the first unit itself and the count
  // goes on beyond it: a count that ends there (a long line at the start) needs none.
  bool threadsPending = false;

  // Unit k is read into slot k % slots.size() once unit k - slots.size() has been taken.
  struct Slot {
    UnitSummary summary;
    bool ready = false;
  };
  std::vector<Slot> slots;
  std::atomic<std::uint64_t> nextUnit{0};  // the next unit a thread reads
  // The first unit known to end the data: no thread reads beyond it.
  std::atomic<std::uint64_t> lastUnit{std::numeric_limits<std::uint64_t>::max()};

  std::mutex mutex;                     // guards what follows, and the slots' ready flags
  std::condition_variable takerWanted;  // the caller's thread has units to take
  std::condition_variable roomMade;     // units were taken: slots are free again
  std::uint64_t taken = 0;              // units taken into the counts
  unsigned waitingForRoom = 0;          // threads that wait for a free slot
  bool stopSeen = false;                // a unit read may end the count
  bool wakeTaker = false;
  bool stopping = false;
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
    const ssize_t count = scan.readAt(scan.handle, buffer + read.length, wanted - read.length,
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

void readUnit(const ParallelScan& scan, std::uint64_t unit, std::uint8_t* buffer,
              UnitSummary& summary) {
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

// Waits until unit `unit` has a slot to be summed up into; false when the count has ended.
bool waitForRoom(ParallelScan& scan, std::uint64_t unit) {
  const std::uint64_t slotCount = scan.slots.size();
  std::unique_lock lock(scan.mutex);
  if (!scan.stopping && unit >= scan.taken + slotCount) {
    ++scan.waitingForRoom;
    scan.wakeTaker = true;
    scan.takerWanted.notify_one();
    scan.roomMade.wait(lock, [&] { return scan.stopping || unit < scan.taken + slotCount; });
    --scan.waitingForRoom;
  }
  return !scan.stopping;
}

// Hands the summed-up unit in its slot to the taker.
void publishUnit(ParallelScan& scan, std::uint64_t unit) {
  ParallelScan::Slot& slot = scan.slots[unit % scan.slots.size()];
  const bool mayEnd = mayEndCount(slot.summary);
  if (slot.summary.end != UnitEnd::full) {
    std::uint64_t last = scan.lastUnit.load(std::memory_order_relaxed);
    while (unit < last && !scan.lastUnit.compare_exchange_weak(last, unit)) {
    }
  }
  std::lock_guard lock(scan.mutex);
  slot.ready = true;
  scan.stopSeen |= mayEnd;
  // The taker sleeps until its next refresh unless it can make room or end the count now.
  if (mayEnd || (unit == scan.taken && (scan.waitingForRoom > 0 || scan.stopSeen))) {
    scan.wakeTaker = true;
    scan.takerWanted.notify_one();
  }
}

// From the page cache: each thread reads and sums up the next unit to come, all at once.
void readUnits(ParallelScan& scan, std::uint8_t* buffer) {
  for (;;) {
    const std::uint64_t unit = scan.nextUnit.fetch_add(1, std::memory_order_relaxed);
    if (!waitForRoom(scan, unit)) return;
    if (unit > scan.lastUnit.load(std::memory_order_acquire)) return;
    readUnit(scan, unit, buffer, scan.slots[unit % scan.slots.size()].summary);
    publishUnit(scan, unit);
  }
}

// A reading thread meets a fault as the main thread would: on a stack of its own, with the
// terminal given back before the run ends.
void readUnitsOnThread(ParallelScan& scan, std::uint8_t* buffer) {
  const ThreadFaultStack faultStack;
  readUnits(scan, buffer);
}

void startThreads(ParallelScan& scan, unsigned count) {
  const SignalsLeftToMainThread heldInThreads;
  for (unsigned i = 0; i < count; ++i) {
    std::uint8_t* buffer = scan.buffers[i].bytes.get();
    try {
      scan.threads.emplace_back(readUnitsOnThread, std::ref(scan), buffer);
    } catch (const std::system_error&) {
      break;  // as many as the host allows
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

void stopThreads(ParallelScan& scan) {
  {
    std::lock_guard lock(scan.mutex);
    scan.stopping = true;
  }
  scan.roomMade.notify_all();
  for (std::thread& thread : scan.threads) thread.join();
  scan.threads.clear();
}

// The caller's thread reads the units itself, one after another.
void readAndTake(ParallelScan& scan, std::chrono::steady_clock::time_point deadline, LineSink sink,
                 void* context) {
  UnitSummary& summary = scan.ownSummary;
  while (scan.progress.end == CountEnd::none) {
    readUnit(scan, scan.taken, scan.buffers[0].bytes.get(), summary);
    takeUnit(scan.progress, summary, sink, context);
    ++scan.taken;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
}

// Takes every unit that is ready, in order. The lock is let go while a unit is taken, which
// with a sink may take long: its slot stays this thread's until `taken` moves past it.
void takeReadyUnits(ParallelScan& scan, std::unique_lock<std::mutex>& lock,
                    std::chrono::steady_clock::time_point deadline, LineSink sink, void* context) {
  for (bool first = true; scan.progress.end == CountEnd::none; first = false) {
    if (!first && sink && std::chrono::steady_clock::now() >= deadline) break;
    ParallelScan::Slot& slot = scan.slots[scan.taken % scan.slots.size()];
    if (!slot.ready) break;
    lock.unlock();
    takeUnit(scan.progress, slot.summary, sink, context);
    lock.lock();
    slot.ready = false;
    ++scan.taken;
    if (scan.waitingForRoom > 0) scan.roomMade.notify_all();
  }
}

}  // namespace

// Whether the host holds the first bytes to read, and some way further on, in its page
// cache: a read that would have to wait for the disk gives nothing when asked not to wait.
// A host that cannot say (a file system or kernel without RWF_NOWAIT) may well be reading
// from the disk, where threads reading at once would only break up its readahead.
bool fileIsCachedAt(int handle, std::uint64_t offset, ReadAt probe) {
  alignas(64) std::uint8_t bytes[512];
  for (const std::uint64_t ahead : {std::uint64_t{0}, std::uint64_t{16} << 20}) {
    const ssize_t got = probe(handle, bytes, sizeof bytes, static_cast<off_t>(offset + ahead));
    if (got < 0) return false;
    if (got == 0) return true;  // the end of the file: nothing beyond it to wait for
  }
  return true;
}

unsigned readingThreadsFor(std::uint64_t size, unsigned processors, std::size_t unitSize) {
  const std::uint64_t units = (size + unitSize - 1) / unitSize;
  const auto threads = static_cast<unsigned>(std::min<std::uint64_t>(processors, units / 8));
  return threads < 2 ? 0 : threads;
}

void ParallelScanEnd::operator()(ParallelScan* scan) const {
  stopThreads(*scan);
  delete scan;
}

ParallelScanHandle startParallelScan(int handle, const CountProgress& from,
                                     const ParallelScanSettings& settings) {
  ParallelScanHandle scan(new (std::nothrow) ParallelScan);
  if (!scan) return nullptr;
  scan->handle = handle;
  scan->readAt = settings.source.readAt;
  scan->unitSize = std::max<std::size_t>(settings.unitSize, 1);
  scan->start = from.position;
  scan->progress = from;
  const unsigned wanted = std::max(settings.threads, 1u);
  try {
    scan->buffers.reserve(wanted);
    scan->threads.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
      UnitBuffer buffer = newUnitBuffer(scan->unitSize);
      if (!buffer.bytes) break;
      scan->buffers.push_back(std::move(buffer));
    }
    if (scan->buffers.empty()) return nullptr;
    if (settings.threads > 0) {
      // On the screen a slot is a small summary, and a deep window keeps the readers busy
      // between the taker's refreshes; in stream mode each slot holds its lines' order, an
      // eighth of a unit's size.
      const std::size_t perThread = settings.lineOrder ? 4 : 64;
      const std::size_t ahead =
          settings.unitsAhead ? settings.unitsAhead : perThread * std::size_t{settings.threads};
      scan->slots.resize(std::max<std::size_t>(ahead, 1));
    }
    if (settings.lineOrder) {
      keepLineOrder(scan->ownSummary, scan->unitSize);
      for (ParallelScan::Slot& slot : scan->slots) keepLineOrder(slot.summary, scan->unitSize);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;  // no room for the bookkeeping: the file is read straight
  }
  scan->threadsPending = !scan->slots.empty();
  return scan;
}

namespace {

void startThreadsAfterFirstUnit(ParallelScan& scan, LineSink sink, void* context) {
  scan.threadsPending = false;
  readUnit(scan, 0, scan.buffers[0].bytes.get(), scan.ownSummary);
  takeUnit(scan.progress, scan.ownSummary, sink, context);
  scan.taken = 1;
  scan.nextUnit = 1;
  if (scan.progress.end != CountEnd::none) return;
  startThreads(scan, static_cast<unsigned>(scan.buffers.size()));
  // With no thread started, the caller's thread reads the units after all.
}

}  // namespace

const CountProgress& advanceParallelScan(ParallelScan& scan,
                                         std::chrono::steady_clock::time_point deadline,
                                         LineSink sink, void* context) {
  if (scan.threadsPending) startThreadsAfterFirstUnit(scan, sink, context);
  if (scan.threads.empty()) {
    readAndTake(scan, deadline, sink, context);
    return scan.progress;
  }
  std::unique_lock lock(scan.mutex);
  for (;;) {
    takeReadyUnits(scan, lock, deadline, sink, context);
    if (scan.progress.end != CountEnd::none) {
      scan.stopping = true;
      scan.roomMade.notify_all();
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    scan.takerWanted.wait_until(lock, deadline, [&] { return scan.wakeTaker; });
    scan.wakeTaker = false;
  }
  return scan.progress;
}

ParallelScanActivity parallelScanActivity(const ParallelScan& scan) {
  // Both change on the caller's thread alone, which is the one that asks.
  return {static_cast<unsigned>(scan.threads.size()), scan.taken};
}

}  // namespace paginum
