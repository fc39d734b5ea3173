#include "services/screen/redirected_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/screen/printing.h"
#include "services/screen/refresh.h"
#include "services/screen/text_screen.h"

namespace paginum {
namespace {

std::vector<std::string> writes;  // each call of the sink, as one write to standard output

void record(std::string_view bytes) {
  writes.emplace_back(bytes);
}

struct Refused {};

// A standard output that refuses its first write, as a full disk or a closed pipe would.
void refuseFirst(std::string_view bytes) {
  writes.emplace_back(bytes);
  if (writes.size() == 1) throw Refused{};
}

class RedirectedOutput : public ::testing::Test {
 protected:
  void SetUp() override { writes.clear(); }
  void TearDown() override { leaveStreamMode(); }
};

// Bytes leave in the order they were printed, held back until the buffer is full, a flush asks
// for them, or a text too long for the buffer goes out by itself after them.
TEST_F(RedirectedOutput, HeldBytesLeaveInOrderInFewWrites) {
  enterStreamMode(record);
  const std::string whole(streamBufferSize, 'x');
  streamText("head");
  EXPECT_EQ(writes, std::vector<std::string>{});
  streamText(whole);
  streamText("a\nb");
  EXPECT_EQ(streamColumn(), 2);
  char* const room = streamRoom(streamBufferSize);  // no room left behind "a\r\nb"
  std::memset(room, 'y', 10);
  commitStream(10);
  EXPECT_EQ(streamColumn(), 12);
  flushStream();
  flushStream();  // nothing more is held
  EXPECT_EQ(writes, (std::vector<std::string>{"head", whole, "a\r\nb", "yyyyyyyyyy"}));
}

// The first write leaves as soon as the bytes would pass firstStreamWrite, the later ones once
// they would pass the whole buffer: an output that refuses every write fails at the same print
// whatever the buffer's size.
TEST_F(RedirectedOutput, TheFirstWriteLeavesEarly) {
  enterStreamMode(record);
  const std::string line(1000, 'l');
  std::size_t printed = 0;
  std::vector<std::size_t> writtenAt;  // the bytes printed when each write left
  while (printed < 3 * streamBufferSize) {
    const std::size_t before = writes.size();
    streamText(line);
    printed += line.size();
    if (writes.size() > before) writtenAt.push_back(printed);
  }
  ASSERT_GE(writtenAt.size(), 3u);
  EXPECT_EQ(writtenAt[0], firstStreamWrite / 1000 * 1000 + 1000);
  EXPECT_EQ(writes[0].size(), firstStreamWrite / 1000 * 1000);
  EXPECT_EQ(writes[1].size(), streamBufferSize / 1000 * 1000);
  leaveStreamMode();
  writes.clear();
  enterStreamMode(record);  // a new stream starts with the small first write again
  for (std::size_t k = 0; k <= firstStreamWrite / 1000; ++k) streamText(line);
  EXPECT_EQ(writes.size(), 1u);
}

// After a refused write the run reports the error and ends, flushing once more on its way out:
// the bytes refused are not written again, and nothing is lost of what comes after.
TEST_F(RedirectedOutput, RefusedBytesAreNotWrittenAgain) {
  enterStreamMode(refuseFirst);
  streamText("lost");
  EXPECT_THROW(flushStream(), Refused);
  flushStream();
  streamText("report");
  flushStream();
  EXPECT_EQ(writes, (std::vector<std::string>{"lost", "report"}));
}

// A new screen prints on the screen again, whatever the run before it left in stream mode: the
// held bytes and the stream column are gone, and the sink is no longer called.
TEST_F(RedirectedOutput, ANewScreenLeavesStreamMode) {
  enterStreamMode(record);
  printItem("left behind");
  ASSERT_EQ(streamColumn(), 12);
  startScreen(TerminalStart{});
  EXPECT_FALSE(inStreamMode());
  EXPECT_EQ(streamColumn(), 1);
  textScreen.takenOver = true;
  printItem("on the screen");
  flushStream();
  EXPECT_EQ(writes, std::vector<std::string>{});
  EXPECT_EQ(textScreen.cell(textScreen.cursorRow, 1).code, 'o');
}

}  // namespace
}  // namespace paginum
