#include "services/screen/number_display.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/unit/measuring_screen_fixture.h"

namespace paginum {
namespace {

TEST(NumberDisplay, TextOfEveryShownValue) {
  const struct {
    Single value;
    const char* text;
  } cases[] = {
      {0, " 0"},
      {1, " 1"},
      {2, " 2"},
      {50, " 50"},
      {81, " 81"},
      {65536, " 65536"},
      {335545, " 335545"},
      {1000000, " 1000000"},
      {9999999, " 9999999"},
      {10000000, " 1E+07"},
      {10000004, " 1E+07"},
      {10000005, " 1.000001E+07"},
      {10000025, " 1.000003E+07"},
      {10000994, " 1.000099E+07"},
      {10000995, " 1.0001E+07"},
      {12000000, " 1.2E+07"},
      {16777215, " 1.677722E+07"},
      {16777216, " 1.677722E+07"},
      // Beyond the counters' range the same rule holds; a carry makes a new leading digit.
      {99999992, " 9.999999E+07"},
      {9999999552.0f, " 1E+10"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << "value " << c.value;
}

// A text kept in place and counted on by one must read as numberText at every step: across
// the digit carries, into the exponent form, over the mantissa's rounding, up to the limit.
TEST(NumberDisplay, CountTextCountedOnMatchesNumberText) {
  const struct {
    std::uint32_t from, to;
  } runs[] = {{0, 120},
              {99990, 100010},
              {999990, 1000010},
              {9999980, 10000120},
              {10009980, 10010020},
              {16777100, 16777216}};
  for (const auto& run : runs) {
    CountText text;
    setCountText(text, run.from);
    for (std::uint32_t count = run.from; count <= run.to; ++count) {
      if (count > run.from) setCountText(text, count);
      ASSERT_EQ(text.view(), numberText(static_cast<Single>(count))) << count;
    }
  }
  // Past the limit the text stays that of the limit, inside its bytes.
  CountText text;
  setCountText(text, 0xFFFFFFFF);
  EXPECT_EQ(text.view(), " 1.677722E+07");
}

TEST(NumberDisplay, ValuesNeverShownKeepTheSignPosition) {
  EXPECT_EQ(numberText(-3), "-3");
  EXPECT_EQ(numberText(0.5f), " .5");
  EXPECT_EQ(numberText(2.25f), " 2.25");
  EXPECT_EQ(numberText(1e-9f), " 1E-09");
  EXPECT_EQ(numberText(1e30f), " 1E+30");
}

TEST(NumberDisplay, PrintNumberWritesOnlyItsCellsThenEndsTheLine) {
  startMeasuringScreen();
  locate(6, 20);
  printNumber(9999999);
  EXPECT_EQ(textScreen.cursorRow, 7);
  EXPECT_EQ(textScreen.cursorColumn, 1);
  locate(6, 20);
  printNumber(10000000);
  // The last two cells of the longer text stay.
  EXPECT_EQ(cellText(6, 20, 28), " 1E+07 9 ");
  locate(6, 57);
  printNumber(16777216);
  EXPECT_EQ(cellText(6, 57, 70), " 1.677722E+07 ");
  locate(12, 72);
  printNumber(335545);
  EXPECT_EQ(cellText(12, 72, 80), " 335545  ");
  EXPECT_EQ(textScreen.cursorRow, 13);
}

TEST(NumberDisplay, RoundToIntegerTiesGoToEven) {
  const struct {
    Real value;
    int expected;
  } cases[] = {{5.5, 6},  {6.5, 6},   {7.5, 8},   {79, 79},     {1, 1},
               {5.49, 5}, {-2.5, -2}, {-3.5, -4}, {1e9, 32767}, {-1e9, -32768}};
  for (const auto& c : cases) EXPECT_EQ(roundToInteger(c.value), c.expected) << c.value;
}

TEST(NumberDisplay, IntPartAndExactComparison) {
  EXPECT_EQ(intPart(14.9999), 14);
  EXPECT_EQ(intPart(-0.5), -1);
  EXPECT_EQ(intPart(49.0 / 50.0), 0);
  EXPECT_EQ(compareReals(79, 79), Comparison::equal);
  EXPECT_EQ(compareReals(80, 79), Comparison::greater);
  EXPECT_EQ(compareReals(79, 79.0000001), Comparison::less);
  EXPECT_EQ(toReal(-32768), -32768.0);
}

}  // namespace
}  // namespace paginum
