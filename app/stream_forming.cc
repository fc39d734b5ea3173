#include "app/stream_forming.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "app/pass_image.h"
#include "services/runtime/worker_threads.h"
#include "services/screen/redirected_output.h"

namespace paginum {

namespace {

constexpr std::uint64_t noChunk = std::numeric_limits<std::uint64_t>::max();

struct Chunk {
  std::uint64_t lines = 0;  // the counts before the chunk's first line
  std::uint64_t emptyLines = 0;
  std::size_t count = 0;
  std::unique_ptr<std::uint64_t[]> empty;  // bit k: line k of the chunk is empty
  std::unique_ptr<char[]> bytes;           // its passes, once formed
  std::size_t size = 0;
  std::atomic<bool> formed{false};  // set with the mutex held, watched without
};

}  // namespace

// The chunks are numbered in the order they are filled, chunk n kept in chunks[n % chunks.size()];
// each is filled by the counting thread, formed by one forming thread, then written and filled
// again.
struct StreamForming {
  std::size_t linesPerChunk = 0;
  std::vector<Chunk> chunks;
  WorkerThreads threads;

  // The counting thread's own.
  std::uint64_t filling = 0;                      // the chunk being filled
  std::uint64_t written = 0;                      // the chunks written
  std::uint64_t lines = noChunk, emptyLines = 0;  // the counts after the lines added

  std::mutex mutex;  // guards what follows
  std::condition_variable chunkQueued;
  std::condition_variable chunkFormed;
  std::atomic<std::uint64_t> queued{0};  // the chunks handed to the forming threads
  std::uint64_t claimed = 0;             // the chunks a forming thread has taken
  std::uint64_t awaited = noChunk;       // the chunk the counting thread waits for
  unsigned idleThreads = 0;              // asleep until a chunk is handed over
  unsigned watchingThreads = 0;       // watching for the next chunk a short while before they sleep
  std::atomic<bool> stopping{false};  // set with the mutex held, watched without
};

namespace {

Chunk& chunkNumber(StreamForming& forming, std::uint64_t number) {
  return forming.chunks[number % forming.chunks.size()];
}

// Whether `done` comes true within a short while. A chunk to form or to write mostly comes
// sooner than a thread asleep would wake up: a thread that sleeps for each chunk goes no faster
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

void formChunks(StreamForming& forming) {
  // The thread's own, on its stack: a chunk is formed from counts, never from another thread's
  // last pass.
  PassImage image;
  std::unique_lock lock(forming.mutex);
  for (;;) {
    if (!forming.stopping && forming.claimed == forming.queued) {
      const std::uint64_t claimed = forming.claimed;
      ++forming.watchingThreads;
      lock.unlock();
      const bool chunkCame = soon([&] {
        return forming.queued.load(std::memory_order_relaxed) > claimed ||
               forming.stopping.load(std::memory_order_relaxed);
      });
      lock.lock();
      --forming.watchingThreads;
      if (chunkCame || forming.claimed < forming.queued) continue;
      ++forming.idleThreads;
      forming.chunkQueued.wait(
          lock, [&] { return forming.stopping || forming.claimed < forming.queued; });
      --forming.idleThreads;
    }
    if (forming.stopping) return;
    const std::uint64_t number = forming.claimed++;
    Chunk& chunk = chunkNumber(forming, number);
    const bool wakeNext = forming.claimed < forming.queued && forming.idleThreads > 0;
    lock.unlock();
    if (wakeNext) forming.chunkQueued.notify_one();
    char* const end = formPassesAfter(image, chunk.lines, chunk.emptyLines, chunk.empty.get(),
                                      chunk.count, chunk.bytes.get());
    chunk.size = static_cast<std::size_t>(end - chunk.bytes.get());
    lock.lock();
    chunk.formed.store(true, std::memory_order_release);
    if (forming.awaited == number) forming.chunkFormed.notify_one();
  }
}

void tellThreadsToStop(StreamForming& forming) {
  {
    std::lock_guard lock(forming.mutex);
    forming.stopping = true;
  }
  forming.chunkQueued.notify_all();
}

void stopThreads(StreamForming& forming) {
  tellThreadsToStop(forming);
  forming.threads.join();
}

// Writes the oldest chunk handed over, when it is formed or, with `wait`, once it is; false when
// it is not formed and is not waited for.
bool writeOldestChunk(StreamForming& forming, bool wait) {
  Chunk& chunk = chunkNumber(forming, forming.written);
  if (!chunk.formed.load(std::memory_order_acquire)) {
    if (!wait) return false;
    if (!soon([&] { return chunk.formed.load(std::memory_order_acquire); })) {
      std::unique_lock lock(forming.mutex);
      forming.awaited = forming.written;
      forming.chunkFormed.wait(lock, [&] { return chunk.formed.load(std::memory_order_relaxed); });
      forming.awaited = noChunk;
    }
  }
  chunk.formed.store(false, std::memory_order_relaxed);
  // Taken as written before the write, whose refusal ends the run.
  ++forming.written;
  chunk.count = 0;
  streamFormed(std::string_view(chunk.bytes.get(), chunk.size));
  return true;
}

// Hands the chunk being filled to the forming threads, and makes the next one ready to fill.
void queueChunk(StreamForming& forming) {
  {
    std::lock_guard lock(forming.mutex);
    ++forming.queued;
    // A thread that watches takes the chunk; one asleep is woken only when none watches, and a
    // thread that takes a chunk wakes the next while more wait. A wake-up costs the waker some
    // 15 us here, a third of a chunk's forming, and every chunk waits on the counting thread.
    if (forming.idleThreads > 0 && forming.watchingThreads == 0) forming.chunkQueued.notify_one();
  }
  ++forming.filling;
  while (forming.written < forming.queued && writeOldestChunk(forming, false)) {
  }
  // The next chunk to fill is the oldest not yet written when every chunk is taken.
  if (forming.filling - forming.written == forming.chunks.size()) writeOldestChunk(forming, true);
  Chunk& next = chunkNumber(forming, forming.filling);
  next.lines = forming.lines;
  next.emptyLines = forming.emptyLines;
}

// Appends `count` lines (1 to 64, with no bits set above them) to the chunk, which has room.
void appendLines(Chunk& chunk, std::uint64_t emptyBits, std::size_t count) {
  const std::size_t word = chunk.count / 64, shift = chunk.count % 64;
  if (shift == 0) {
    chunk.empty[word] = emptyBits;
  } else {
    chunk.empty[word] |= emptyBits << shift;
    if (shift + count > 64) chunk.empty[word + 1] = emptyBits >> (64 - shift);
  }
  chunk.count += count;
}

}  // namespace

void StreamFormingEnd::operator()(StreamForming* forming) const {
  stopThreads(*forming);
  delete forming;
}

void leaveStreamFormingToExit(StreamFormingHandle forming) {
  if (forming) tellThreadsToStop(*forming.release());
}

StreamFormingHandle startStreamForming(const StreamFormingSettings& settings) {
  StreamFormingHandle forming(new (std::nothrow) StreamForming);
  if (!forming || settings.threads == 0) return nullptr;
  forming->linesPerChunk = std::max<std::size_t>(settings.linesPerChunk, 1);
  try {
    const std::size_t chunkCount =
        std::max<std::size_t>(settings.chunks ? settings.chunks : 2 * settings.threads, 2);
    forming->chunks = std::vector<Chunk>(chunkCount);
    for (Chunk& chunk : forming->chunks) {
      chunk.empty = std::make_unique<std::uint64_t[]>(forming->linesPerChunk / 64 + 1);
      // Left unset: only the pages that passes are formed in are ever touched.
      chunk.bytes.reset(new char[forming->linesPerChunk * sizeof PassImage::bytes]);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!forming->threads.prepare(settings.threads)) return nullptr;
  StreamForming& started = *forming;
  if (started.threads.start([&started](unsigned) { formChunks(started); }) == 0) return nullptr;
  return forming;
}

unsigned streamFormingThreads(const StreamForming& forming) {
  return forming.threads.size();
}

void addStreamLines(StreamForming& forming, std::uint64_t lines, std::uint64_t emptyLines,
                    std::uint64_t emptyBits, unsigned count) {
  Chunk* chunk = &chunkNumber(forming, forming.filling);
  if (lines != forming.lines || emptyLines != forming.emptyLines) {
    // Lines that do not follow those added start a chunk of their own.
    forming.lines = lines;
    forming.emptyLines = emptyLines;
    if (chunk->count > 0) {
      queueChunk(forming);
      chunk = &chunkNumber(forming, forming.filling);
    }
    chunk->lines = lines;
    chunk->emptyLines = emptyLines;
  }
  if (count < 64) emptyBits &= (std::uint64_t{1} << count) - 1;
  while (count > 0) {
    const auto taken =
        static_cast<unsigned>(std::min<std::size_t>(count, forming.linesPerChunk - chunk->count));
    const std::uint64_t takenBits =
        taken < 64 ? emptyBits & ((std::uint64_t{1} << taken) - 1) : emptyBits;
    appendLines(*chunk, takenBits, taken);
    forming.lines += taken;
    forming.emptyLines += static_cast<unsigned>(std::popcount(takenBits));
    emptyBits = taken < 64 ? emptyBits >> taken : 0;
    count -= taken;
    if (chunk->count == forming.linesPerChunk) {
      queueChunk(forming);
      chunk = &chunkNumber(forming, forming.filling);
    }
  }
}

void writeStreamLines(StreamForming& forming) {
  if (chunkNumber(forming, forming.filling).count > 0) queueChunk(forming);
  while (forming.written < forming.queued) writeOldestChunk(forming, true);
}

}  // namespace paginum
