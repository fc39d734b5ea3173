#pragma once

#include <array>
#include <string_view>

#include "app/fixed_texts.h"
#include "services/runtime/numbers.h"

namespace paginum {

struct PageEntry {
  Single divisor;  // the page length, 50.0 .. 81.0
  std::string_view label;
  int row;
  int labelColumn;
  int countColumn;
};

// The 32 page lengths in screen order: four groups of eight, rows 11 to 18.
inline constexpr int pageGroups = 4;
inline constexpr int pageGroupRows = 8;
using PageTable = std::array<PageEntry, pageGroups * pageGroupRows>;

constexpr PageTable makePageTable() {
  constexpr int firstRow = 11;
  constexpr int labelColumns[pageGroups] = {4, 23, 45, 66};
  constexpr int countColumns[pageGroups] = {10, 29, 51, 72};
  PageTable table{};
  for (int k = 0; k < pageGroups * pageGroupRows; ++k) {
    table[k] =
        PageEntry{50.0f + static_cast<Single>(k), pageLengthLabels[k], firstRow + k % pageGroupRows,
                  labelColumns[k / pageGroupRows], countColumns[k / pageGroupRows]};
  }
  return table;
}

inline constexpr PageTable pageTable = makePageTable();

// The measuring screen's geometry. The frame takes rows 1 to 20 and columns 1 to 79, the page
// counts inside it; the notices stand on the row below it, the picture's last. The cursor is
// parked at the end on the row after that: the line ends after the notices land there without
// scrolling the window (rows 1 to H - 1), so a terminal needs a row more than the picture.
inline constexpr int frameRightColumn = 79;
inline constexpr int frameBottomRow = 20;
inline constexpr int noticeRow = frameBottomRow + 1;
inline constexpr int parkingRow = noticeRow + 1;
inline constexpr int layoutColumns = frameRightColumn;
inline constexpr int layoutRows = parkingRow + 1;

// Where the counting loop prints the two counters; each lies on the last (blank) character of
// its label.
inline constexpr int countRow = 6;
inline constexpr int lineCountColumn = 20;
inline constexpr int emptyCountColumn = 57;

// Writes the fixed texts, labels, file name, column heads and page lengths around the frame.
// Leaves the colours at 10 on 0.
void drawLayout(std::string_view fileName);

}  // namespace paginum
