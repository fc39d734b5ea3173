#include "app/stream_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/screen_layout.h"
#include "app/stream_forming.h"
#include "app/tally_display.h"
#include "services/screen/redirected_output.h"
#include "tests/unit/captured_stream.h"
#include "tests/unit/measuring_screen_fixture.h"

namespace paginum {
namespace {

// A line counted after the tally `before`.
struct LineStep {
  LineTally before;
  bool empty;
};

struct DisplayState {
  int cursorRow, cursorColumn, foreground, background, attribute, streamColumn;
  bool operator==(const DisplayState&) const = default;
};

DisplayState displayState() {
  const TextScreen& s = textScreen;
  return {s.cursorRow, s.cursorColumn, s.foreground, s.background, s.attribute, streamColumn()};
}

// The measuring screen drawn with standard output redirected, its bytes so far thrown away.
class StreamTally : public ::testing::Test {
 protected:
  void SetUp() override {
    startMeasuringScreen();
    enterStreamMode(collectStream);
    drawLayout("REPORT.TXT");
    takeStreamed();
    ASSERT_EQ(streamColumn(), 1);
  }
  void TearDown() override {
    takeStreamed();
    leaveStreamMode();
  }

  // The pass of one more line after each tally is written both ways: by showTally after the
  // line is counted, and by a writer whose tally starts there. The bytes, the tally and the
  // display state left must agree pass by pass.
  static void expectSameAsShowTally(const std::vector<LineStep>& steps) {
    for (const auto& [before, empty] : steps) {
      LineTally expectedTally = before;
      countLine(expectedTally, empty);
      showTally(expectedTally);
      const std::string expected = takeStreamed();
      const DisplayState expectedState = displayState();
      LineTally tally = before;
      PassWriter writer(tally);
      writePasses(&writer, empty, 1);
      const std::string actual = takeStreamed();
      const std::string what =
          concat("lines=", std::to_string(wholeCount(before.lines)),
                 " empty=", std::to_string(wholeCount(before.emptyLines)), empty ? " +empty" : "");
      ASSERT_EQ(actual, expected) << what;
      ASSERT_EQ(tally.lines, expectedTally.lines) << what;
      ASSERT_EQ(tally.emptyLines, expectedTally.emptyLines) << what;
      ASSERT_EQ(displayState(), expectedState) << what;
    }
  }
};

// Counting on line by line from a start, a random share of the lines empty.
std::vector<LineStep> countedFrom(LineTally start, int passes, double emptyShare,
                                  std::mt19937& random) {
  std::bernoulli_distribution empty(emptyShare);
  std::vector<LineStep> steps;
  for (int pass = 0; pass < passes; ++pass) {
    steps.push_back({start, empty(random)});
    countLine(start, steps.back().empty);
  }
  return steps;
}

TEST_F(StreamTally, CountingOnMatchesPassByPass) {
  std::mt19937 random(6);
  // Starts just below the points where a page count or a counter gets a digit longer, where
  // the exponent form begins, and where the counters saturate.
  const struct {
    LineTally start;
    int passes;
    double emptyShare;
  } runs[] = {
      {{0, 0}, 5200, 0.3},
      {{49940, 9990}, 200, 0.5},
      {{499940, 99990}, 200, 0.5},
      {{4999940, 999990}, 200, 0.5},
      {{9999990, 9999990}, 300, 1.0},
      {{9999990, 100}, 300, 0.0},
      {{10999980, 10999990}, 100, 0.9},
      {{16777200, 16777200}, 40, 0.8},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.start.lines);
    expectSameAsShowTally(countedFrom(run.start, run.passes, run.emptyShare, random));
  }
}

// The passes formed by threads of their own, a few lines a chunk, are those this thread writes,
// across the points where a text grows, the exponent form begins and the counters stop; the
// tally and the display state after them are the same too.
TEST_F(StreamTally, PassesFormedApartAreThoseOfStreamPasses) {
  std::mt19937_64 random(61);
  const LineTally starts[] = {{0, 0},         {99940, 99990},       {9999000, 9999990},
                              {9999990, 100}, {10999000, 10999990}, {16776000, 16777000}};
  for (const LineTally& start : starts) {
    for (const std::size_t linesPerChunk : {std::size_t{1}, std::size_t{37}, std::size_t{500}}) {
      std::vector<std::pair<std::uint64_t, unsigned>> batches;
      for (int b = 0; b < 60; ++b) {
        const std::uint64_t bits = random() % 3 ? random() : ~std::uint64_t{0};
        batches.emplace_back(bits, static_cast<unsigned>(1 + random() % 64));
      }
      LineTally expectedTally = start;
      PassWriter alone(expectedTally);
      for (const auto& [bits, count] : batches) writePasses(&alone, bits, count);
      const std::string expected = takeStreamed();
      const DisplayState expectedState = displayState();

      LineTally tally = start;
      {
        const StreamFormingHandle forming =
            startStreamForming({.threads = 3, .linesPerChunk = linesPerChunk});
        ASSERT_NE(forming, nullptr);
        PassWriter apart(tally, forming.get());
        for (const auto& [bits, count] : batches) writePasses(&apart, bits, count);
        writeStreamLines(*forming);
      }
      const std::string what = concat(std::to_string(start.lines), " lines on, ",
                                      std::to_string(linesPerChunk), " lines a chunk");
      ASSERT_EQ(takeStreamed(), expected) << what;
      EXPECT_EQ(tally.lines, expectedTally.lines) << what;
      EXPECT_EQ(tally.emptyLines, expectedTally.emptyLines) << what;
      EXPECT_EQ(displayState(), expectedState) << what;
    }
  }
}

// Counts that start anywhere, the pass of their next line formed anew.
TEST_F(StreamTally, AnyTallyMatches) {
  std::mt19937 random(60);
  std::uniform_int_distribution<int> count(0, 16777216);
  const LineTally tallies[] = {
      {0, 0},
      {10000004, 10000004},
      {10000994, 10000994},
      {12000000, 12000000},
      {16777215, 16777215},
      {16777216, 16777216},
      {9999999, 9999999},
      {10000000, 9999999},
      {3000, 120},
  };
  std::vector<LineStep> steps;
  for (const LineTally& tally : tallies)
    for (const bool empty : {false, true}) steps.push_back({tally, empty});
  for (int i = 0; i < 3000; ++i) {
    const int lines = count(random);
    const int emptyLines = std::uniform_int_distribution<int>(0, lines)(random);
    steps.push_back({{static_cast<Single>(lines), static_cast<Single>(emptyLines)}, i % 2 == 0});
  }
  expectSameAsShowTally(steps);
}

// The exponent form over its whole range: every mantissa from 1.000000 to 1.677722 with its
// trailing zeros dropped, each reached by counting on one line at a time.
TEST_F(StreamTally, ExponentFormAtEveryTrailingZeroCount) {
  std::mt19937 random(600);
  const Single starts[] = {10000000, 10000090, 10000990, 10009990,
                           10099990, 10999990, 11999990, 16777190};
  for (const Single start : starts) {
    SCOPED_TRACE(start);
    expectSameAsShowTally(countedFrom({start, start - 20}, 40, 0.5, random));
  }
}

TEST_F(StreamTally, CommittedBytesMoveTheStreamColumn) {
  const struct {
    std::string_view bytes;
    int column;
  } cases[] = {{"", 1}, {"ab", 3}, {"cd", 5}, {" 7 \r\n", 1}, {"x\r\nabc", 4}, {"\r\n", 1}};
  std::string all;
  for (const auto& c : cases) {
    std::copy(c.bytes.begin(), c.bytes.end(), streamRoom(c.bytes.size()));
    commitStream(c.bytes.size());
    all += c.bytes;
    EXPECT_EQ(streamColumn(), c.column) << c.bytes;
  }
  EXPECT_EQ(takeStreamed(), all);
}

TEST_F(StreamTally, WritesLikeShowTallyOffTheFastPath) {
  // A number would not start in stream column 1; at column 75 the fit rule ends the line first.
  for (const std::string& prefix : {std::string("ab"), std::string(74, 'x')}) {
    printItem(prefix);
    showTally({7, 1});
    const std::string expected = takeStreamed();
    printItem(prefix);
    LineTally tally{6, 1};
    PassWriter writer(tally);
    writePasses(&writer, 0, 1);
    EXPECT_EQ(takeStreamed(), expected) << prefix.size();
  }

  // Output to the display: the cells themselves are written.
  leaveStreamMode();
  LineTally tally{2999, 119};
  PassWriter writer(tally);
  writePasses(&writer, 1, 1);
  EXPECT_EQ(cellText(6, 20, 25), " 3000 ");
  EXPECT_EQ(cellText(18, 72, 75), " 38 ");
  EXPECT_EQ(takeStreamed(), "");
}

}  // namespace
}  // namespace paginum
