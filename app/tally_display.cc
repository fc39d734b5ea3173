#include "app/tally_display.h"

#include <algorithm>
#include <cstddef>

#include "app/screen_layout.h"
#include "services/screen/number_display.h"

namespace paginum {

namespace {

constexpr TallySlots makeTallySlots() {
  using enum ScreenColour;
  TallySlots slots{};
  slots[lineSlot] = {.value = SlotValue::lines,
                     .row = countRow,
                     .column = lineCountColumn,
                     .colour = white,
                     .colourStep = ColourStep::afterLocate,
                     .colourSite = CallSite::countSetColour,
                     .locateSite = CallSite::countLocate,
                     .printSite = CallSite::countPrintNumber};
  // Still in the line count's colour.
  slots[emptySlot] = {.value = SlotValue::emptyLines,
                      .row = countRow,
                      .column = emptyCountColumn,
                      .colour = white,
                      .colourStep = ColourStep::none,
                      .colourSite = CallSite::countSetColour,
                      .locateSite = CallSite::countLocateEmpty,
                      .printSite = CallSite::countPrintEmpty};
  // The page colour is set once, before the first page count; the 32 share their call sites.
  for (std::size_t k = 0; k < pageTable.size(); ++k) {
    const PageEntry& entry = pageTable[k];
    slots[firstPageSlot + k] = {.value = SlotValue::pageCount,
                                .divisor = entry.divisor,
                                .row = entry.row,
                                .column = entry.countColumn,
                                .colour = yellow,
                                .colourStep = k == 0 ? ColourStep::beforeLocate : ColourStep::none,
                                .colourSite = CallSite::countSetPageColour,
                                .locateSite = CallSite::countLocatePage,
                                .printSite = CallSite::countPrintPage};
  }
  return slots;
}

constexpr Single lastCount = static_cast<Single>(countLimit);

void setSlotColour(const TallySlot& slot) {
  enterCall(slot.colourSite);
  setColour(slot.colour, ScreenColour::black);
}

std::size_t printedWidth(Single counter) {
  return countText(wholeCount(counter)).length + std::size_t{1};
}

void printInSlot(const TallySlot& slot, Single value) {
  enterCall(slot.locateSite);
  locate(slot.row, slot.column);
  enterCall(slot.printSite);
  printNumber(value);
}

// Prints, in the slot, the values among first..last whose texts are still visible after all
// of them have been printed there in turn: each text covers the cells of every older text
// that is not longer, so only a text longer than all newer ones leaves cells of its own.
void printSlotOverlay(const TallySlot& slot, Single first, Single last) {
  Single visible[widestPrintedCount];
  std::size_t count = 0;
  visible[count++] = last;
  // Plain texts grow with the value: below the exponent form the newest covers the rest.
  constexpr auto exponentFrom = static_cast<Single>(firstExponentCount);
  if (last >= exponentFrom && last > first) {
    std::size_t covered = printedWidth(last);
    for (Single value = last - 1; covered < widestPrintedCount; --value) {
      const std::size_t width = printedWidth(value);
      if (width > covered) {
        visible[count++] = value;
        covered = width;
      }
      if (value < exponentFrom || value <= first) break;
    }
  }
  while (count > 0) printInSlot(slot, visible[--count]);
}

}  // namespace

constexpr TallySlots tallySlots = makeTallySlots();

Single slotValue(const TallySlot& slot, const LineTally& tally) {
  switch (slot.value) {
    case SlotValue::lines:
      return tally.lines;
    case SlotValue::emptyLines:
      return tally.emptyLines;
    case SlotValue::pageCount:
      return pageCount(tally.lines, slot.divisor);
  }
  return 0;
}

void showTally(const LineTally& tally) {
  for (const TallySlot& slot : tallySlots) {
    if (slot.colourStep == ColourStep::beforeLocate) setSlotColour(slot);
    enterCall(slot.locateSite);
    locate(slot.row, slot.column);
    if (slot.colourStep == ColourStep::afterLocate) setSlotColour(slot);
    enterCall(slot.printSite);
    printNumber(slotValue(slot, tally));
  }
}

void showPasses(const LineTally& before, const LineTally& after, bool emptyBeforePrinted) {
  // What the first of the passes prints. The empty count may stand still for a while, but
  // every pass prints it.
  LineTally first = {std::min(before.lines + 1, lastCount), before.emptyLines};
  if (after.emptyLines > before.emptyLines && !emptyBeforePrinted)
    first.emptyLines = before.emptyLines + 1;
  for (const TallySlot& slot : tallySlots) {
    if (slot.colourStep != ColourStep::none) setSlotColour(slot);
    printSlotOverlay(slot, slotValue(slot, first), slotValue(slot, after));
  }
}

}  // namespace paginum
