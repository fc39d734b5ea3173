#include "app/decorative_frame.h"

#include <gtest/gtest.h>

#include "tests/unit/measuring_screen_fixture.h"

namespace paginum {
namespace {

int foregroundAt(int row, int column) {
  return attributeAt(row, column) & 0x0F;
}

TEST(DecorativeFrame, FirstColoursFollowTheGenerator) {
  startMeasuringScreen();
  drawFrame();
  // Picks alternate between the top and bottom rows, column by column.
  const int expected[10] = {4, 3, 14, 5, 3, 15, 4, 7, 2, 2};
  for (int pick = 0; pick < 10; ++pick) {
    const int row = pick % 2 == 0 ? 1 : 20, column = 2 + pick / 2;
    EXPECT_EQ(foregroundAt(row, column), expected[pick]) << "pick " << pick;
  }
}

// The sides come last, left and right in turn, row by row: their colours are the last picks,
// which a pick more or less anywhere before would shift.
TEST(DecorativeFrame, LastColoursFollowTheGenerator) {
  startMeasuringScreen();
  drawFrame();
  const int expected[8] = {9, 2, 10, 4, 3, 13, 10, 2};
  for (int pick = 0; pick < 8; ++pick) {
    const int row = 17 + pick / 2, column = pick % 2 == 0 ? 1 : 79;
    EXPECT_EQ(foregroundAt(row, column), expected[pick]) << "pick " << 188 + pick;
  }
}

TEST(DecorativeFrame, GlyphsColoursAndUntouchedCells) {
  startMeasuringScreen();
  drawFrame();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const ScreenCell& cell = textScreen.cell(row, column);
      int glyph = ' ';
      if (row <= 20 && column == 1)
        glyph = rightTriangleGlyph;
      else if (row <= 20 && column == 79)
        glyph = leftTriangleGlyph;
      else if ((row == 1 || row == 20) && column >= 2 && column <= 78)
        glyph = diamondGlyph;
      EXPECT_EQ(cell.code, glyph) << row << "," << column;
      if (glyph == ' ') {
        EXPECT_EQ(cell.attribute, 7) << row << "," << column;
      } else {
        EXPECT_EQ(cell.attribute >> 4, frameBackground) << row << "," << column;
        EXPECT_GE(cell.attribute & 0x0F, 2) << row << "," << column;
      }
    }
  }
  // The last glyph's line end leaves the cursor on row 21; nothing scrolled.
  EXPECT_EQ(textScreen.cursorRow, 21);
  EXPECT_EQ(textScreen.cursorColumn, 1);
  EXPECT_EQ(textScreen.scrolls, 0u);
}

// Every run starts the generator at the same seed and every pick reseeds it with the same
// value, so the frame comes out the same on every run.
TEST(DecorativeFrame, SameOnEveryRun) {
  startMeasuringScreen();
  drawFrame();
  const auto first = textScreen.cells;
  startMeasuringScreen();
  drawFrame();
  EXPECT_EQ(textScreen.cells, first);
}

}  // namespace
}  // namespace paginum
