#include "services/screen/number_display.h"

#include <algorithm>
#include <string>

#include "services/screen/printing.h"

namespace paginum {

namespace {

constexpr int significantDigits = 7;
// " d.ddddddE+07": the sign position, seven digits, the point and the exponent.
static_assert(1 + significantDigits + 1 + 4 == widestCountText);

// The decimal digits of value, below 10,000,000, in order; returns how many.
int decimalDigits(std::uint32_t value, char (&digits)[significantDigits]) {
  char reversed[significantDigits];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < significantDigits);
  for (int k = 0; k < count; ++k) digits[k] = reversed[count - 1 - k];
  return count;
}

}  // namespace

CountText countText(std::uint32_t count) {
  count = std::min(count, countLimit);
  CountText text;
  char digits[significantDigits];
  char* out = text.bytes;
  *out++ = ' ';
  if (count < firstExponentCount) {
    const int length = decimalDigits(count, digits);
    std::memcpy(out, digits, static_cast<std::size_t>(length));
    out += length;
  } else {
    // Seven significant digits rounded half up, trailing zeros dropped: the counts from
    // 10,000,000 to the limit all take exponent 07.
    int kept = decimalDigits((count + 5) / 10, digits);
    while (kept > 1 && digits[kept - 1] == '0') --kept;
    *out++ = digits[0];
    if (kept > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<std::size_t>(kept - 1));
      out += kept - 1;
    }
    std::memcpy(out, "E+07", 4);
    out += 4;
  }
  text.length = static_cast<std::uint8_t>(out - text.bytes);
  return text;
}

void printNumber(Single counter) {
  printLine(std::string(countText(wholeCount(counter)).view()) + " ");
}

}  // namespace paginum
