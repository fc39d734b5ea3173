/*
 * Steps a linear congruential generator modulo 2^24; reseed and nextRandom share its one state.
 */
#include "services/runtime/pseudo_random.h"

#include <bit>

namespace paginum {

std::uint32_t seed = 0x050000;

void reseed(double value) {
  const auto pattern = std::bit_cast<std::uint64_t>(value);
  const auto upperMixed = static_cast<std::uint32_t>(((pattern >> 32) ^ (pattern >> 48)) & 0xFFFF);
  // The low byte survives, so the result also depends on the earlier state.
  seed = (upperMixed << 8) | (seed & 0xFF);
}

float nextRandom() {
  seed = (seed * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFF;
  return static_cast<float>(seed) / 16777216.0f;
}

}  // namespace paginum
