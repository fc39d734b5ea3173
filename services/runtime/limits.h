#pragma once

#include <cstddef>

// The line read's limit, used by the line rules, the scanner and the reading threads alike; the
// counters' own limit stands with them, in numbers.h.
namespace paginum {

// The longest line text the line read delivers; one stored byte more raises 5.
inline constexpr std::size_t longestLine = 32766;

}  // namespace paginum
