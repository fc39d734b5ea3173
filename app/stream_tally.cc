#include "app/stream_tally.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>

#include "app/call_sites.h"
#include "app/screen_layout.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

// The counters are exact whole Singles up to 2^24, where adding one no longer changes them.
constexpr std::uint32_t largestCount = 16777216;
constexpr std::uint32_t exponentFrom = 10000000;

constexpr int lineSlot = 0;
constexpr int emptySlot = 1;
constexpr int firstPageSlot = 2;
constexpr int slotCount = firstPageSlot + static_cast<int>(std::tuple_size_v<PageTable>);

// What printNumber adds after each number text in stream mode: its blank and the line end.
constexpr std::string_view slotEnd = " \r\n";
// " 1.677722E+07" is the widest number text.
constexpr std::size_t widestText = 13;
constexpr std::size_t slotRoom = widestText + slotEnd.size();

struct Slot {
  std::uint32_t value = 0;
  // The rounded seven-digit mantissa the text shows, in the exponent range.
  std::uint32_t mantissa = 0;
  std::uint8_t length = 0;
  char text[widestText] = {};
};

// Every slot's text and the bytes of one whole pass built from them. The image depends on the
// two counters only, so it stays right across passes written the straightforward way.
struct PassImage {
  bool formed = false;
  std::uint32_t lines = 0;
  std::uint32_t emptyLines = 0;
  std::array<std::uint32_t, slotCount - firstPageSlot> divisor{};
  // The line count at which each page count moves on next, and the earliest of them.
  std::array<std::uint32_t, slotCount - firstPageSlot> nextMultiple{};
  std::uint32_t nextPageChange = 0;
  std::array<Slot, slotCount> slots{};
  std::array<std::uint16_t, slotCount> offset{};
  std::size_t size = 0;
  char bytes[slotCount * slotRoom] = {};
};

PassImage image;

// Writes the decimal digits of value, at most ten, and returns their end.
char* writeDigits(char* out, std::uint32_t value) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// numberText for the whole numbers 10,000,000 .. 16,777,216: seven significant digits rounded
// half up, trailing zeros dropped, always with exponent 07.
void formExponentText(Slot& slot) {
  char digits[10];  // room for any value; a mantissa has seven digits
  const int count = static_cast<int>(writeDigits(digits, slot.mantissa) - digits);
  int kept = count;
  while (kept > 1 && digits[kept - 1] == '0') --kept;
  char* out = slot.text;
  *out++ = ' ';
  *out++ = digits[0];
  if (kept > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<std::size_t>(kept - 1));
    out += kept - 1;
  }
  std::memcpy(out, "E+07", 4);
  out += 4;
  slot.length = static_cast<std::uint8_t>(out - slot.text);
}

// Gives the slot the text of value; returns whether the text's length changed.
bool setSlot(Slot& slot, std::uint32_t value) {
  const std::uint8_t before = slot.length;
  if (value >= exponentFrom) {
    const std::uint32_t mantissa = (value + 5) / 10;
    if (slot.value < exponentFrom || mantissa != slot.mantissa) {
      slot.mantissa = mantissa;
      formExponentText(slot);
    }
  } else if (value == slot.value + 1 && slot.length != 0) {
    // Counting on by one: carry through the trailing nines in place.
    int position = slot.length - 1;
    while (slot.text[position] == '9') slot.text[position--] = '0';
    if (position == 0) {
      slot.text[1] = '1';
      slot.text[slot.length++] = '0';
    } else {
      ++slot.text[position];
    }
  } else if (value != slot.value || slot.length == 0) {
    slot.text[0] = ' ';
    slot.length = static_cast<std::uint8_t>(writeDigits(slot.text + 1, value) - slot.text);
  }
  slot.value = value;
  return slot.length != before;
}

void layOutImage() {
  std::size_t at = 0;
  for (int k = 0; k < slotCount; ++k) {
    const Slot& slot = image.slots[k];
    image.offset[k] = static_cast<std::uint16_t>(at);
    std::memcpy(image.bytes + at, slot.text, slot.length);
    at += slot.length;
    std::memcpy(image.bytes + at, slotEnd.data(), slotEnd.size());
    at += slotEnd.size();
  }
  image.size = at;
}

// A slot text is 2 to 13 bytes: two overlapping fixed-size copies beat a general memcpy here.
void copySlot(int k) {
  const Slot& slot = image.slots[k];
  char* into = image.bytes + image.offset[k];
  const std::size_t length = slot.length;
  if (length >= 8) {
    std::memcpy(into, slot.text, 8);
    std::memcpy(into + length - 8, slot.text + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(into, slot.text, 4);
    std::memcpy(into + length - 4, slot.text + length - 4, 4);
  } else {
    std::memcpy(into, slot.text, 2);
    into[length - 1] = slot.text[length - 1];
  }
}

void formImage(std::uint32_t lines, std::uint32_t emptyLines) {
  image = PassImage{};
  setSlot(image.slots[lineSlot], lines);
  setSlot(image.slots[emptySlot], emptyLines);
  for (std::size_t k = 0; k < image.divisor.size(); ++k) {
    const auto divisor = static_cast<std::uint32_t>(pageTable[k].divisor);
    image.divisor[k] = divisor;
    image.nextMultiple[k] = (lines / divisor + 1) * divisor;
    setSlot(image.slots[firstPageSlot + k], lines / divisor + 1);
  }
  image.nextPageChange = *std::min_element(image.nextMultiple.begin(), image.nextMultiple.end());
  image.lines = lines;
  image.emptyLines = emptyLines;
  image.formed = true;
  layOutImage();
}

// One more line: only the page counts whose length divides the new count move on.
bool countOnByOne(std::uint32_t lines) {
  bool relaid = setSlot(image.slots[lineSlot], lines);
  if (!relaid) copySlot(lineSlot);
  image.lines = lines;
  if (lines != image.nextPageChange) return relaid;
  std::uint32_t nextChange = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t k = 0; k < image.nextMultiple.size(); ++k) {
    if (image.nextMultiple[k] == lines) {
      image.nextMultiple[k] += image.divisor[k];
      Slot& slot = image.slots[firstPageSlot + k];
      if (setSlot(slot, slot.value + 1)) {
        relaid = true;
      } else if (!relaid) {
        copySlot(firstPageSlot + static_cast<int>(k));
      }
    }
    nextChange = std::min(nextChange, image.nextMultiple[k]);
  }
  image.nextPageChange = nextChange;
  return relaid;
}

// The counter as a whole number, or false for a value this program never counts to.
bool wholeCount(Single value, std::uint32_t& count) {
  if (!(value >= 0 && value <= static_cast<Single>(largestCount))) return false;
  if (value != std::floor(value)) return false;
  count = static_cast<std::uint32_t>(value);
  return true;
}

struct LayoutExtent {
  int lastRow = countRow;
  int lastColumn = emptyCountColumn;
};

LayoutExtent measureLayout() {
  LayoutExtent extent;
  for (const PageEntry& entry : pageTable) {
    if (entry.row > extent.lastRow) extent.lastRow = entry.row;
    if (entry.countColumn > extent.lastColumn) extent.lastColumn = entry.countColumn;
  }
  return extent;
}

// The pass image holds only the printed bytes: every number must start in stream column 1 and
// every locate of the pass must be one that cannot fail.
bool passIsPlain() {
  static const LayoutExtent extent = measureLayout();
  const TextScreen& s = textScreen;
  return s.streamMode && s.streamColumn == 1 && s.takenOver && extent.lastRow <= s.height &&
         extent.lastColumn <= s.width;
}

}  // namespace

void streamTally(const LineTally& tally) {
  std::uint32_t lines = 0, emptyLines = 0;
  if (!passIsPlain() || !wholeCount(tally.lines, lines) ||
      !wholeCount(tally.emptyLines, emptyLines)) {
    showTally(tally);
    return;
  }
  if (!image.formed) {
    formImage(lines, emptyLines);
  } else if (lines != image.lines || emptyLines != image.emptyLines) {
    bool relaid = false;
    if (lines == image.lines + 1) {
      relaid = countOnByOne(lines);
    } else if (lines != image.lines) {
      formImage(lines, emptyLines);
    }
    if (emptyLines != image.emptyLines) {
      if (setSlot(image.slots[emptySlot], emptyLines)) {
        relaid = true;
      } else {
        copySlot(emptySlot);
      }
      image.emptyLines = emptyLines;
    }
    if (relaid) layOutImage();
  }
  appendStream(std::string_view(image.bytes, image.size));

  // The display state the 34 locates and colour changes leave behind.
  const PageEntry& last = pageTable.back();
  enterCall(CallSite::countSetPageColour);
  setColour(14, 0);
  enterCall(CallSite::countLocatePage);
  locate(last.row, last.countColumn);
  enterCall(CallSite::countPrintPage);
}

}  // namespace paginum
