/*
 * Turns line counts into the output bytes of one pass after another. A full pass is formatted once
 * from the two counters, and each later one is a copy of the pass before it with just the changed
 * number texts raised. The image carries the last pass, its counts and the schedule of page
 * changes from one call to the next, so formPasses needs an image already formed. formPassesAfter
 * forms it first, from counts alone, so nothing the image held before matters.
 */
#include "app/pass_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace paginum {

void formImage(PassImage& image, std::uint32_t lines, std::uint32_t emptyLines) {
  image = PassImage{};
  const LineTally tally{static_cast<Single>(lines), static_cast<Single>(emptyLines)};
  std::size_t at = 0;
  for (int k = 0; k < tallySlotCount; ++k) {
    const CountText text = countText(wholeCount(slotValue(tallySlots[k], tally)));
    image.offset[k] = static_cast<std::uint16_t>(at);
    image.length[k] = text.length;
    std::memcpy(image.bytes + at, text.bytes, text.length);
    at += text.length;
    std::memcpy(image.bytes + at, slotEnd.data(), slotEnd.size());
    at += slotEnd.size();
  }
  image.size = at;
  for (int k = 0; k < pageSlotCount; ++k) {
    const auto divisor = static_cast<std::uint32_t>(tallySlots[firstPageSlot + k].divisor);
    image.divisor[k] = divisor;
    // After 120 lines, length 50 next changes at (120 / 50 + 1) * 50 = 150, so its bit goes into
    // entry 150 % 128 = 22.
    const std::uint32_t nextMultiple = (lines / divisor + 1) * divisor;
    image.pagesDue[nextMultiple % pageChangeSlots] |= std::uint32_t{1} << k;
  }
  image.lines = lines;
  image.emptyLines = emptyLines;
  image.formed = true;
}

// Each pass is formed from the one before it: the writes then never wait for their own loads.
char* formPasses(PassImage& image, std::uint64_t emptyLines, unsigned count, char* out) {
  const char* before = image.bytes;
  std::uint32_t lines = image.lines, empty = image.emptyLines;
  for (unsigned k = 0; k < count; ++k) {
    // Whole counts stop at the limit just as the Single counters do.
    const std::uint32_t nextLines = std::min(lines + 1, countLimit);
    const std::uint32_t nextEmpty =
        ((emptyLines >> k) & 1) ? std::min(empty + 1, countLimit) : empty;
    std::memcpy(out, before, image.size);
    bool inPlace = true;
    if (nextLines != lines) {
      inPlace = countOnInPlace(out + image.offset[lineSlot], image.length[lineSlot], nextLines);
      std::uint32_t& due = image.pagesDue[nextLines % pageChangeSlots];
      for (std::uint32_t pages = std::exchange(due, 0); pages; pages &= pages - 1) {
        const int page = std::countr_zero(pages);
        const std::uint32_t divisor = image.divisor[page];
        image.pagesDue[(nextLines + divisor) % pageChangeSlots] |= std::uint32_t{1} << page;
        const int slot = firstPageSlot + page;
        inPlace = inPlace && countOnInPlace(out + image.offset[slot], image.length[slot],
                                            nextLines / divisor + 1);
      }
    }
    if (nextEmpty != empty)
      inPlace = inPlace &&
                countOnInPlace(out + image.offset[emptySlot], image.length[emptySlot], nextEmpty);
    lines = nextLines;
    empty = nextEmpty;
    // A rebuild from the new counts sets texts, offsets and schedule together, so it also covers
    // updates skipped after the first failure. The whole pass at out is overwritten, and out has
    // not moved yet.
    if (!inPlace) {
      formImage(image, lines, empty);
      std::memcpy(out, image.bytes, image.size);
    }
    before = out;
    out += image.size;
  }
  // With a count of zero, before still points at the image itself, and memcpy must not be given
  // overlapping ranges.
  if (before != image.bytes) std::memcpy(image.bytes, before, image.size);
  image.lines = lines;
  image.emptyLines = empty;
  return out;
}

char* formPassesAfter(PassImage& image, std::uint64_t lines, std::uint64_t emptyLines,
                      const std::uint64_t* empty, std::size_t count, char* out) {
  // Whole counts stop at the limit just as the Single counters do.
  formImage(image, static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, countLimit)),
            static_cast<std::uint32_t>(std::min<std::uint64_t>(emptyLines, countLimit)));
  // A count of 150 is formed as 64, 64 and 22 lines, one word of empty bits each.
  for (std::size_t done = 0; done < count; done += 64)
    out = formPasses(image, empty[done / 64],
                     static_cast<unsigned>(std::min<std::size_t>(count - done, 64)), out);
  return out;
}

}  // namespace paginum
