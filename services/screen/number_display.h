#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/runtime/limits.h"

namespace paginum {

// Counters and loop variables are IEEE single precision; computations run in double, which
// gives the same results as the 64-bit working format for every value this program reaches.
using Single = float;
using Real = double;

enum class Comparison { less, equal, greater };

// Display text of a whole number 0..16,777,216: a blank sign position, then at most seven
// significant digits, in exponent form from 10,000,000 on.
std::string numberText(Single value);

// numberText and one blank as one printed item, then a line end.
void printNumber(Single value);

// A counter's value as a whole count 0..16,777,216, or nothing for a value that counting
// never gives.
inline std::optional<std::uint32_t> wholeCount(Single value) {
  if (!(value >= 0 && value <= static_cast<Single>(countLimit))) return std::nullopt;
  const auto count = static_cast<std::uint32_t>(value);
  if (static_cast<Single>(count) != value) return std::nullopt;
  return count;
}

// The numberText of a whole count, held in place so that a writer that shows the same slot
// pass after pass forms it without allocating.
struct CountText {
  std::uint32_t count = 0;
  std::uint8_t length = 0;  // 0 until the first text is set
  char bytes[widestCountText] = {};
  std::string_view view() const { return {bytes, length}; }
};

// The general case of setCountText.
bool formCountText(CountText& text, std::uint32_t count);

enum class CountStep {
  done,      // the text is count's
  grows,     // count has one digit more: the carry left the blank and `length` - 1 zeros
  formAnew,  // nothing was written; count's text takes formCountText
};

// Turns the numberText of count - 1, the `length` bytes at `text`, into that of count where
// that costs next to nothing: the carry through the trailing nines, or no change where seven
// significant digits give ten exponent-form counts in a row one text.
inline CountStep stepCountText(char* text, unsigned length, std::uint32_t count) {
  if (count < firstExponentCount) {
    // The sign's blank at text[0] stops the carry.
    char* digit = text + length - 1;
    while (*digit == '9') *digit-- = '0';
    if (digit == text) return CountStep::grows;
    ++*digit;
    return CountStep::done;
  }
  if (count > firstExponentCount && count <= countLimit && (count + 5) / 10 == (count + 4) / 10)
    return CountStep::done;
  return CountStep::formAnew;
}

// Gives text the numberText of count, 0..16,777,216 (a larger count is taken as the limit);
// returns whether the text's length changed. Counting on by one costs next to nothing.
inline bool setCountText(CountText& text, std::uint32_t count) {
  if (text.length != 0 && count == text.count + 1) {
    switch (stepCountText(text.bytes, text.length, count)) {
      case CountStep::done:
        text.count = count;
        return false;
      case CountStep::grows:
        text.count = count;
        text.bytes[1] = '1';
        text.bytes[text.length++] = '0';
        return true;
      case CountStep::formAnew:
        break;
    }
  }
  return formCountText(text, count);
}

Real toReal(std::int16_t value);
std::int16_t roundToInteger(Real value);  // nearest, ties to even
Real intPart(Real value);                 // toward minus infinity
Comparison compareReals(Real value, Real reference);

}  // namespace paginum
