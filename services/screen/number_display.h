#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "services/runtime/numbers.h"

// How the program shows a count, on the screen and in redirected output alike: a blank sign
// position, then at most seven significant digits, in exponent form from 10,000,000 on.
namespace paginum {

// From here on a count's text takes the exponent form, which can be shorter than the text
// before it; below it every count text is at least as long as the one it replaces.
inline constexpr std::uint32_t firstExponentCount = 10000000;

// The widest count text, " 1.677722E+07", and with the blank that printing adds.
inline constexpr std::size_t widestCountText = 13;
inline constexpr std::size_t widestPrintedCount = widestCountText + 1;

// The text of a count, held in place so that a writer that shows the same slot pass after pass
// forms it without allocating.
struct CountText {
  std::uint8_t length = 0;
  char bytes[widestCountText] = {};
  std::string_view view() const { return {bytes, length}; }
};

// The text of a count 0..16,777,216; a larger count is taken as the limit.
CountText countText(std::uint32_t count);

// Turns the text of count - 1, the `length` bytes at `text`, into that of count in place, where
// that costs next to nothing: the carry through the trailing nines, or no change where seven
// significant digits give ten exponent-form counts in a row one text. False where count's text
// is longer or shorter: the bytes at `text` are then left as they were.
inline bool countOnInPlace(char* text, unsigned length, std::uint32_t count) {
  if (count < firstExponentCount) {
    // The sign's blank at text[0] stops the carry.
    char* digit = text + length - 1;
    while (*digit == '9') --digit;
    if (digit == text) return false;
    ++*digit;
    while (++digit != text + length) *digit = '0';
    return true;
  }
  if (count > firstExponentCount && count <= countLimit && (count + 5) / 10 == (count + 4) / 10)
    return true;
  const CountText counted = countText(count);
  if (counted.length != length) return false;
  std::memcpy(text, counted.bytes, length);
  return true;
}

// A counter's text and one blank as one printed item, then a line end.
void printNumber(Single counter);

}  // namespace paginum
