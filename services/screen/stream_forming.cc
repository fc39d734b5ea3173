#include "services/screen/stream_forming.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "services/runtime/terminal.h"
#include "services/screen/redirected_output.h"

namespace paginum {

namespace {

constexpr std::uint64_t noPart = std::numeric_limits<std::uint64_t>::max();

struct Part {
  std::uint64_t lines = 0;  // the counts before the part's first line
  std::uint64_t emptyLines = 0;
  std::size_t count = 0;
  std::unique_ptr<std::uint64_t[]> empty;  // bit k: line k of the part is empty
  std::unique_ptr<char[]> bytes;           // its passes, once formed
  std::size_t size = 0;
  std::atomic<bool> formed{false};  // set with the mutex held, watched without
};

}  // namespace

// The parts are numbered in the order they are filled, part n kept in parts[n % parts.size()];
// each is filled by the counting thread, formed by one forming thread, then written and filled
// again.
struct StreamForming {
  std::size_t linesPerPart = 0;
  std::vector<Part> parts;
  std::vector<std::unique_ptr<PassFormer>> formers;
  std::vector<std::thread> threads;

  // The counting thread's own.
  std::uint64_t filling = 0;                     // the part being filled
  std::uint64_t written = 0;                     // the parts written
  std::uint64_t lines = noPart, emptyLines = 0;  // the counts after the lines added

  std::mutex mutex;  // guards what follows
  std::condition_variable partQueued;
  std::condition_variable partFormed;
  std::atomic<std::uint64_t> queued{0};  // the parts handed to the forming threads
  std::uint64_t claimed = 0;             // the parts a forming thread has taken
  std::uint64_t awaited = noPart;        // the part the counting thread waits for
  unsigned idleThreads = 0;              // asleep until a part is handed over
  unsigned watchingThreads = 0;       // watching for the next part a short while before they sleep
  std::atomic<bool> stopping{false};  // set with the mutex held, watched without
  // Opened once every thread exists: a thread that maps its fault stack while the next thread's
  // stack is being mapped waits on the other's hold of the address space.
  std::atomic<bool> gateOpen{false};
  StreamForming* nextLeftToExit = nullptr;  // of the formings whose threads the exit ends
};

namespace {

Part& partNumber(StreamForming& forming, std::uint64_t number) {
  return forming.parts[number % forming.parts.size()];
}

// Whether `done` comes true within a short while. A part to form or to write mostly comes
// sooner than a thread asleep would wake up: a thread that sleeps for each part goes no faster
// than its wake-ups.
template <typename Done>
bool soon(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  do {
    for (int k = 0; k < 16; ++k) {
      if (done()) return true;
      std::this_thread::yield();
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void formParts(StreamForming& forming, PassFormer& former) {
  std::unique_lock lock(forming.mutex);
  for (;;) {
    if (!forming.stopping && forming.claimed == forming.queued) {
      const std::uint64_t claimed = forming.claimed;
      ++forming.watchingThreads;
      lock.unlock();
      const bool partCame = soon([&] {
        return forming.queued.load(std::memory_order_relaxed) > claimed ||
               forming.stopping.load(std::memory_order_relaxed);
      });
      lock.lock();
      --forming.watchingThreads;
      if (partCame || forming.claimed < forming.queued) continue;
      ++forming.idleThreads;
      forming.partQueued.wait(lock,
                              [&] { return forming.stopping || forming.claimed < forming.queued; });
      --forming.idleThreads;
    }
    if (forming.stopping) return;
    const std::uint64_t number = forming.claimed++;
    Part& part = partNumber(forming, number);
    const bool wakeNext = forming.claimed < forming.queued && forming.idleThreads > 0;
    lock.unlock();
    if (wakeNext) forming.partQueued.notify_one();
    char* const end = former.formPasses(part.lines, part.emptyLines, part.empty.get(), part.count,
                                        part.bytes.get());
    part.size = static_cast<std::size_t>(end - part.bytes.get());
    lock.lock();
    part.formed.store(true, std::memory_order_release);
    if (forming.awaited == number) forming.partFormed.notify_one();
  }
}

// A forming thread meets a fault as the main thread would: on a stack of its own, with the
// terminal given back before the run ends.
void formPartsOnThread(StreamForming& forming, PassFormer& former) {
  forming.gateOpen.wait(false, std::memory_order_acquire);
  const ThreadFaultStack faultStack;
  formParts(forming, former);
}

void tellThreadsToStop(StreamForming& forming) {
  {
    std::lock_guard lock(forming.mutex);
    forming.stopping = true;
  }
  forming.partQueued.notify_all();
}

void stopThreads(StreamForming& forming) {
  tellThreadsToStop(forming);
  for (std::thread& thread : forming.threads) thread.join();
  forming.threads.clear();
}

// Writes the oldest part handed over, when it is formed or, with `wait`, once it is; false when
// it is not formed and is not waited for.
bool writeOldestPart(StreamForming& forming, bool wait) {
  Part& part = partNumber(forming, forming.written);
  if (!part.formed.load(std::memory_order_acquire)) {
    if (!wait) return false;
    if (!soon([&] { return part.formed.load(std::memory_order_acquire); })) {
      std::unique_lock lock(forming.mutex);
      forming.awaited = forming.written;
      forming.partFormed.wait(lock, [&] { return part.formed.load(std::memory_order_relaxed); });
      forming.awaited = noPart;
    }
  }
  part.formed.store(false, std::memory_order_relaxed);
  // Taken as written before the write, whose refusal ends the run.
  ++forming.written;
  part.count = 0;
  streamFormed(std::string_view(part.bytes.get(), part.size));
  return true;
}

// Hands the part being filled to the forming threads, and makes the next one ready to fill.
void queuePart(StreamForming& forming) {
  {
    std::lock_guard lock(forming.mutex);
    ++forming.queued;
    // A thread that watches takes the part; one asleep is woken only when none watches, and a
    // thread that takes a part wakes the next while more wait. A wake-up costs the waker about
    // as much as a tenth of a part's forming, and every part waits on the counting thread.
    if (forming.idleThreads > 0 && forming.watchingThreads == 0) forming.partQueued.notify_one();
  }
  ++forming.filling;
  while (forming.written < forming.queued && writeOldestPart(forming, false)) {
  }
  // The next part to fill is the oldest not yet written when every part is taken.
  if (forming.filling - forming.written == forming.parts.size()) writeOldestPart(forming, true);
  Part& next = partNumber(forming, forming.filling);
  next.lines = forming.lines;
  next.emptyLines = forming.emptyLines;
}

// Appends `count` lines (1 to 64, with no bits set above them) to the part, which has room.
void appendLines(Part& part, std::uint64_t emptyBits, std::size_t count) {
  const std::size_t word = part.count / 64, shift = part.count % 64;
  if (shift == 0) {
    part.empty[word] = emptyBits;
  } else {
    part.empty[word] |= emptyBits << shift;
    if (shift + count > 64) part.empty[word + 1] = emptyBits >> (64 - shift);
  }
  part.count += count;
}

}  // namespace

void StreamFormingEnd::operator()(StreamForming* forming) const {
  stopThreads(*forming);
  delete forming;
}

// The formings left to the process exit, still within reach: a leak check at the exit finds
// them held, not lost.
std::atomic<StreamForming*> formingsLeftToExit{nullptr};

void leaveStreamFormingToExit(StreamFormingHandle forming) {
  if (!forming) return;
  tellThreadsToStop(*forming);
  StreamForming* const left = forming.release();
  for (std::thread& thread : left->threads) thread.detach();
  left->nextLeftToExit = formingsLeftToExit.load(std::memory_order_relaxed);
  while (!formingsLeftToExit.compare_exchange_weak(left->nextLeftToExit, left)) {
  }
}

StreamFormingHandle startStreamForming(const StreamFormingSettings& settings) {
  StreamFormingHandle forming(new (std::nothrow) StreamForming);
  if (!forming || settings.threads == 0 || !settings.newFormer) return nullptr;
  forming->linesPerPart = std::max<std::size_t>(settings.linesPerPart, 1);
  try {
    const std::size_t partCount =
        std::max<std::size_t>(settings.parts ? settings.parts : 2 * settings.threads, 2);
    forming->parts = std::vector<Part>(partCount);
    for (Part& part : forming->parts) {
      part.empty = std::make_unique<std::uint64_t[]>(forming->linesPerPart / 64 + 1);
      // Left unset: only the pages that passes are formed in are ever touched.
      part.bytes.reset(new char[forming->linesPerPart * settings.passRoom]);
    }
    for (unsigned i = 0; i < settings.threads; ++i)
      forming->formers.push_back(settings.newFormer());
    forming->threads.reserve(settings.threads);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const SignalsLeftToMainThread heldInThreads;
  for (const std::unique_ptr<PassFormer>& former : forming->formers) {
    try {
      forming->threads.emplace_back(formPartsOnThread, std::ref(*forming), std::ref(*former));
    } catch (const std::system_error&) {
      break;  // as many as the host allows
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  forming->gateOpen.store(true, std::memory_order_release);
  forming->gateOpen.notify_all();
  if (forming->threads.empty()) return nullptr;
  return forming;
}

unsigned streamFormingThreads(const StreamForming& forming) {
  return static_cast<unsigned>(forming.threads.size());
}

void addStreamLines(StreamForming& forming, std::uint64_t lines, std::uint64_t emptyLines,
                    std::uint64_t emptyBits, unsigned count) {
  Part* part = &partNumber(forming, forming.filling);
  if (lines != forming.lines || emptyLines != forming.emptyLines) {
    // Lines that do not follow those added start a part of their own.
    forming.lines = lines;
    forming.emptyLines = emptyLines;
    if (part->count > 0) {
      queuePart(forming);
      part = &partNumber(forming, forming.filling);
    }
    part->lines = lines;
    part->emptyLines = emptyLines;
  }
  if (count < 64) emptyBits &= (std::uint64_t{1} << count) - 1;
  while (count > 0) {
    const auto taken =
        static_cast<unsigned>(std::min<std::size_t>(count, forming.linesPerPart - part->count));
    const std::uint64_t takenBits =
        taken < 64 ? emptyBits & ((std::uint64_t{1} << taken) - 1) : emptyBits;
    appendLines(*part, takenBits, taken);
    forming.lines += taken;
    forming.emptyLines += static_cast<unsigned>(std::popcount(takenBits));
    emptyBits = taken < 64 ? emptyBits >> taken : 0;
    count -= taken;
    if (part->count == forming.linesPerPart) {
      queuePart(forming);
      part = &partNumber(forming, forming.filling);
    }
  }
}

void writeStreamLines(StreamForming& forming) {
  if (partNumber(forming, forming.filling).count > 0) queuePart(forming);
  while (forming.written < forming.queued) writeOldestPart(forming, true);
}

}  // namespace paginum
