#pragma once

#include <cstdint>

namespace paginum {

// 24-bit generator state; starts at 0x050000.
extern std::uint32_t seed;

// Mixes the upper two 16-bit words of value's binary64 pattern into bits 8..23 of the seed.
void reseed(double value);

// Steps the generator; a Single in [0, 1).
float nextRandom();

}  // namespace paginum
