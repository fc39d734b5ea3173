#pragma once

#include <algorithm>
#include <cstdint>

#include "services/runtime/limits.h"
#include "services/screen/number_display.h"

namespace paginum {

// The two counters of a run. The run starts them at zero; tests may start them near a value
// of interest.
struct LineTally {
  Single lines = 0;
  Single emptyLines = 0;
};

// One line counted: both counters grow in Single arithmetic, so they stop at 16,777,216.
inline void countLine(LineTally& tally, bool lineIsEmpty) {
  tally.lines = static_cast<Single>(static_cast<Real>(tally.lines) + 1);
  if (lineIsEmpty) tally.emptyLines = static_cast<Single>(static_cast<Real>(tally.emptyLines) + 1);
}

// Many lines counted at once, to the counters countLine would leave one line at a time. The
// tally holds whole counts, as counting from zero leaves it.
inline void addLines(LineTally& tally, std::uint64_t lines, std::uint64_t emptyLines) {
  const auto add = [](Single value, std::uint64_t count) {
    const std::uint64_t sum = static_cast<std::uint64_t>(value) + count;
    return static_cast<Single>(std::min<std::uint64_t>(sum, countLimit));
  };
  tally.lines = add(tally.lines, lines);
  tally.emptyLines = add(tally.emptyLines, emptyLines);
}

}  // namespace paginum
