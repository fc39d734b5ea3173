#include "services/screen/number_display.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "services/screen/text_screen.h"

namespace paginum {

namespace {

constexpr int significantDigits = 7;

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
  if (digits.size() > 1) text.append(1, '.').append(digits, 1);
  return text + "E" + twoDigitExponent(leading);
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
    text.insert(text.begin() + (leading + 1), '.');
    return text;
  }
  const int leadingZeros = -leading - 1;
  if (leadingZeros + k > significantDigits) return exponentForm(mantissa, leading);
  return std::string(1, '.').append(leadingZeros, '0').append(mantissa);
}

}  // namespace

std::string numberText(Single value) {
  // The counting loop's common case: a plain whole number below 10,000,000.
  if (value >= 0 && value < 10000000.0f && value == std::floor(value)) {
    char buffer[9] = {' '};
    const auto end = std::to_chars(buffer + 1, buffer + sizeof buffer, static_cast<long>(value));
    return std::string(buffer, end.ptr);
  }
  if (std::isnan(value)) return " NaN";
  const std::string sign = std::signbit(value) && value != 0 ? "-" : " ";
  if (std::isinf(value)) return sign + "Inf";
  return sign + magnitudeText(std::fabs(value));
}

void printNumber(Single value) {
  printText(numberText(value) + " ", true);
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
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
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
