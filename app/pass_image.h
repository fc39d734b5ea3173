#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/tally_display.h"
#include "services/screen/number_display.h"

// The bytes of the passes that redirected output gets, formed from an image of the last one:
// the counting thread has one image, and each forming thread one of its own.
namespace paginum {

inline constexpr int pageSlotCount = tallySlotCount - firstPageSlot;
inline constexpr std::uint32_t pageChangeSlots = 128;
static_assert(pageSlotCount <= 32, "a page count is one bit of a pagesDue entry");

// What printNumber adds after each number text in stream mode: its blank and the line end.
inline constexpr std::string_view slotEnd = " \r\n";
inline constexpr std::size_t slotRoom = widestCountText + slotEnd.size();

// The bytes of one whole pass, and where each slot's text stands in them. They depend on the
// two counters only. A pass of one more line is the one before with a few texts counted on in
// place: the line count, the empty count for an empty line, and the page counts whose length
// divides the new line count.
struct PassImage {
  bool formed = false;
  std::uint32_t lines = 0;
  std::uint32_t emptyLines = 0;
  std::array<std::uint32_t, pageSlotCount> divisor{};
  // The page counts that move on at each line count to come, by the count modulo 128: every
  // page length is below 128, so each page count's next step lies within the 128 counts ahead.
  std::array<std::uint32_t, pageChangeSlots> pagesDue{};
  std::array<std::uint16_t, tallySlotCount> offset{};
  std::array<std::uint8_t, tallySlotCount> length{};
  std::size_t size = 0;
  char bytes[tallySlotCount * slotRoom] = {};
};

// Forms the image of the pass after `lines` lines, `emptyLines` of them empty.
void formImage(PassImage& image, std::uint32_t lines, std::uint32_t emptyLines);

// Writes the passes of `count` more lines (at most 64) at `out`, line k empty when bit k of
// emptyLines is set. Returns the end of the bytes written; the image is left at the last pass.
char* formPasses(PassImage& image, std::uint64_t emptyLines, unsigned count, char* out);

// Writes at `out` the passes of `count` lines that follow `lines` lines, `emptyLines` of them
// empty; line k is empty when bit k % 64 of empty[k / 64] is set. Returns the end of the bytes.
char* formPassesAfter(PassImage& image, std::uint64_t lines, std::uint64_t emptyLines,
                      const std::uint64_t* empty, std::size_t count, char* out);

}  // namespace paginum
