#include "app/stream_forming.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "app/pass_image.h"
#include "services/runtime/ordered_ring.h"
#include "services/screen/redirected_output.h"

namespace paginum {

namespace {

constexpr std::uint64_t noLines = std::numeric_limits<std::uint64_t>::max();

struct Chunk {
  std::uint64_t lines = 0;  // the counts before the chunk's first line
  std::uint64_t emptyLines = 0;
  std::size_t count = 0;
  std::unique_ptr<std::uint64_t[]> empty;  // bit k: line k of the chunk is empty
  char* bytes = nullptr;                   // its passes, once formed
  std::size_t size = 0;
};

// Each forming thread's own image of the last pass: a chunk is formed from counts, never from
// another thread's last pass. Apart in the cache, as each thread writes its own all the time.
struct alignas(64) FormingImage {
  PassImage image;
};

}  // namespace

// The chunks are the ring's items, numbered in the order they are filled, chunk n kept in
// chunks[n % chunks.size()]: each is filled by the counting thread, handed to the ring, formed
// by one forming thread, then written and filled again.
struct StreamForming {
  std::size_t linesPerChunk = 0;
  std::vector<Chunk> chunks;
  std::unique_ptr<char[]> passBytes;  // every chunk's passes, in one piece
  std::vector<FormingImage> images;   // one for each thread

  // The counting thread's own.
  std::uint64_t filling = 0;                      // the chunk being filled
  std::uint64_t lines = noLines, emptyLines = 0;  // the counts after the lines added

  OrderedRing ring;  // last: its threads go first
};

namespace {

Chunk& chunkNumber(StreamForming& forming, std::uint64_t number) {
  return forming.chunks[number % forming.chunks.size()];
}

void formChunk(PassImage& image, Chunk& chunk) {
  char* const end = formPassesAfter(image, chunk.lines, chunk.emptyLines, chunk.empty.get(),
                                    chunk.count, chunk.bytes);
  chunk.size = static_cast<std::size_t>(end - chunk.bytes);
}

// Writes the oldest chunk handed over, when it is formed or, with `wait`, once it is; false when
// it is not formed and is not waited for.
bool writeOldestChunk(StreamForming& forming, bool wait) {
  OrderedRing& ring = forming.ring;
  if (!ring.nextPublished()) {
    if (!wait) return false;
    // The oldest alone: written at once, its chunk is free to fill and the threads have one
    // more to claim. Waiting for half of them left the threads with nothing to claim while the
    // main thread slept.
    ring.waitForNext(1);
  }
  Chunk& chunk = chunkNumber(forming, ring.next());
  // Taken as written before the write, whose refusal ends the run.
  ring.takeNext();
  chunk.count = 0;
  streamFormed(std::string_view(chunk.bytes, chunk.size));
  return true;
}

// Hands the chunk being filled to the forming threads, and makes the next one ready to fill.
void queueChunk(StreamForming& forming) {
  OrderedRing& ring = forming.ring;
  ring.supply(++forming.filling);
  while (ring.next() < forming.filling && writeOldestChunk(forming, false)) {
  }
  // The next chunk to fill is the oldest not yet written when every chunk is taken.
  if (forming.filling - ring.next() == forming.chunks.size()) writeOldestChunk(forming, true);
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
  delete forming;
}

void leaveStreamFormingToExit(StreamFormingHandle forming) {
  if (forming) forming->ring.leaveToExit(std::move(forming));
}

StreamFormingHandle startStreamForming(const StreamFormingSettings& settings) {
  StreamFormingHandle forming(new (std::nothrow) StreamForming);
  const unsigned threads = std::min(settings.threads, mostFormingThreads);
  if (!forming || threads == 0) return nullptr;
  forming->linesPerChunk = std::max<std::size_t>(settings.linesPerChunk, 1);
  try {
    const std::size_t chunkCount = std::max<std::size_t>(
        settings.chunks ? settings.chunks : std::min<std::size_t>(4 * threads, mostFormedChunks),
        2);
    const std::size_t chunkRoom = forming->linesPerChunk * sizeof PassImage::bytes;
    forming->chunks = std::vector<Chunk>(chunkCount);
    forming->images = std::vector<FormingImage>(threads);
    // Left unset: only the pages that passes are formed in are ever touched.
    forming->passBytes = std::make_unique_for_overwrite<char[]>(chunkCount * chunkRoom);
    for (std::size_t k = 0; k < chunkCount; ++k) {
      Chunk& chunk = forming->chunks[k];
      chunk.empty = std::make_unique<std::uint64_t[]>(forming->linesPerChunk / 64 + 1);
      chunk.bytes = forming->passBytes.get() + k * chunkRoom;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!forming->ring.prepare(threads, forming->chunks.size(), 0)) return nullptr;
  StreamForming& started = *forming;
  const unsigned threadsStarted =
      started.ring.start([&started](unsigned thread, std::uint64_t number) {
        formChunk(started.images[thread].image, chunkNumber(started, number));
        return false;
      });
  if (threadsStarted == 0) return nullptr;
  return forming;
}

unsigned streamFormingThreads(const StreamForming& forming) {
  return forming.ring.threads();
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
  while (forming.ring.next() < forming.filling) writeOldestChunk(forming, true);
}

}  // namespace paginum
