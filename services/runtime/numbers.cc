/*
 * Settles NaN and both range ends first, so that the final cast always fits, then rounds up or
 * down from the floor.
 */
#include "services/runtime/numbers.h"

#include <limits>

namespace paginum {

std::int16_t roundToInteger(Real value) {
  if (std::isnan(value)) return 0;
  constexpr Real lowest = std::numeric_limits<std::int16_t>::min();
  constexpr Real highest = std::numeric_limits<std::int16_t>::max();
  if (value <= lowest) return std::numeric_limits<std::int16_t>::min();
  if (value >= highest) return std::numeric_limits<std::int16_t>::max();
  Real whole = std::floor(value);
  const Real fraction = value - whole;
  // A tie goes up only from an odd floor: 2.5 gives 2, -2.5 (floor -3) gives -2.
  if (fraction > 0.5 || (fraction == 0.5 && static_cast<int>(whole) % 2 != 0)) whole += 1;
  return static_cast<std::int16_t>(whole);
}

}  // namespace paginum
