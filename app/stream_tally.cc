#include "app/stream_tally.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/call_sites.h"
#include "app/tally_display.h"
#include "services/runtime/limits.h"
#include "services/screen/number_display.h"
#include "services/screen/redirected_output.h"
#include "services/screen/stream_forming.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

constexpr int pageSlotCount = tallySlotCount - firstPageSlot;
constexpr std::uint32_t pageChangeSlots = 128;
static_assert(pageSlotCount <= 32, "a page count is one bit of a pagesDue entry");

// What printNumber adds after each number text in stream mode: its blank and the line end.
constexpr std::string_view slotEnd = " \r\n";
constexpr std::size_t slotRoom = widestCountText + slotEnd.size();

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

// The image of the passes the counting thread writes itself; each forming thread has its own.
PassImage streamImage;

void formImage(PassImage& image, std::uint32_t lines, std::uint32_t emptyLines) {
  image = PassImage{};
  const LineTally tally{static_cast<Single>(lines), static_cast<Single>(emptyLines)};
  std::size_t at = 0;
  for (int k = 0; k < tallySlotCount; ++k) {
    CountText text;
    setCountText(text, wholeCount(slotValue(tallySlots[k], tally)).value_or(0));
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
    const std::uint32_t nextMultiple = (lines / divisor + 1) * divisor;
    image.pagesDue[nextMultiple % pageChangeSlots] |= std::uint32_t{1} << k;
  }
  image.lines = lines;
  image.emptyLines = emptyLines;
  image.formed = true;
}

// Turns the text of count - 1 at `text` into that of count, in place; false when the text of
// count is longer, or of the other form, and the pass must be formed anew.
bool countOnInPlace(char* text, unsigned length, std::uint32_t count) {
  switch (stepCountText(text, length, count)) {
    case CountStep::done:
      return true;
    case CountStep::grows:
      return false;
    case CountStep::formAnew:
      break;
  }
  CountText counted;
  formCountText(counted, count);
  if (counted.length != length) return false;
  std::memcpy(text, counted.bytes, length);
  return true;
}

// Writes the passes of `count` more lines at `out`, line k empty when bit k of emptyLines is
// set, each formed from the one before it: the writes then never wait for their own loads.
// Returns the end of the bytes written; the image is left at the last pass.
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
    if (!inPlace) {
      formImage(image, lines, empty);
      std::memcpy(out, image.bytes, image.size);
    }
    before = out;
    out += image.size;
  }
  if (before != image.bytes) std::memcpy(image.bytes, before, image.size);
  image.lines = lines;
  image.emptyLines = empty;
  return out;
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

// Forms passes as streamPasses does, from an image of its own.
class ImageFormer final : public PassFormer {
 public:
  char* formPasses(std::uint64_t lines, std::uint64_t emptyLines, const std::uint64_t* empty,
                   std::size_t count, char* out) override {
    // Whole counts stop at the limit just as the Single counters do.
    formImage(image, static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, countLimit)),
              static_cast<std::uint32_t>(std::min<std::uint64_t>(emptyLines, countLimit)));
    for (std::size_t done = 0; done < count; done += 64)
      out =
          paginum::formPasses(image, empty[done / 64],
                              static_cast<unsigned>(std::min<std::size_t>(count - done, 64)), out);
    return out;
  }

 private:
  PassImage image;
};

}  // namespace

StreamFormingHandle startStreamFormingThreads(unsigned threads, std::size_t linesPerChunk) {
  StreamFormingSettings settings;
  settings.threads = threads;
  settings.passRoom = sizeof PassImage::bytes;
  settings.newFormer = [] { return std::unique_ptr<PassFormer>(std::make_unique<ImageFormer>()); };
  settings.linesPerChunk = linesPerChunk;
  return startStreamForming(settings);
}

void streamPassesFormedApart(StreamForming& forming, LineTally& tally, std::uint64_t emptyLines,
                             unsigned count) {
  const std::optional<std::uint32_t> lines = wholeCount(tally.lines);
  const std::optional<std::uint32_t> empty = wholeCount(tally.emptyLines);
  // The stream column is that of the bytes written so far: the passes still with the forming
  // threads would leave it at 1 all the same, as each ends its line.
  if (!passIsPlain() || !lines || !empty) {
    writeStreamLines(forming);
    streamPasses(tally, emptyLines, count);
    return;
  }
  if (count == 0) return;
  addStreamLines(forming, *lines, *empty, emptyLines, count);
  const std::uint64_t counted =
      count < 64 ? emptyLines & ((std::uint64_t{1} << count) - 1) : emptyLines;
  addLines(tally, count, static_cast<std::uint64_t>(std::popcount(counted)));
  endPass();
}

void streamTally(const LineTally& tally) {
  const std::optional<std::uint32_t> lines = wholeCount(tally.lines);
  const std::optional<std::uint32_t> emptyLines = wholeCount(tally.emptyLines);
  if (!passIsPlain() || !lines || !emptyLines) {
    showTally(tally);
    return;
  }
  char* const room = streamRoom(sizeof PassImage::bytes);
  char* end;
  // The pass of one more line, or of counters that stand still at the limit, follows from the
  // last; any other tally is formed anew.
  const bool nextLine = *lines == std::min(streamImage.lines + 1, countLimit) &&
                        (*emptyLines == streamImage.emptyLines ||
                         *emptyLines == std::min(streamImage.emptyLines + 1, countLimit));
  if (streamImage.formed && nextLine) {
    end = formPasses(streamImage, *emptyLines != streamImage.emptyLines, 1, room);
  } else {
    formImage(streamImage, *lines, *emptyLines);
    std::memcpy(room, streamImage.bytes, streamImage.size);
    end = room + streamImage.size;
  }
  commitStream(static_cast<std::size_t>(end - room));
  endPass();
}

void streamPasses(LineTally& tally, std::uint64_t emptyLines, unsigned count) {
  const std::optional<std::uint32_t> lines = wholeCount(tally.lines);
  const std::optional<std::uint32_t> empty = wholeCount(tally.emptyLines);
  if (!passIsPlain() || !lines || !empty) {
    for (unsigned k = 0; k < count; ++k) {
      countLine(tally, (emptyLines >> k) & 1);
      streamTally(tally);
    }
    return;
  }
  if (count == 0) return;
  if (!streamImage.formed || streamImage.lines != *lines || streamImage.emptyLines != *empty)
    formImage(streamImage, *lines, *empty);
  // The passes are formed in the stream's buffer itself.
  static_assert(64 * sizeof PassImage::bytes <= streamBufferSize);
  char* const room = streamRoom(count * sizeof PassImage::bytes);
  char* const end = formPasses(streamImage, emptyLines, count, room);
  commitStream(static_cast<std::size_t>(end - room));
  tally = LineTally{static_cast<Single>(streamImage.lines),
                    static_cast<Single>(streamImage.emptyLines)};
  endPass();
}

}  // namespace paginum
