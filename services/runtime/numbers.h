#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The program's numbers: its counters are IEEE single precision and its arithmetic runs in
// double. Here too the counter's facts: its limit, how a line is counted into it, and the page
// count it gives; the screen, the stream and the counting engine all take them from here.
namespace paginum {

// Computations in double give the same results as the 64-bit working format for every value
// this program reaches.
using Single = float;
using Real = double;

// The nearest whole number, ties to even, whatever the floating-point rounding mode; a value
// beyond the 16-bit range is taken as its nearest end, NaN as 0.
std::int16_t roundToInteger(Real value);

// Adding 1 to 2^24 in single precision rounds back to it, so the counters stop here.
inline constexpr std::uint32_t countLimit = 16777216;

// The two counters of a run. The run starts them at zero; tests may start them at any whole
// count, near a value of interest.
struct LineTally {
  Single lines = 0;
  Single emptyLines = 0;
};

// One line counted: both counters grow in Single arithmetic, so they stop at the limit.
inline void countLine(LineTally& tally, bool lineIsEmpty) {
  tally.lines = static_cast<Single>(static_cast<Real>(tally.lines) + 1);
  if (lineIsEmpty) tally.emptyLines = static_cast<Single>(static_cast<Real>(tally.emptyLines) + 1);
}

// A counter as the whole count it holds, 0 to the limit.
inline std::uint32_t wholeCount(Single counter) {
  return static_cast<std::uint32_t>(counter);
}

// Many lines counted at once, to the counters countLine would leave one line at a time.
inline void addLines(LineTally& tally, std::uint64_t lines, std::uint64_t emptyLines) {
  const auto add = [](Single counter, std::uint64_t count) {
    return static_cast<Single>(std::min<std::uint64_t>(wholeCount(counter) + count, countLimit));
  };
  tally.lines = add(tally.lines, lines);
  tally.emptyLines = add(tally.emptyLines, emptyLines);
}

// The page count shown for `lines` at a page length of `divisor`: the whole part of the
// quotient, plus one. The whole chain runs in Real and is rounded to Single once, at the end.
inline Single pageCount(Single lines, Single divisor) {
  return static_cast<Single>(std::floor(static_cast<Real>(lines) / static_cast<Real>(divisor)) + 1);
}

}  // namespace paginum
