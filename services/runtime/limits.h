#pragma once

#include <cstddef>
#include <cstdint>

// The program's counter and text limits, used by the line rules, the scanner, the number texts
// and the counting loop alike.
namespace paginum {

// The longest line text the line read delivers; one stored byte more raises 5.
inline constexpr std::size_t longestLine = 32766;

// Counters are IEEE single precision: adding 1 to 2^24 rounds back to it, so they stop here.
inline constexpr std::uint32_t countLimit = 16777216;

// From here on a count's text takes the exponent form, which can be shorter than the text
// before it; below it every count text is at least as long as the one it replaces.
inline constexpr std::uint32_t firstExponentCount = 10000000;

// The widest count text, " 1.677722E+07", and with the blank that printing adds.
inline constexpr std::size_t widestCountText = 13;
inline constexpr std::size_t widestPrintedCount = widestCountText + 1;

}  // namespace paginum
