#include "app/line_counting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/screen_layout.h"
#include "services/files/line_reader.h"
#include "tests/unit/error_trap.h"
#include "tests/unit/measuring_screen_fixture.h"
#include "tests/unit/scratch_directory.h"

namespace paginum {
namespace {

TEST(LineCounting, PageFormula) {
  const struct {
    Single lines;
    Single at50, at51, at81;
  } cases[] = {{0, 1, 1, 1},   {49, 1, 1, 1},      {50, 2, 1, 1},
               {100, 3, 2, 2}, {3000, 61, 59, 38}, {16777216, 335545, 328966, 207127}};
  for (const auto& c : cases) {
    EXPECT_EQ(pageCount(c.lines, 50), c.at50) << c.lines;
    EXPECT_EQ(pageCount(c.lines, 51), c.at51) << c.lines;
    EXPECT_EQ(pageCount(c.lines, 81), c.at81) << c.lines;
  }
  // Every count is exact: floor(lines / N) + 1 over the whole range of the counters.
  for (long lines = 0; lines <= 16777216; lines += 4099) {
    for (const PageEntry& entry : pageTable) {
      const long divisor = static_cast<long>(entry.divisor);
      ASSERT_EQ(pageCount(static_cast<Single>(lines), entry.divisor), lines / divisor + 1)
          << lines << "/" << divisor;
    }
  }
}

TEST(LineCounting, CountersSaturateInSingle) {
  LineTally tally{16777215, 16777215};
  countLine(tally, true);
  EXPECT_EQ(tally.lines, 16777216.0f);
  EXPECT_EQ(tally.emptyLines, 16777216.0f);
  countLine(tally, false);
  EXPECT_EQ(tally.lines, 16777216.0f);
  countLine(tally, true);
  EXPECT_EQ(tally.emptyLines, 16777216.0f);
}

TEST(LineCounting, ShowTallyWritesAll34NumbersInTheirColours) {
  startMeasuringScreen();
  drawLayout("X");
  showTally({3000, 120});
  EXPECT_EQ(rowText(6).substr(2, 40), "PAGINUMERATOR   : 3000               # O");
  EXPECT_EQ(cellText(6, 57, 61), " 120 ");
  for (int column = 20; column <= 24; ++column) EXPECT_EQ(attributeAt(6, column), 15);
  const struct {
    int row, column;
    const char* text;
  } pages[] = {{11, 10, " 61 "}, {12, 10, " 59 "}, {13, 29, " 51 "}, {18, 72, " 38 "}};
  for (const auto& p : pages) {
    EXPECT_EQ(cellText(p.row, p.column, p.column + 3), p.text) << p.row << "," << p.column;
    EXPECT_EQ(attributeAt(p.row, p.column + 1), 14) << p.row << "," << p.column;
  }
  EXPECT_EQ(textScreen.attribute, 14);
}

// The step into the exponent form leaves the tail of the older, longer text in both slots.
TEST(LineCounting, TailsStayAtTheStepToTenMillion) {
  startMeasuringScreen();
  drawLayout("X");
  LineTally tally{9999998, 9999998};
  countLine(tally, true);
  showTally(tally);
  countLine(tally, true);
  showTally(tally);
  EXPECT_EQ(cellText(6, 20, 28), " 1E+07 9 ");
  EXPECT_EQ(cellText(6, 57, 65), " 1E+07 9 ");
  EXPECT_EQ(cellText(11, 10, 17), " 200001 ");
}

// Six-digit page counts of the last group reach column 79, over the frame's right edge.
TEST(LineCounting, SixDigitCountsCoverColumn79) {
  startMeasuringScreen();
  drawLayout("X");
  showTally({16777216, 0});
  for (int row = 11; row <= 18; ++row) {
    EXPECT_EQ(textScreen.cell(row, 79).code, ' ') << row;
    EXPECT_EQ(attributeAt(row, 79), 14) << row;
  }
  EXPECT_EQ(cellText(11, 72, 78), " 226720");
  EXPECT_EQ(cellText(6, 20, 33), " 1.677722E+07 ");
}

class CountingFile : public ::testing::Test {
 protected:
  void count(const std::string& bytes) {
    // File names are eight plus three characters.
    path = scratchDirectory() + "PGCOUNT.TXT";
    std::ofstream(path, std::ios::binary) << bytes;
    startMeasuringScreen();
    drawLayout("X");
    lineTally = {};
    openInput(path, 1);
    countLines();
    closeFile(1);
  }
  void TearDown() override { std::remove(path.c_str()); }
  std::string path;
};

TEST_F(CountingFile, LinesAndEmptyLines) {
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
    EXPECT_EQ(lineTally.lines, c.lines) << c.name;
    EXPECT_EQ(lineTally.emptyLines, c.empty) << c.name;
  }
  count("");
  EXPECT_EQ(cellText(6, 20, 26), "       ");  // no pass, no numbers
}

}  // namespace
}  // namespace paginum
