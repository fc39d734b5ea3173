#pragma once

#include <array>
#include <string_view>

#include "services/screen/number_display.h"

namespace paginum {

struct PageEntry {
  Single divisor;  // the page length, 50.0 .. 81.0
  std::string_view label;
  int row;
  int labelColumn;
  int countColumn;
};

// The 32 page lengths in screen order: four groups of eight, rows 11 to 18.
using PageTable = std::array<PageEntry, 32>;
extern const PageTable pageTable;

// Where the counting loop prints the two counters; each lies on the last (blank) character of
// its label.
inline constexpr int countRow = 6;
inline constexpr int lineCountColumn = 20;
inline constexpr int emptyCountColumn = 57;

// Writes the fixed texts, labels, file name, column heads and page lengths around the frame.
// Leaves the colours at 10 on 0.
void drawLayout(std::string_view fileName);

}  // namespace paginum
