#include "app/line_counting.h"

#include <poll.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "app/call_sites.h"
#include "app/screen_layout.h"
#include "app/stream_tally.h"
#include "services/files/line_reader.h"
#include "services/files/line_scan.h"
#include "services/runtime/limits.h"
#include "services/screen/display.h"
#include "services/screen/text_screen.h"

namespace paginum {

LineTally lineTally;

namespace {

constexpr int inputFile = 1;

constexpr Single lastCount = static_cast<Single>(countLimit);

bool exactCount(Single value) {
  return value >= 0 && value <= lastCount && value == std::floor(value);
}

// Where the counters can take many lines at once and still match one-at-a-time Single sums.
bool exactTally(const LineTally& tally) {
  return exactCount(tally.lines) && exactCount(tally.emptyLines);
}

Single addCount(Single value, std::uint64_t count) {
  const std::uint64_t sum = static_cast<std::uint64_t>(value) + count;
  return static_cast<Single>(std::min<std::uint64_t>(sum, std::uint64_t{countLimit}));
}

FileEntry* inputEntry() {
  for (const std::unique_ptr<FileEntry>& entry : fileTable)
    if (entry->fileNumber == inputFile) return entry.get();
  return nullptr;
}

// A pipe or device may keep the reader waiting for its next bytes: show what has been counted
// so far before it does, whatever the refresh clock says.
void refreshBeforeWaiting(const FileEntry* entry) {
  if (!entry || !textScreen.changed || entry->read.position < entry->read.length) return;
  pollfd input{entry->handle, POLLIN, 0};
  if (poll(&input, 1, 0) == 0) refreshDisplay();
}

// The end test and the line read of one pass; false at the end of the data.
bool readNextLine(Text& lineText) {
  enterCall(CallSite::countAtEnd);
  if (atEnd(inputFile)) return false;
  enterCall(CallSite::countSelectInput);
  selectInputFile(inputFile);
  enterCall(CallSite::countReadLine);
  readSelectedLine(lineText);
  return true;
}

// Prints, in a count slot, the values among first..last whose texts are still visible after
// all of them have been printed there in turn: each text covers the cells of every older text
// that is not longer, so only a text longer than all newer ones leaves cells of its own.
void printSlotOverlay(Single first, Single last, CallSite locateSite, CallSite printSite,
                      int column) {
  Single visible[widestPrintedCount];
  std::size_t count = 0, covered = 0;
  for (Single value = last;; --value) {
    const std::size_t width = numberText(value).size() + 1;
    if (width > covered) {
      visible[count++] = value;
      covered = width;
    }
    // Plain texts grow with the value, so the rest are covered too.
    if (covered >= widestPrintedCount || value < static_cast<Single>(firstExponentCount) ||
        value <= first)
      break;
  }
  while (count > 0) {
    enterCall(locateSite);
    locate(countRow, column);
    enterCall(printSite);
    printNumber(visible[--count]);
  }
}

// The 32 page counts of a pass, in table order, in their colour.
void showPageCounts(Single lines) {
  enterCall(CallSite::countSetPageColour);
  setColour(14, 0);
  for (const PageEntry& entry : pageTable) {
    enterCall(CallSite::countLocatePage);
    locate(entry.row, entry.countColumn);
    enterCall(CallSite::countPrintPage);
    printNumber(pageCount(lines, entry.divisor));
  }
}

}  // namespace

// Page counts only grow and never shorten their text, so the last pass wins there.
void showPasses(const LineTally& before, const LineTally& after, bool emptyBeforePrinted) {
  enterCall(CallSite::countSetColour);
  setColour(15, 0);
  printSlotOverlay(std::min(before.lines + 1, lastCount), after.lines, CallSite::countLocate,
                   CallSite::countPrintNumber, lineCountColumn);
  // The empty count may stand still for a while, but every pass prints it.
  const Single firstEmpty = after.emptyLines > before.emptyLines && !emptyBeforePrinted
                                ? before.emptyLines + 1
                                : before.emptyLines;
  printSlotOverlay(firstEmpty, after.emptyLines, CallSite::countLocateEmpty,
                   CallSite::countPrintEmpty, emptyCountColumn);
  showPageCounts(after.lines);
}

namespace {

// Counts the whole lines that the reader already holds, leaving it at the next line start.
void countFetchedLines(FileEntry& entry) {
  ReadState& read = entry.read;
  if (!read.moreData || read.position >= read.length) return;
  const ScanResult scan =
      scanCompleteLines(read.bytes + read.position, read.length - read.position);
  read.position += scan.consumed;
  lineTally.lines = addCount(lineTally.lines, scan.lines);
  lineTally.emptyLines = addCount(lineTally.emptyLines, scan.emptyLines);
}

// Redirected output still gets every pass, in order, one per line end of the scan.
void streamLineWord(void*, std::size_t, std::uint64_t lineEnds, std::uint64_t emptyLineEnds) {
  while (lineEnds) {
    const std::uint64_t end = lineEnds & (~lineEnds + 1);
    countLine(lineTally, (emptyLineEnds & end) != 0);
    streamTally(lineTally);
    lineEnds ^= end;
  }
}

void streamFetchedLines(FileEntry& entry) {
  ReadState& read = entry.read;
  if (!read.moreData || read.position >= read.length) return;
  const ScanResult scan = scanLineWords(read.bytes + read.position, read.length - read.position,
                                        noLineLimit, streamLineWord, nullptr);
  read.position += scan.consumed;
}

}  // namespace

Single pageCount(Single lines, Single divisor) {
  // The whole chain runs in Real and is rounded to Single once, at the end.
  return static_cast<Single>(intPart(static_cast<Real>(lines) / static_cast<Real>(divisor)) + 1);
}

void countLine(LineTally& tally, bool lineIsEmpty) {
  tally.lines = static_cast<Single>(static_cast<Real>(tally.lines) + 1);
  if (lineIsEmpty) tally.emptyLines = static_cast<Single>(static_cast<Real>(tally.emptyLines) + 1);
}

void showTally(const LineTally& tally) {
  enterCall(CallSite::countLocate);
  locate(countRow, lineCountColumn);
  enterCall(CallSite::countSetColour);
  setColour(15, 0);
  enterCall(CallSite::countPrintNumber);
  printNumber(tally.lines);
  enterCall(CallSite::countLocateEmpty);
  locate(countRow, emptyCountColumn);
  enterCall(CallSite::countPrintEmpty);
  printNumber(tally.emptyLines);
  showPageCounts(tally.lines);
}

void countLines() {
  Text lineText;
  bool tallyShown = false;
  for (;;) {
    // One pass of the line read for the line that the reader does not hold whole; it fetches
    // the next block and meets the read errors exactly where the line-by-line loop would.
    const LineTally before = lineTally;
    refreshBeforeWaiting(inputEntry());
    if (!readNextLine(lineText)) return;
    const bool lineIsEmpty = textIsEmpty(lineText);
    countLine(lineTally, lineIsEmpty);
    FileEntry* entry = inputEntry();
    // A device is read a byte at a time: there is never more than the one line to count.
    const bool wholeBlock = entry && !entry->characterDevice;
    if (textScreen.streamMode) {
      streamTally(lineTally);
      if (wholeBlock) streamFetchedLines(*entry);
    } else if (wholeBlock && exactTally(before)) {
      countFetchedLines(*entry);
      showPasses(before, lineTally, tallyShown || !lineIsEmpty);
    } else {
      showTally(lineTally);
    }
    tallyShown = true;
    // The terminal catches up with the model on the clock, once a block.
    refreshIfDue();
  }
}

}  // namespace paginum
