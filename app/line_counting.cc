#include "app/line_counting.h"

#include "app/call_sites.h"
#include "app/screen_layout.h"
#include "services/files/line_reader.h"
#include "services/screen/display.h"
#include "services/screen/text_screen.h"

namespace paginum {

LineTally lineTally;

namespace {
constexpr int inputFile = 1;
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
  enterCall(CallSite::countSetPageColour);
  setColour(14, 0);
  for (const PageEntry& entry : pageTable) {
    enterCall(CallSite::countLocatePage);
    locate(entry.row, entry.countColumn);
    enterCall(CallSite::countPrintPage);
    printNumber(pageCount(tally.lines, entry.divisor));
  }
}

void countLines() {
  Text lineText;
  for (;;) {
    enterCall(CallSite::countAtEnd);
    if (atEnd(inputFile)) return;
    enterCall(CallSite::countSelectInput);
    selectInputFile(inputFile);
    enterCall(CallSite::countReadLine);
    readSelectedLine(lineText);
    countLine(lineTally, textIsEmpty(lineText));
    showTally(lineTally);
    // The terminal catches up with the model on the clock, not on every line.
    refreshIfDue();
  }
}

}  // namespace paginum
