#include "services/runtime/escape_sequences.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace paginum {
namespace {

TEST(EscapeSequences, CursorPositionWrittenInPlace) {
  const struct {
    int row, column;
    std::string_view bytes;
  } cases[] = {
      {1, 1, "\x1b[1;1H"},
      {22, 1, "\x1b[22;1H"},
      {0, 10, "\x1b[0;10H"},
      {2147483647, 2147483647, "\x1b[2147483647;2147483647H"},
  };
  for (const auto& c : cases) {
    char bytes[escape::cursorPositionRoom];
    const char* end = escape::writeCursorPosition(bytes, c.row, c.column);
    EXPECT_EQ(std::string_view(bytes, static_cast<std::size_t>(end - bytes)), c.bytes);
  }
}

// The parking place a signal handler reads: none, a row, and the bottom row with the line feed
// that makes room below the picture.
TEST(EscapeSequences, ParkingMoveWrittenInPlace) {
  const struct {
    int row;
    bool lineFeed;
    std::string_view bytes;
  } cases[] = {
      {0, true, ""},
      {23, false, "\x1b[23;1H"},
      {25, true, "\x1b[25;1H\r\n"},
  };
  for (const auto& c : cases) {
    char bytes[escape::parkingMoveRoom];
    const char* end =
        escape::writeParkingMove(bytes, escape::packedParkingPlace(c.row, c.lineFeed));
    EXPECT_EQ(std::string_view(bytes, static_cast<std::size_t>(end - bytes)), c.bytes) << c.row;
  }
}

// A reply is read where it starts and only when it is whole; typed keys around it are not
// part of it.
TEST(EscapeSequences, PositionReplies) {
  const struct {
    std::string_view bytes;
    std::size_t at, length;
    int row, column;
  } cases[] = {
      {"\x1b[24;80R", 0, 8, 24, 80},
      {"ab\x1b[1;1Rcd", 2, 6, 1, 1},
      {"\x1b[123456;7R", 0, 11, 123456, 7},
      {"\x1b[1234567;7R", 0, 0, 0, 0},  // seven digits: not a reply
      {"\x1b[24;80", 0, 0, 0, 0},       // not complete yet
      {"\x1b[24;", 0, 0, 0, 0},
      {"\x1b[;80R", 0, 0, 0, 0},
      {"\x1b[24R", 0, 0, 0, 0},
      {"\x1b[24;80H", 0, 0, 0, 0},
      {"\x1b[1;2R", 1, 0, 0, 0},  // not where a reply starts
      {"\x1b", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    int row = 0, column = 0;
    const std::size_t length = escape::readPositionReply(c.bytes, c.at, row, column);
    EXPECT_EQ(length, c.length);
    if (length != 0) {
      EXPECT_EQ(row, c.row);
      EXPECT_EQ(column, c.column);
    }
  }
}

TEST(EscapeSequences, AttributesReplies) {
  const struct {
    std::string_view bytes;
    std::size_t at, length;
  } cases[] = {
      {"\x1b[?1;2c", 0, 7}, {"\x1b[?c", 0, 4},   {"x\x1b[?62;22cy", 1, 9},
      {"\x1b[?1;2", 0, 0},  {"\x1b[1;2c", 0, 0}, {"\x1b[?1x2c", 0, 0},
      {"\x1b[?", 0, 0},     {"\x1b[", 0, 0},     {"\x1b[?1c", 2, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape::readAttributesReply(c.bytes, c.at), c.length)
        << ::testing::PrintToString(c.bytes);
}

// A late answer to the start's query must be told from a key at the prompt, Shift-F3 (which
// sends a position reply) included.
TEST(EscapeSequences, CursorQueryAnswers) {
  const struct {
    std::string_view bytes;
    bool answer;
  } cases[] = {
      {"\x1b[24;1R\x1b[?1;2c", true},
      {"\x1b[?62;22c", true},
      {"\x1b[1;2R", false},
      {"\x1b[24;1R\x1b[?1;2", false},
      {"a\x1b[24;1R\x1b[?1;2c", false},
      {"\x1b[24;1R\x1b[?1;2cb", false},
      {"\x1b[A", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape::isCursorQueryAnswer(c.bytes), c.answer) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace paginum
