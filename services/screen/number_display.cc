#include "services/screen/number_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "services/screen/text_screen.h"

namespace paginum {

namespace {

constexpr int significantDigits = 7;
// " d.ddddddE+07": the sign position, seven digits, the point and the exponent.
static_assert(1 + significantDigits + 1 + 4 == widestCountText);

// Digits d1..dk (no trailing zeros) worth d1..dk x 10^exponent, rounded to seven significant
// digits half up on the decimal digits.
struct RoundedDigits {
  std::string digits;
  int exponent = 0;
};

RoundedDigits roundDecimal(std::string digits, int exponent) {
  if (static_cast<int>(digits.size()) > significantDigits) {
    const bool roundUp = digits[significantDigits] >= '5';
    exponent += static_cast<int>(digits.size()) - significantDigits;
    digits.resize(significantDigits);
    if (roundUp) {
      int position = significantDigits - 1;
      while (position >= 0 && digits[position] == '9') digits[position--] = '0';
      if (position < 0) {
        // 9999999.5 and the like carry into a new leading digit.
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++exponent;
      } else {
        ++digits[position];
      }
    }
  }
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  return {digits, exponent};
}

std::string twoDigitExponent(int exponent) {
  std::string text = exponent < 0 ? "-" : "+";
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) text += '0';
  return text + std::to_string(magnitude);
}

// d1[.d2..dk]E+xx for a rounded value whose leading digit stands at 10^leading.
std::string exponentForm(const std::string& digits, int leading) {
  std::string text(1, digits[0]);
  if (digits.size() > 1) {
    text += '.';
    text.append(digits, 1);
  }
  text += 'E';
  text += twoDigitExponent(leading);
  return text;
}

std::string magnitudeText(Single magnitude) {
  if (magnitude == std::floor(magnitude)) {
    // A whole Single is exact in %.0f, and its decimal digits are rounded here, half up.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", static_cast<double>(magnitude));
    const RoundedDigits rounded = roundDecimal(buffer, 0);
    const int k = static_cast<int>(rounded.digits.size());
    if (k + rounded.exponent <= significantDigits)
      return rounded.digits + std::string(rounded.exponent, '0');
    return exponentForm(rounded.digits, k - 1 + rounded.exponent);
  }
  // Fractions are never shown by this program; they get seven significant digits too.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", significantDigits - 1,
                static_cast<double>(magnitude));
  std::string mantissa = std::string(buffer, 1) + std::string(buffer + 2, significantDigits - 1);
  const int leading = std::atoi(std::strchr(buffer, 'e') + 1);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  const int k = static_cast<int>(mantissa.size());
  if (leading >= 0) {
    if (leading >= significantDigits) return exponentForm(mantissa, leading);
    std::string text = mantissa;
    if (k <= leading + 1) return text + std::string(leading + 1 - k, '0');
    text.insert(text.begin() + leading + 1, '.');
    return text;
  }
  const int leadingZeros = -leading - 1;
  if (leadingZeros + k > significantDigits) return exponentForm(mantissa, leading);
  std::string text = ".";
  text.append(static_cast<std::size_t>(leadingZeros), '0');
  text += mantissa;
  return text;
}

// The decimal digits of value, in order; returns how many. The counts and mantissas written
// here are below 10,000,000: the bound keeps any other value's digits inside the array too.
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

bool formCountText(CountText& text, std::uint32_t count) {
  count = std::min(count, countLimit);
  const std::uint8_t before = text.length;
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
  text.count = count;
  text.length = static_cast<std::uint8_t>(out - text.bytes);
  return text.length != before;
}

std::string numberText(Single value) {
  // Every value the counting loop shows.
  if (const std::optional<std::uint32_t> count = wholeCount(value)) {
    CountText text;
    formCountText(text, *count);
    return std::string(text.view());
  }
  if (std::isnan(value)) return " NaN";
  std::string text = std::signbit(value) && value != 0 ? "-" : " ";
  text += std::isinf(value) ? "Inf" : magnitudeText(std::fabs(value));
  return text;
}

void printNumber(Single value) {
  printLine(numberText(value) + " ");
}

Real toReal(std::int16_t value) {
  return value;
}

std::int16_t roundToInteger(Real value) {
  if (std::isnan(value)) return 0;
  constexpr Real lowest = std::numeric_limits<std::int16_t>::min();
  constexpr Real highest = std::numeric_limits<std::int16_t>::max();
  if (value <= lowest) return std::numeric_limits<std::int16_t>::min();
  if (value >= highest) return std::numeric_limits<std::int16_t>::max();
  // Independent of the floating-point rounding mode.
  Real whole = std::floor(value);
  const Real fraction = value - whole;
  if (fraction > 0.5 || (fraction == 0.5 && static_cast<int>(whole) % 2 != 0)) whole += 1;
  return static_cast<std::int16_t>(whole);
}

Real intPart(Real value) {
  return std::floor(value);
}

Comparison compareReals(Real value, Real reference) {
  if (value < reference) return Comparison::less;
  if (value > reference) return Comparison::greater;
  return Comparison::equal;
}

}  // namespace paginum
