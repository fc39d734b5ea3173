#pragma once

#include <cstdint>
#include <string>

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

Real toReal(std::int16_t value);
std::int16_t roundToInteger(Real value);  // nearest, ties to even
Real intPart(Real value);                 // toward minus infinity
Comparison compareReals(Real value, Real reference);

}  // namespace paginum
