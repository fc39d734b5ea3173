#include "services/screen/number_display.h"

#include <cmath>

#include "services/screen/text_screen.h"

namespace paginum {

// STUB: plain digits only until the full number form is written.
std::string numberText(Single value) {
  return " " + std::to_string(static_cast<long>(value));
}

void printNumber(Single value) { printText(numberText(value) + " ", true); }

Real toReal(std::int16_t value) { return value; }
std::int16_t roundToInteger(Real value) { return static_cast<std::int16_t>(std::nearbyint(value)); }
Real intPart(Real value) { return std::floor(value); }
Comparison compareReals(Real value, Real reference) {
  if (value < reference) return Comparison::less;
  if (value > reference) return Comparison::greater;
  return Comparison::equal;
}

}  // namespace paginum
