#include "app/tally_display.h"

#include <gtest/gtest.h>

#include <string>

#include "app/screen_layout.h"
#include "tests/unit/measuring_screen_fixture.h"

namespace paginum {
namespace {

TEST(TallyDisplay, ShowTallyWritesAll34NumbersInTheirColours) {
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

// Each page length from 50 to 81 has its label in its group's LINES column and, beside it
// under PAGES, the pages that length gives: four groups of eight rows.
TEST(TallyDisplay, EveryPageLengthShowsItsOwnCount) {
  startMeasuringScreen();
  drawLayout("X");
  constexpr long lines = 100000;
  showTally({static_cast<Single>(lines), 0});
  const int labelColumns[] = {4, 23, 45, 66}, countColumns[] = {10, 29, 51, 72};
  for (int length = 50; length <= 81; ++length) {
    const int group = (length - 50) / 8, row = 11 + (length - 50) % 8;
    const std::string label = std::to_string(length);
    std::string count(1, ' ');  // the slot's blank on either side
    count += std::to_string(lines / length + 1);
    count += ' ';
    const int labelAt = labelColumns[group], countAt = countColumns[group];
    EXPECT_EQ(cellText(row, labelAt, labelAt + 1), label) << length;
    EXPECT_EQ(cellText(row, countAt, countAt + static_cast<int>(count.size()) - 1), count)
        << length;
  }
  // The heads above the groups name the columns.
  for (int group = 0; group < 4; ++group) {
    EXPECT_EQ(cellText(10, labelColumns[group] - 1, labelColumns[group] + 3), "LINES") << group;
    EXPECT_EQ(cellText(10, countColumns[group], countColumns[group] + 4), "PAGES") << group;
  }
}

// The step into the exponent form leaves the tail of the older, longer text in both slots.
TEST(TallyDisplay, TailsStayAtTheStepToTenMillion) {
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
TEST(TallyDisplay, SixDigitCountsCoverColumn79) {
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

}  // namespace
}  // namespace paginum
