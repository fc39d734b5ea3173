#include "services/screen/stream_forming.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "services/screen/redirected_output.h"

namespace paginum {
namespace {

// A pass that shows the counts after its line, as "lines/empty" and a line end.
constexpr std::size_t passRoom = 48;
std::string passOf(std::uint64_t lines, std::uint64_t emptyLines) {
  char text[passRoom];
  const int length =
      std::snprintf(text, sizeof text, "%llu/%llu\r\n", static_cast<unsigned long long>(lines),
                    static_cast<unsigned long long>(emptyLines));
  return std::string(text, static_cast<std::size_t>(length));
}

class CountsFormer final : public PassFormer {
 public:
  char* formPasses(std::uint64_t lines, std::uint64_t emptyLines, const std::uint64_t* empty,
                   std::size_t count, char* out) override {
    for (std::size_t k = 0; k < count; ++k) {
      ++lines;
      emptyLines += (empty[k / 64] >> (k % 64)) & 1;
      const std::string pass = passOf(lines, emptyLines);
      out = std::copy(pass.begin(), pass.end(), out);
    }
    return out;
  }
};

std::unique_ptr<PassFormer> newCountsFormer() {
  return std::make_unique<CountsFormer>();
}

std::string streamed;
int writesLeft = -1;  // before one is refused; -1: none is
struct Refused {};
void collect(std::string_view bytes) {
  if (writesLeft == 0) throw Refused{};
  if (writesLeft > 0) --writesLeft;
  streamed.append(bytes);
}

class StreamFormingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    streamed.clear();
    writesLeft = -1;
    enterStreamMode(collect);
  }
  void TearDown() override { leaveStreamMode(); }
};

struct Batch {
  std::uint64_t lines, emptyLines, emptyBits;
  unsigned count;
};

// Batches of 1 to 64 lines with bits set above the count too, now and then not following on
// from the counts before them; and the passes they stand for.
std::vector<Batch> randomBatches(std::mt19937_64& random, int batches, std::string& passes) {
  std::vector<Batch> all;
  std::uint64_t lines = random() % 1000, emptyLines = lines / 2;
  for (int b = 0; b < batches; ++b) {
    if (random() % 10 == 0) lines += 1 + random() % 5;  // lines that another path wrote
    const Batch batch{lines, emptyLines, random() % 4 ? random() : ~std::uint64_t{0},
                      static_cast<unsigned>(1 + random() % 64)};
    all.push_back(batch);
    for (unsigned k = 0; k < batch.count; ++k) {
      ++lines;
      emptyLines += (batch.emptyBits >> k) & 1;
      passes += passOf(lines, emptyLines);
    }
  }
  return all;
}

TEST_F(StreamFormingTest, WritesThePassesInTheOrderOfTheLines) {
  std::mt19937_64 random(17);
  const struct {
    unsigned threads;
    std::size_t linesPerChunk, chunks;
  } settingsTable[] = {
      {1, 1, 0}, {1, 64, 2}, {3, 5, 0}, {3, 100, 3}, {4, 63, 16}, {2, 4096, 0},
  };
  for (const auto& table : settingsTable) {
    StreamFormingSettings settings;
    settings.threads = table.threads;
    settings.passRoom = passRoom;
    settings.newFormer = newCountsFormer;
    settings.linesPerChunk = table.linesPerChunk;
    settings.chunks = table.chunks;
    for (int round = 0; round < 20; ++round) {
      streamed.clear();
      std::string expected;
      const std::vector<Batch> batches = randomBatches(random, 1 + random() % 200, expected);
      const StreamFormingHandle forming = startStreamForming(settings);
      ASSERT_NE(forming, nullptr);
      EXPECT_EQ(streamFormingThreads(*forming), table.threads);
      for (const Batch& batch : batches)
        addStreamLines(*forming, batch.lines, batch.emptyLines, batch.emptyBits, batch.count);
      writeStreamLines(*forming);
      ASSERT_EQ(streamed, expected) << table.threads << " threads, " << table.linesPerChunk
                                    << " lines a chunk, round " << round;
      EXPECT_EQ(streamColumn(), 1);
    }
  }
}

// A write that standard output refuses ends the run where it comes: the chunks before it were
// written whole and in order, and the threads stop.
TEST_F(StreamFormingTest, ARefusedWriteEndsTheRunThere) {
  std::mt19937_64 random(18);
  for (const int written : {0, 1, 5}) {
    streamed.clear();
    std::string passes;
    const std::vector<Batch> batches = randomBatches(random, 300, passes);
    StreamFormingSettings settings;
    settings.threads = 3;
    settings.passRoom = passRoom;
    settings.newFormer = newCountsFormer;
    settings.linesPerChunk = 50;
    settings.chunks = 4;
    writesLeft = written;
    bool refused = false;
    try {
      const StreamFormingHandle forming = startStreamForming(settings);
      ASSERT_NE(forming, nullptr);
      for (const Batch& batch : batches)
        addStreamLines(*forming, batch.lines, batch.emptyLines, batch.emptyBits, batch.count);
      writeStreamLines(*forming);
    } catch (const Refused&) {
      refused = true;
    }
    EXPECT_TRUE(refused) << written;
    EXPECT_EQ(streamed, passes.substr(0, streamed.size())) << written;
    std::size_t lines = 0;
    for (const char c : streamed) lines += c == '\n';
    // Every chunk is 50 lines but where counts that do not follow on cut one short.
    EXPECT_LE(lines, 50u * static_cast<std::size_t>(written)) << written;
    EXPECT_EQ(written == 0, streamed.empty()) << written;
  }
}

}  // namespace
}  // namespace paginum
