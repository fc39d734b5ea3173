#include "app/stream_forming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/screen_layout.h"
#include "app/stream_tally.h"
#include "app/tally_display.h"
#include "services/runtime/numbers.h"
#include "services/screen/number_display.h"
#include "services/screen/redirected_output.h"
#include "tests/unit/captured_stream.h"
#include "tests/unit/failing_allocations.h"
#include "tests/unit/measuring_screen_fixture.h"

namespace paginum {
namespace {

int writesLeft = -1;  // before one is refused; -1: none is
struct Refused {};
void collect(std::string_view bytes) {
  if (writesLeft == 0) throw Refused{};
  if (writesLeft > 0) --writesLeft;
  streamed.append(bytes);
}

// The measuring screen drawn with standard output redirected, as a count's passes find it.
class StreamFormingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writesLeft = -1;
    startMeasuringScreen();
    enterStreamMode(collect);
    drawLayout("REPORT.TXT");
    takeStreamed();
    ASSERT_EQ(streamColumn(), 1);
  }
  void TearDown() override {
    writesLeft = -1;
    takeStreamed();
    leaveStreamMode();
  }
};

// Lines handed over at once, after `lines` lines of which `emptyLines` were empty.
struct Batch {
  std::uint64_t lines, emptyLines, emptyBits;
  unsigned count;
};

// Batches of 1 to 64 lines, `total` in all, with bits set above the count too; with `jumps`, now
// and then lines that another path wrote come between two batches, which then do not follow on.
std::vector<Batch> randomBatches(std::mt19937_64& random, LineTally tally, std::uint64_t total,
                                 bool jumps) {
  std::vector<Batch> batches;
  while (total > 0) {
    if (jumps && random() % 10 == 0) addLines(tally, 1 + random() % 5, random() % 2);
    const auto count = static_cast<unsigned>(std::min<std::uint64_t>(1 + random() % 64, total));
    const std::uint64_t bits = random() % 4 ? random() : ~std::uint64_t{0};
    batches.push_back({wholeCount(tally.lines), wholeCount(tally.emptyLines), bits, count});
    const std::uint64_t counted = count < 64 ? bits & ((std::uint64_t{1} << count) - 1) : bits;
    addLines(tally, count, static_cast<std::uint64_t>(std::popcount(counted)));
    total -= count;
  }
  return batches;
}

// The bytes of each line's pass, as the counting thread writes them alone, one pass at a time.
std::vector<std::string> passesOnTheCountingThread(const std::vector<Batch>& batches) {
  std::vector<std::string> passes;
  for (const Batch& batch : batches) {
    LineTally tally{static_cast<Single>(batch.lines), static_cast<Single>(batch.emptyLines)};
    PassWriter writer(tally);
    for (unsigned k = 0; k < batch.count; ++k) {
      writePasses(&writer, (batch.emptyBits >> k) & 1, 1);
      passes.push_back(takeStreamed());
    }
  }
  return passes;
}

std::string joined(const std::vector<std::string>& passes, std::size_t count) {
  std::string bytes;
  for (std::size_t k = 0; k < count; ++k) bytes += passes[k];
  return bytes;
}

void formApart(StreamForming& forming, const std::vector<Batch>& batches) {
  for (const Batch& batch : batches)
    addStreamLines(forming, batch.lines, batch.emptyLines, batch.emptyBits, batch.count);
  writeStreamLines(forming);
}

// The bytes the forming threads write are those the counting thread writes alone, in the order
// of the lines: for line counts just short of a chunk, a chunk, just past it and many chunks;
// from the start, across the point where the exponent form begins and up to where the counters
// stop.
TEST_F(StreamFormingTest, WritesThePassesOfTheCountingThreadInOrder) {
  std::mt19937_64 random(17);
  const struct {
    unsigned threads;
    std::size_t linesPerChunk, chunks;  // chunks 0: four for each thread, twelve at most
  } settingsTable[] = {
      {1, 1, 0},    {1, 64, 2}, {2, 63, 0}, {3, 65, 3},
      {4, 100, 16}, {8, 37, 0}, {15, 5, 2}, {15, 2048, 0},
  };
  const LineTally starts[] = {{0, 0}, {9999000, 9999990}, {16776000, 16777000}};
  for (const auto& settings : settingsTable) {
    const std::uint64_t chunk = settings.linesPerChunk;
    const std::uint64_t totals[] = {1, chunk + 1, chunk, chunk * 3 + 17, chunk * 2 - 1, 3000};
    for (std::size_t t = 0; t < std::size(totals); ++t) {
      const LineTally start = starts[t % std::size(starts)];
      for (const bool jumps : {false, true}) {
        const std::vector<Batch> batches = randomBatches(random, start, totals[t], jumps);
        const std::vector<std::string> passes = passesOnTheCountingThread(batches);
        const StreamFormingHandle forming = startStreamForming(
            {.threads = settings.threads, .linesPerChunk = chunk, .chunks = settings.chunks});
        ASSERT_NE(forming, nullptr);
        // No more threads than a bounded number of chunks keeps busy, however many are asked.
        EXPECT_EQ(streamFormingThreads(*forming), std::min(settings.threads, mostFormingThreads));
        formApart(*forming, batches);
        ASSERT_EQ(takeStreamed(), joined(passes, passes.size()))
            << settings.threads << " threads, " << chunk << " lines a chunk, " << settings.chunks
            << " chunks, " << totals[t] << " lines from " << start.lines
            << (jumps ? ", with lines between" : "");
        EXPECT_EQ(streamColumn(), 1);
      }
    }
  }
}

// A write that standard output refuses raises its error where it comes: the chunks before it
// were written whole and in order, and nothing after it is.
TEST_F(StreamFormingTest, ARefusedWriteIsRaisedAfterTheChunksBeforeIt) {
  std::mt19937_64 random(18);
  constexpr std::size_t linesPerChunk = 50;
  for (const int written : {0, 1, 5}) {
    const std::vector<Batch> batches = randomBatches(random, {0, 0}, 3000, false);
    const std::vector<std::string> passes = passesOnTheCountingThread(batches);
    writesLeft = written;
    bool refused = false;
    try {
      const StreamFormingHandle forming =
          startStreamForming({.threads = 3, .linesPerChunk = linesPerChunk, .chunks = 4});
      ASSERT_NE(forming, nullptr);
      formApart(*forming, batches);
    } catch (const Refused&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << written;
    writesLeft = -1;
    EXPECT_EQ(takeStreamed(), joined(passes, linesPerChunk * static_cast<std::size_t>(written)))
        << written;
  }
}

// Each allocation that starting the forming threads makes fails in turn, as on a host out of
// memory: the threads that could start form every pass as the counting thread would, and where
// none is left to form them the counting thread is told so and forms them itself.
TEST_F(StreamFormingTest, FormsWithTheThreadsThatFindMemoryToStart) {
  std::mt19937_64 random(19);
  const std::vector<Batch> batches = randomBatches(random, {0, 0}, 500, false);
  const std::vector<std::string> passes = passesOnTheCountingThread(batches);
  constexpr unsigned threads = 3;
  bool noneStarted = false;
  for (std::size_t which = 0;; ++which) {
    StreamFormingHandle forming;
    bool failed = false;
    {
      // Nothing this thread allocates in the meantime is the test's own.
      const FailingAllocation failing(which);
      forming = startStreamForming({.threads = threads, .linesPerChunk = 50});
      failed = failing.failed();
    }
    if (!forming) {
      ASSERT_TRUE(failed) << "allocation " << which;
      noneStarted = true;
      continue;
    }
    EXPECT_GE(streamFormingThreads(*forming), 1u) << "allocation " << which;
    formApart(*forming, batches);
    EXPECT_EQ(takeStreamed(), joined(passes, passes.size())) << "allocation " << which;
    if (!failed) {
      EXPECT_EQ(streamFormingThreads(*forming), threads);
      break;
    }
    ASSERT_LT(which, 1000u);
  }
  EXPECT_TRUE(noneStarted);
}

}  // namespace
}  // namespace paginum
