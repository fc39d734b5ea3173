#pragma once

#include <cstdint>

// The bytes that the line rules of a file act on. The line reader, the bulk scanner's kernels
// and the unit summaries all read lines by these.
namespace paginum {

inline constexpr std::uint8_t carriageReturn = 0x0D;
inline constexpr std::uint8_t lineFeed = 0x0A;
inline constexpr std::uint8_t endMarkerByte = 0x1A;  // the data end at the first one

}  // namespace paginum
