#pragma once

#include <array>
#include <cstdint>

#include "app/call_sites.h"
#include "services/runtime/numbers.h"
#include "services/screen/text_screen.h"

namespace paginum {

// What a slot shows of the tally.
enum class SlotValue : std::uint8_t { lines, emptyLines, pageCount };

// Where a pass sets the colours of a slot: not at all (the slot before's stay), before the
// slot's locate, or between its locate and its print.
enum class ColourStep : std::uint8_t { none, beforeLocate, afterLocate };

struct TallySlot {
  SlotValue value = SlotValue::lines;
  Single divisor = 0;  // the page length of a page count
  int row = 0;
  int column = 0;
  ScreenColour colour = ScreenColour::white;  // on black
  ColourStep colourStep = ColourStep::none;
  CallSite colourSite = {};
  CallSite locateSite = {};
  CallSite printSite = {};
};

// The 34 numbers of a pass, in the order a pass prints them: the line count, the empty-line
// count, then the 32 page counts in page table order. The single pass, the formed batch and
// the stream image all draw from this one description.
inline constexpr int lineSlot = 0;
inline constexpr int emptySlot = 1;
inline constexpr int firstPageSlot = 2;
inline constexpr int tallySlotCount = 34;
using TallySlots = std::array<TallySlot, tallySlotCount>;
extern const TallySlots tallySlots;

// The number that a pass shows for the tally in the slot.
Single slotValue(const TallySlot& slot, const LineTally& tally);

// One pass: rewrites all 34 numbers of the measuring screen from the tally.
void showTally(const LineTally& tally);

// What showTally leaves after each of the passes from the tally `before` (not counted in)
// up to `after` in turn, formed at once: the same cells, cursor and colours. The passes are
// lines before + 1 .. after, up to the counters' limit; emptyBeforePrinted tells whether the
// empty count of `before` stands in its slot already or was printed by the first pass. Both
// tallies hold whole counts.
void showPasses(const LineTally& before, const LineTally& after, bool emptyBeforePrinted);

}  // namespace paginum
