#include "app/stream_tally.h"

#include <algorithm>
#include <bit>

#include "app/call_sites.h"
#include "app/pass_image.h"
#include "app/stream_forming.h"
#include "app/tally_display.h"
#include "services/screen/redirected_output.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

// The image of the passes the counting thread forms itself; each forming thread has its own.
PassImage streamImage;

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
  return inStreamMode() && streamColumn() == 1 && s.takenOver && shape.lastRow <= s.height &&
         shape.lastColumn <= s.width;
}

// The display state that a pass's last colour change, locate and print leave.
void endPass() {
  const PassShape& shape = passShape();
  enterCall(shape.lastColoured->colourSite);
  setColour(shape.lastColoured->colour, ScreenColour::black);
  const TallySlot& last = tallySlots.back();
  enterCall(last.locateSite);
  locate(last.row, last.column);
  enterCall(last.printSite);
}

}  // namespace

PassWriter::PassWriter(LineTally& counted, StreamForming* formingThreads)
    : tally(counted), forming(formingThreads), plain(passIsPlain()) {}

void writePasses(void* context, std::uint64_t emptyLines, unsigned count) {
  PassWriter& passes = *static_cast<PassWriter*>(context);
  LineTally& tally = passes.tally;
  if (!passes.plain) {
    for (unsigned k = 0; k < count; ++k) {
      countLine(tally, (emptyLines >> k) & 1);
      showTally(tally);
    }
    return;
  }
  if (count == 0) return;
  const std::uint32_t lines = wholeCount(tally.lines), empty = wholeCount(tally.emptyLines);
  if (passes.forming) {
    addStreamLines(*passes.forming, lines, empty, emptyLines, count);
    const std::uint64_t counted =
        count < 64 ? emptyLines & ((std::uint64_t{1} << count) - 1) : emptyLines;
    addLines(tally, count, static_cast<std::uint64_t>(std::popcount(counted)));
  } else {
    if (!streamImage.formed || streamImage.lines != lines || streamImage.emptyLines != empty)
      formImage(streamImage, lines, empty);
    // The passes are formed in the stream's buffer itself.
    static_assert(64 * sizeof PassImage::bytes <= streamBufferSize);
    char* const room = streamRoom(count * sizeof PassImage::bytes);
    char* const end = formPasses(streamImage, emptyLines, count, room);
    commitStream(static_cast<std::size_t>(end - room));
    tally = LineTally{static_cast<Single>(streamImage.lines),
                      static_cast<Single>(streamImage.emptyLines)};
  }
  endPass();
}

}  // namespace paginum
