#include "app/screen_layout.h"

#include <cstdint>

#include "app/call_sites.h"
#include "app/fixed_texts.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

constexpr PageTable makePageTable() {
  constexpr int labelColumns[4] = {4, 23, 45, 66};
  constexpr int countColumns[4] = {10, 29, 51, 72};
  PageTable table{};
  for (int k = 0; k < 32; ++k) {
    table[k] = PageEntry{50.0f + static_cast<Single>(k), pageLengthLabels[k], 11 + k % 8,
                         labelColumns[k / 8], countColumns[k / 8]};
  }
  return table;
}

struct ColumnHead {
  int column;
  std::string_view text;
  CallSite locateCall;
  CallSite printCall;
};

constexpr ColumnHead columnHeads[8] = {
    {3, linesHead, CallSite::layoutLocateHead1, CallSite::layoutPrintHead1},
    {10, pagesHead, CallSite::layoutLocateHead2, CallSite::layoutPrintHead2},
    {22, linesHead, CallSite::layoutLocateHead3, CallSite::layoutPrintHead3},
    {29, pagesHead, CallSite::layoutLocateHead4, CallSite::layoutPrintHead4},
    {44, linesHead, CallSite::layoutLocateHead5, CallSite::layoutPrintHead5},
    {51, pagesHead, CallSite::layoutLocateHead6, CallSite::layoutPrintHead6},
    {65, linesHead, CallSite::layoutLocateHead7, CallSite::layoutPrintHead7},
    {72, pagesHead, CallSite::layoutLocateHead8, CallSite::layoutPrintHead8},
};

// The tab position that centres a text of `length` characters between the frame's edges.
std::int16_t centringColumn(std::size_t length) {
  const auto freeColumns = static_cast<std::int16_t>(79 - static_cast<int>(length));
  return roundToInteger(toReal(freeColumns) / 2.0);
}

}  // namespace

const PageTable pageTable = makePageTable();

void drawLayout(std::string_view fileName) {
  enterCall(CallSite::layoutSetMakerColour);
  setColour(14, 0);
  enterCall(CallSite::layoutLocateMaker);
  locate(2, 3);
  enterCall(CallSite::layoutPrintMaker);
  printLine(makerLine);
  enterCall(CallSite::layoutLocateSupport);
  locate(2, 51);
  enterCall(CallSite::layoutPrintSupport);
  printLine(supportLine);

  enterCall(CallSite::layoutLocateTitle);
  locate(4, 2);
  enterCall(CallSite::layoutSetTitleColour);
  setColour(13, 0);
  enterCall(CallSite::layoutTabToTitle);
  tabTo(centringColumn(titleLine.size()));
  enterCall(CallSite::layoutPrintTitle);
  printLine(titleLine);

  enterCall(CallSite::layoutLocateCopyright);
  locate(21, 3);
  enterCall(CallSite::layoutSetNoticeColour);
  setColour(8, 0);
  enterCall(CallSite::layoutPrintCopyright);
  printLine(copyrightNotice);
  enterCall(CallSite::layoutLocateDistribution);
  locate(21, 48);
  enterCall(CallSite::layoutPrintDistribution);
  printLine(distributionNotice);

  enterCall(CallSite::layoutSetLineLabelColour);
  setColour(11, 0);
  enterCall(CallSite::layoutLocateLineLabel);
  locate(countRow, 3);
  enterCall(CallSite::layoutPrintLineLabel);
  printItem(lineCountLabel);
  enterCall(CallSite::layoutSetEmptyLabelColour);
  setColour(11, 0);
  enterCall(CallSite::layoutLocateEmptyLabel);
  locate(countRow, 40);
  enterCall(CallSite::layoutPrintEmptyLabel);
  printItem(emptyLineLabel);
  enterCall(CallSite::layoutSetNameLabelColour);
  setColour(11, 0);
  enterCall(CallSite::layoutLocateNameLabel);
  locate(8, 3);
  enterCall(CallSite::layoutPrintNameLabel);
  printItem(fileNameLabel);
  enterCall(CallSite::layoutSetFileNameColour);
  setColour(15, 0);
  enterCall(CallSite::layoutPrintFileName);
  printLine(fileName);

  enterCall(CallSite::layoutSetHeadColour);
  setColour(11, 0);
  for (const ColumnHead& head : columnHeads) {
    enterCall(head.locateCall);
    locate(10, head.column);
    enterCall(head.printCall);
    printLine(head.text);
  }

  enterCall(CallSite::layoutSetPageLengthColour);
  setColour(10, 0);
  for (const PageEntry& entry : pageTable) {
    enterCall(CallSite::layoutLocatePageLength);
    locate(entry.row, entry.labelColumn);
    enterCall(CallSite::layoutPrintPageLength);
    printLine(entry.label);
  }
}

}  // namespace paginum
