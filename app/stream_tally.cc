#include "app/stream_tally.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "app/call_sites.h"
#include "app/held_lines.h"
#include "app/tally_display.h"
#include "services/runtime/limits.h"
#include "services/screen/number_display.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

constexpr int pageSlotCount = tallySlotCount - firstPageSlot;

// What printNumber adds after each number text in stream mode: its blank and the line end.
constexpr std::string_view slotEnd = " \r\n";
constexpr std::size_t slotRoom = widestCountText + slotEnd.size();

// Every slot's text and the bytes of one whole pass built from them. The image depends on the
// two counters only, so it stays right across passes written the straightforward way.
struct PassImage {
  bool formed = false;
  std::uint32_t lines = 0;
  std::uint32_t emptyLines = 0;
  std::array<std::uint32_t, pageSlotCount> divisor{};
  // The line count at which each page count moves on next, and the earliest of them.
  std::array<std::uint32_t, pageSlotCount> nextMultiple{};
  std::uint32_t nextPageChange = 0;
  std::array<CountText, tallySlotCount> slots{};
  std::array<std::uint16_t, tallySlotCount> offset{};
  std::size_t size = 0;
  char bytes[tallySlotCount * slotRoom] = {};
};

PassImage image;

void layOutImage() {
  std::size_t at = 0;
  for (int k = 0; k < tallySlotCount; ++k) {
    const CountText& slot = image.slots[k];
    image.offset[k] = static_cast<std::uint16_t>(at);
    std::memcpy(image.bytes + at, slot.bytes, slot.length);
    at += slot.length;
    std::memcpy(image.bytes + at, slotEnd.data(), slotEnd.size());
    at += slotEnd.size();
  }
  image.size = at;
}

// A slot text is 2 to 13 bytes: two overlapping fixed-size copies beat a general memcpy here.
void copySlot(int k) {
  const CountText& slot = image.slots[k];
  char* into = image.bytes + image.offset[k];
  const std::size_t length = slot.length;
  if (length >= 8) {
    std::memcpy(into, slot.bytes, 8);
    std::memcpy(into + length - 8, slot.bytes + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(into, slot.bytes, 4);
    std::memcpy(into + length - 4, slot.bytes + length - 4, 4);
  } else {
    std::memcpy(into, slot.bytes, 2);
    into[length - 1] = slot.bytes[length - 1];
  }
}

void formImage(const LineTally& tally, std::uint32_t lines, std::uint32_t emptyLines) {
  image = PassImage{};
  for (int k = 0; k < tallySlotCount; ++k)
    setCountText(image.slots[k], wholeCount(slotValue(tallySlots[k], tally)).value_or(0));
  for (int k = 0; k < pageSlotCount; ++k) {
    const auto divisor = static_cast<std::uint32_t>(tallySlots[firstPageSlot + k].divisor);
    image.divisor[k] = divisor;
    image.nextMultiple[k] = (lines / divisor + 1) * divisor;
  }
  image.nextPageChange = *std::min_element(image.nextMultiple.begin(), image.nextMultiple.end());
  image.lines = lines;
  image.emptyLines = emptyLines;
  image.formed = true;
  layOutImage();
}

// One more line: only the page counts whose length divides the new count move on.
bool countOnByOne(std::uint32_t lines) {
  bool relaid = setCountText(image.slots[lineSlot], lines);
  if (!relaid) copySlot(lineSlot);
  image.lines = lines;
  if (lines != image.nextPageChange) return relaid;
  std::uint32_t nextChange = std::numeric_limits<std::uint32_t>::max();
  for (int k = 0; k < pageSlotCount; ++k) {
    if (image.nextMultiple[k] == lines) {
      image.nextMultiple[k] += image.divisor[k];
      CountText& slot = image.slots[firstPageSlot + k];
      if (setCountText(slot, slot.count + 1)) {
        relaid = true;
      } else if (!relaid) {
        copySlot(firstPageSlot + k);
      }
    }
    nextChange = std::min(nextChange, image.nextMultiple[k]);
  }
  image.nextPageChange = nextChange;
  return relaid;
}

// What the image needs of the pass's slots: how far they reach, and the display state their
// locates and colour changes leave behind.
struct PassShape {
  int lastRow = 0;
  int lastColumn = 0;
  const TallySlot* lastColoured = nullptr;
};

PassShape measurePass() {
  PassShape shape;
  for (const TallySlot& slot : tallySlots) {
    shape.lastRow = std::max(shape.lastRow, slot.row);
    shape.lastColumn = std::max(shape.lastColumn, slot.column);
    if (slot.colourStep != ColourStep::none) shape.lastColoured = &slot;
  }
  return shape;
}

const PassShape& passShape() {
  static const PassShape shape = measurePass();
  return shape;
}

// The pass image holds only the printed bytes: every number must start in stream column 1 and
// every locate of the pass must be one that cannot fail.
bool passIsPlain() {
  const PassShape& shape = passShape();
  const TextScreen& s = textScreen;
  return s.streamMode && s.streamColumn == 1 && s.takenOver && shape.lastRow <= s.height &&
         shape.lastColumn <= s.width;
}

// Redirected output still gets every pass, in order, one per line end of the scan.
void streamLineWord(void* tally, std::size_t, std::uint64_t lineEnds, std::uint64_t emptyLineEnds) {
  LineTally& counted = *static_cast<LineTally*>(tally);
  while (lineEnds) {
    const std::uint64_t end = lineEnds & (~lineEnds + 1);
    countLine(counted, (emptyLineEnds & end) != 0);
    streamTally(counted);
    lineEnds ^= end;
  }
}

}  // namespace

void streamTally(const LineTally& tally) {
  const std::optional<std::uint32_t> lines = wholeCount(tally.lines);
  const std::optional<std::uint32_t> emptyLines = wholeCount(tally.emptyLines);
  if (!passIsPlain() || !lines || !emptyLines) {
    showTally(tally);
    return;
  }
  if (!image.formed) {
    formImage(tally, *lines, *emptyLines);
  } else if (*lines != image.lines || *emptyLines != image.emptyLines) {
    bool relaid = false;
    if (*lines == image.lines + 1) {
      relaid = countOnByOne(*lines);
    } else if (*lines != image.lines) {
      formImage(tally, *lines, *emptyLines);
    }
    if (*emptyLines != image.emptyLines) {
      if (setCountText(image.slots[emptySlot], *emptyLines)) {
        relaid = true;
      } else {
        copySlot(emptySlot);
      }
      image.emptyLines = *emptyLines;
    }
    if (relaid) layOutImage();
  }
  appendStream(std::string_view(image.bytes, image.size));

  const PassShape& shape = passShape();
  enterCall(shape.lastColoured->colourSite);
  setColour(shape.lastColoured->colour, ScreenColour::black);
  const TallySlot& last = tallySlots.back();
  enterCall(last.locateSite);
  locate(last.row, last.column);
  enterCall(last.printSite);
}

void streamHeldLines(int fileNumber, LineTally& tally) {
  takeHeldLineWords(fileNumber, streamLineWord, &tally);
}

}  // namespace paginum
