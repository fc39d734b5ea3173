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

TEST(DecorativeFrame, SameOnEveryRunAnd196Picks) {
  startMeasuringScreen();
  drawFrame();
  const auto first = textScreen.cells;
  // 196 reseeded steps from the initial seed leave the generator where a second run starts
  // only if each glyph took exactly one pick.
  const std::uint32_t seedAfterFrame = seed;
  std::uint32_t expectedSeed = 0x050000;
  seed = expectedSeed;
  for (int pick = 0; pick < 196; ++pick) {
    reseed(15.0);
    nextRandom();
  }
  expectedSeed = seed;
  EXPECT_EQ(seedAfterFrame, expectedSeed);
  startMeasuringScreen();
  drawFrame();
  EXPECT_EQ(textScreen.cells, first);
}

}  // namespace
}  // namespace paginum
