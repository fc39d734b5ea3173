/*
 * Checks the page count arithmetic and the cells that drawLayout leaves on a measuring screen. The
 * layout tests start that screen, draw once, then read characters and attributes back from the
 * shared textScreen, so a screen must be started before each draw.
 */
#include "app/screen_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "app/fixed_texts.h"
#include "tests/unit/measuring_screen_fixture.h"

namespace paginum {
namespace {

// An exact multiple already counts one more page: 49 lines at 50 give 1, 50 give 2 and 100 give 3.
// The last row is 2^24, up to which a Single holds every whole number exactly.
TEST(ScreenLayout, PageFormula) {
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
      // Integer division in long supplies the floor independently of Single arithmetic.
      const long divisor = static_cast<long>(entry.divisor);
      ASSERT_EQ(pageCount(static_cast<Single>(lines), entry.divisor), lines / divisor + 1)
          << lines << "/" << divisor;
    }
  }
}

TEST(ScreenLayout, FinishedScreenCells) {
  startMeasuringScreen();
  drawLayout("REPORT.TXT");
  const struct {
    int row, column;
    std::string text;
    int attribute;
  } cases[] = {
      {2, 3, std::string(makerLine), 14},
      {2, 51, std::string(supportLine), 14},
      {4, 6, std::string(titleLine), 13},
      {4, 2, "    ", 13},  // the blanks written up to the title's column
      {6, 3, "PAGINUMERATOR   : ", 11},
      {6, 40, "# OF BLANK LINES: ", 11},
      {8, 3, "INPUT FILE NAME : ", 11},
      {8, 21, "REPORT.TXT", 15},
      {10, 3, "LINES", 11},
      {10, 10, "PAGES", 11},
      {10, 22, "LINES", 11},
      {10, 29, "PAGES", 11},
      {10, 44, "LINES", 11},
      {10, 51, "PAGES", 11},
      {10, 65, "LINES", 11},
      {10, 72, "PAGES", 11},
      {11, 4, "50", 10},
      {18, 4, "57", 10},
      {11, 23, "58", 10},
      {14, 45, "69", 10},
      {18, 66, "81", 10},
      {21, 3, std::string(copyrightNotice), 8},
      {21, 48, std::string(distributionNotice), 8},
  };
  for (const auto& c : cases) {
    // Columns are inclusive: the ten characters of "REPORT.TXT" from column 21 end at 30.
    const int last = c.column + static_cast<int>(c.text.size()) - 1;
    EXPECT_EQ(cellText(c.row, c.column, last), c.text) << c.row << "," << c.column;
    for (int column = c.column; column <= last; ++column)
      EXPECT_EQ(attributeAt(c.row, column), c.attribute) << c.row << "," << column;
  }
  // The count slots stay blank until the first pass.
  EXPECT_EQ(cellText(6, 21, 39), std::string(19, ' '));
  EXPECT_EQ(cellText(11, 6, 21), std::string(16, ' '));
  // The attribute and cursor position are state that drawLayout leaves behind for whatever prints
  // next.
  EXPECT_EQ(textScreen.attribute, 10);
  EXPECT_EQ(textScreen.cursorRow, 19);
  EXPECT_EQ(textScreen.cursorColumn, 1);
}

TEST(ScreenLayout, FileNamePlacement) {
  const struct {
    int length;
    // Sixty characters from column 21 end exactly at column 80; one more moves the whole name to
    // row 9. Length 85 must stay last, because the check after the loop reads its screen: five N's
    // reach row 10, and "LINES" from column 3 leaves two.
    int row, column;
  } cases[] = {{60, 8, 21}, {61, 9, 1}, {85, 9, 1}};
  for (const auto& c : cases) {
    // Without a new screen, the N that length 60 puts at row 8, column 21 could fail the blank
    // check for 61.
    startMeasuringScreen();
    const std::string name(c.length, 'N');
    drawLayout(name);
    EXPECT_EQ(textScreen.cell(c.row, c.column).code, 'N') << c.length;
    EXPECT_EQ(attributeAt(c.row, c.column), 15) << c.length;
    if (c.length > 60) {
      EXPECT_EQ(textScreen.cell(8, 21).code, ' ') << c.length;
    }
  }
  // Past 80 characters the name runs on into row 10, where the column heads overwrite it.
  EXPECT_EQ(cellText(10, 1, 10), "NNLINES  P");
}

}  // namespace
}  // namespace paginum
