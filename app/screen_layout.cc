#include "app/screen_layout.h"

#include <cstdint>

#include "app/call_sites.h"
#include "services/screen/printing.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

constexpr int makerRow = 2;
constexpr int titleRow = 4;
constexpr int fileNameRow = 8;
// Directly above the first row of pageTable, row 11; the two must move together.
constexpr int headRow = 10;

// One service call of the layout, made at its own call site.
enum class Operation : std::uint8_t { setColour, locate, tabTo, printLine, printItem };

// Holds only a view of its text, so the characters must outlive the step; the file name's belong
// to the caller of drawLayout.
struct LayoutStep {
  CallSite site;
  Operation operation;
  int first = 0;   // the row, the foreground or the tab column
  int second = 0;  // the column or the background
  std::string_view text = {};
};

constexpr LayoutStep colours(CallSite site, ScreenColour foreground, ScreenColour background) {
  return {site, Operation::setColour, colourNumber(foreground), colourNumber(background)};
}

constexpr LayoutStep at(CallSite site, int row, int column) {
  return {site, Operation::locate, row, column};
}

constexpr LayoutStep tab(CallSite site, int column) {
  return {site, Operation::tabTo, column};
}

constexpr LayoutStep line(CallSite site, std::string_view text) {
  return {site, Operation::printLine, 0, 0, text};
}

// The cursor stays behind the text: the file name's label takes 18 characters from column 3, so
// the name itself starts in column 21 without a locate.
constexpr LayoutStep item(CallSite site, std::string_view text) {
  return {site, Operation::printItem, 0, 0, text};
}

void take(const LayoutStep& step) {
  // The site comes first, so that an error raised by the call below is reported at this step and
  // not at the one before.
  enterCall(step.site);
  switch (step.operation) {
    case Operation::setColour:
      setColour(step.first, step.second);
      break;
    case Operation::locate:
      locate(step.first, step.second);
      break;
    case Operation::tabTo:
      tabTo(step.first);
      break;
    case Operation::printLine:
      printLine(step.text);
      break;
    case Operation::printItem:
      printItem(step.text);
      break;
  }
}

// The heads' call sites follow one another, six bytes apart: the locate and print of LINES,
// then of PAGES, group by group.
constexpr int headSiteStep = 6;
static_assert(static_cast<int>(CallSite::layoutPrintHead8) ==
              static_cast<int>(CallSite::layoutLocateHead1) + 15 * headSiteStep);

constexpr CallSite headSite(int group, int step) {
  return static_cast<CallSite>(static_cast<int>(CallSite::layoutLocateHead1) +
                               (4 * group + step) * headSiteStep);
}

// The tab position that centres a text of `length` characters between the frame's edges.
std::int16_t centringColumn(std::size_t length) {
  const auto freeColumns = static_cast<std::int16_t>(frameRightColumn - static_cast<int>(length));
  return roundToInteger(static_cast<Real>(freeColumns) / 2.0);
}

}  // namespace

void drawLayout(std::string_view fileName) {
  using enum ScreenColour;
  const LayoutStep steps[] = {
      colours(CallSite::layoutSetMakerColour, yellow, black),
      at(CallSite::layoutLocateMaker, makerRow, 3),
      line(CallSite::layoutPrintMaker, makerLine),
      at(CallSite::layoutLocateSupport, makerRow, 51),
      line(CallSite::layoutPrintSupport, supportLine),

      at(CallSite::layoutLocateTitle, titleRow, 2),
      colours(CallSite::layoutSetTitleColour, lightMagenta, black),
      tab(CallSite::layoutTabToTitle, centringColumn(titleLine.size())),
      line(CallSite::layoutPrintTitle, titleLine),

      at(CallSite::layoutLocateCopyright, noticeRow, 3),
      colours(CallSite::layoutSetNoticeColour, darkGrey, black),
      line(CallSite::layoutPrintCopyright, copyrightNotice),
      at(CallSite::layoutLocateDistribution, noticeRow, 48),
      line(CallSite::layoutPrintDistribution, distributionNotice),

      // The labels end where the counts begin, so they print no line end.
      colours(CallSite::layoutSetLineLabelColour, lightCyan, black),
      at(CallSite::layoutLocateLineLabel, countRow, 3),
      item(CallSite::layoutPrintLineLabel, lineCountLabel),
      colours(CallSite::layoutSetEmptyLabelColour, lightCyan, black),
      at(CallSite::layoutLocateEmptyLabel, countRow, 40),
      item(CallSite::layoutPrintEmptyLabel, emptyLineLabel),
      colours(CallSite::layoutSetNameLabelColour, lightCyan, black),
      at(CallSite::layoutLocateNameLabel, fileNameRow, 3),
      item(CallSite::layoutPrintNameLabel, fileNameLabel),
      colours(CallSite::layoutSetFileNameColour, white, black),
      line(CallSite::layoutPrintFileName, fileName),

      colours(CallSite::layoutSetHeadColour, lightCyan, black),
  };
  for (const LayoutStep& step : steps) take(step);
  // Each group of eight page lengths has its heads: LINES over the lengths, PAGES over the
  // counts.
  for (int group = 0; group < pageGroups; ++group) {
    const PageEntry& first = pageTable[group * pageGroupRows];
    take(at(headSite(group, 0), headRow, first.labelColumn - 1));
    take(line(headSite(group, 1), linesHead));
    take(at(headSite(group, 2), headRow, first.countColumn));
    take(line(headSite(group, 3), pagesHead));
  }
  take(colours(CallSite::layoutSetPageLengthColour, lightGreen, black));
  // Each page length stands beside its count, left of it; the 32 share their two call sites.
  for (const PageEntry& entry : pageTable) {
    take(at(CallSite::layoutLocatePageLength, entry.row, entry.labelColumn));
    take(line(CallSite::layoutPrintPageLength, entry.label));
  }
}

}  // namespace paginum
