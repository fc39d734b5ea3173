#include "services/files/console_line_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace paginum {
namespace {

std::string edited(std::string line, bool utf8 = false) {
  line.resize(applyBackspaces(line.data(), line.size(), utf8));
  return line;
}

TEST(ConsoleLine, BackspacesEditAsTheConsoleDoes) {
  const struct {
    std::string typed, line;
  } cases[] = {
      {"firsx\bt\r\n", "first\r\n"}, {"ab\b\b\bc\r", "c\r"},        // none at the line's start
      {"\b\b\r\n", "\r\n"},          {"a\x03\b\x03\r", "a\x03\r"},  // Ctrl-C is a key of the line
      {"\x1a\r\n", "\x1a\r\n"},      {"caf\x82\b\r", "caf\r"},  // a code page character is one byte
  };
  for (const auto& c : cases) EXPECT_EQ(edited(c.typed), c.line) << c.typed;
  // In UTF-8 a character is its sequence: é, then 日.
  EXPECT_EQ(edited("caf\xC3\xA9\b\xE6\x97\xA5\b\b.\r", true), "ca.\r");
  EXPECT_EQ(edited("\xC3\xA9\b\b\r", true), "\r");
}

// The pieces that the console hands out, one a read; an empty one is the end of the data.
std::vector<std::string> pieces;
std::size_t nextPiece = 0;

ssize_t readScriptedPiece(int, void* bytes, std::size_t count) {
  if (nextPiece == pieces.size()) return -1;
  const std::string& piece = pieces[nextPiece++];
  EXPECT_GE(count, piece.size());
  piece.copy(static_cast<char*>(bytes), piece.size());
  return static_cast<ssize_t>(piece.size());
}

TEST(ConsoleLine, LinesAreHandedOutAsAskedForOnceEdited) {
  pieces = {"firsx\bt\r\n", "\b\b", "x\r\n", ""};
  nextPiece = 0;
  std::string got;
  for (char byte = 0; readEditedLine(0, &byte, 1, readScriptedPiece) == 1;) got += byte;
  EXPECT_EQ(got, "first\r\nx\r\n");
  EXPECT_EQ(nextPiece, pieces.size()) << "the end of the data is the read's own";
  EXPECT_EQ(readEditedLine(0, &got[0], 1, readScriptedPiece), -1) << "a failure is the read's";
}

}  // namespace
}  // namespace paginum
