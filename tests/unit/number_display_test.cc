#include "services/screen/number_display.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/unit/measuring_screen_fixture.h"

namespace paginum {
namespace {

TEST(NumberDisplay, TextOfEveryShownCount) {
  const struct {
    std::uint32_t count;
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
      // Past the limit the text stays that of the limit.
      {16777217, " 1.677722E+07"},
      {0xFFFFFFFF, " 1.677722E+07"},
  };
  for (const auto& c : cases) EXPECT_EQ(countText(c.count).view(), c.text) << c.count;
}

// A text counted on in place must read as the count's own text at every step, across the digit
// carries, into the exponent form, over the mantissa's rounding and up to the limit; where it
// cannot be, the text's length changes and the bytes are left as they were.
TEST(NumberDisplay, CountingOnInPlaceKeepsTheText) {
  const struct {
    std::uint32_t from, to;
  } runs[] = {{0, 120},
              {99990, 100010},
              {999990, 1000010},
              {9999980, 10000120},
              {10009980, 10010020},
              {16777100, 16777216}};
  for (const auto& run : runs) {
    CountText text = countText(run.from);
    for (std::uint32_t count = run.from + 1; count <= run.to; ++count) {
      const CountText wanted = countText(count);
      const CountText before = text;
      if (countOnInPlace(text.bytes, text.length, count)) {
        ASSERT_EQ(text.view(), wanted.view()) << count;
      } else {
        ASSERT_NE(wanted.length, text.length) << count;
        ASSERT_EQ(text.view(), before.view()) << count;
        text = wanted;
      }
    }
  }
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

TEST(Numbers, RoundToIntegerTiesGoToEven) {
  const struct {
    Real value;
    int expected;
  } cases[] = {{5.5, 6},  {6.5, 6},   {7.5, 8},   {79, 79},     {1, 1},
               {5.49, 5}, {-2.5, -2}, {-3.5, -4}, {1e9, 32767}, {-1e9, -32768}};
  for (const auto& c : cases) EXPECT_EQ(roundToInteger(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace paginum
