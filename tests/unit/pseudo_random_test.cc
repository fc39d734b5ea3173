/*
 * Pins the generator to exact seeds and to the values drawn from them, each the new seed over
 * 2^24: 0xB49EC3 gives 0.7055475. The seed is a global that outlives a test, so each test sets it
 * first.
 */
#include "services/runtime/pseudo_random.h"

#include <gtest/gtest.h>

namespace paginum {
namespace {

TEST(PseudoRandom, FirstStepsFromTheInitialSeed) {
  seed = 0x050000;
  const std::uint32_t expected[] = {0xB49EC3, 0x888E7A, 0x945B55};
  const float results[] = {0.7055475f, 0.5334240f, 0.5795186f};
  for (int step = 0; step < 3; ++step) {
    float value = nextRandom();
    EXPECT_EQ(seed, expected[step]) << "step " << step;
    EXPECT_NEAR(value, results[step], 5e-7) << "step " << step;
  }
}

TEST(PseudoRandom, ReseedWithFifteenBeforeEveryStep) {
  seed = 0x050000;
  const std::uint32_t expected[] = {0x3B14C3, 0x25DE7A, 0xED7B55, 0x52A7C4, 0x232277};
  const float results[] = {0.2307855f, 0.1479260f, 0.9276631f, 0.3228724f, 0.1372446f};
  for (int step = 0; step < 5; ++step) {
    reseed(15.0);
    // Only the upper 16 bits are fixed by reseed; the low byte runs on, as C3, 7A, 55 here and in
    // the test above.
    EXPECT_EQ(seed & 0xFFFF00, 0x402E00u) << "step " << step;
    float value = nextRandom();
    EXPECT_EQ(seed, expected[step]) << "step " << step;
    EXPECT_NEAR(value, results[step], 5e-7) << "step " << step;
  }
}

// With the upper bits reset before each step only the low byte can differ, so no cycle can be
// longer than 256; the loop shows that it is not shorter.
TEST(PseudoRandom, ReseededSequenceRepeatsEvery256Steps) {
  seed = 0x050000;
  reseed(15.0);
  nextRandom();
  const std::uint32_t first = seed;
  for (int step = 1; step < 256; ++step) {
    reseed(15.0);
    nextRandom();
    EXPECT_NE(seed, first) << "step " << step;
  }
  reseed(15.0);
  nextRandom();
  EXPECT_EQ(seed, first);
}

}  // namespace
}  // namespace paginum
