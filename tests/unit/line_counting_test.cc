/*
 * Checks the line counters twice: countLine directly at the limit of their number type, and
 * countLines over small files that a fixture writes, opens as file 1 and counts into its tally.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/line_counting_testing.h"
#include "app/screen_layout.h"
#include "services/files/line_reader.h"
#include "tests/unit/error_trap.h"
#include "tests/unit/measuring_screen_fixture.h"
#include "tests/unit/scratch_directory.h"

namespace paginum {
namespace {

TEST(LineCounting, CountersSaturateInSingle) {
  // A Single holds whole numbers exactly up to 16777216; adding 1 to that rounds back to it, so
  // the counters stay there.
  LineTally tally{16777215, 16777215};
  countLine(tally, true);
  EXPECT_EQ(tally.lines, 16777216.0f);
  EXPECT_EQ(tally.emptyLines, 16777216.0f);
  countLine(tally, false);
  EXPECT_EQ(tally.lines, 16777216.0f);
  countLine(tally, true);
  EXPECT_EQ(tally.emptyLines, 16777216.0f);
}

class CountingFile : public ::testing::Test {
 protected:
  void count(const std::string& bytes) {
    // File names are eight plus three characters.
    path = scratch.file("PGCOUNT.TXT");
    std::ofstream(path, std::ios::binary) << bytes;
    startMeasuringScreen();
    drawLayout("X");
    // One test calls this repeatedly, so the totals start again from zero.
    tally = {};
    openInput(path, 1);
    countLines(tally, CountingOptions{});
    // File number 1 must be free again before the next call opens it.
    closeFile(1);
  }
  ScratchDirectory scratch;
  std::string path;
  LineTally tally;
};

TEST_F(CountingFile, LinesAndEmptyLines) {
  // The NUL case passes its length, since a plain literal would end at the first NUL.
  const struct {
    const char* name;
    std::string bytes;
    Single lines, empty;
  } cases[] = {
      {"no bytes", "", 0, 0},
      {"CR LF lines", "a\r\n\r\nb\r\n", 3, 1},
      {"blank and tab are not empty", " \r\t\r\r", 3, 1},
      {"NUL only is empty", std::string("\0\0\r", 3), 1, 1},
      {"LF alone does not end a line", "a\nb\nc", 1, 0},
      {"0x1A ends the data",
       "a\r\n\x1a"
       "b\r\n",
       1, 0},
  };
  for (const auto& c : cases) {
    count(c.bytes);
    EXPECT_EQ(tally.lines, c.lines) << c.name;
    EXPECT_EQ(tally.emptyLines, c.empty) << c.name;
  }
  count("");
  EXPECT_EQ(cellText(6, 20, 26), "       ");  // no pass, no numbers
}

}  // namespace
}  // namespace paginum
