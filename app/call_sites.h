#pragma once

#include <cstdint>

#include "services/runtime/run_time_error.h"

namespace paginum {

// Offsets of the service calls of the main routine and its two subroutines, as reported in
// "at address SSSS:OOOO". Each call site has its own value, in the order of the code.
enum class CallSite : std::uint16_t {
  commandTail = 0x0012,
  bannerGap = 0x0031,
  bannerTitle = 0x0040,
  bannerCopyright = 0x004F,
  bannerUsage = 0x005E,
  openInput = 0x0075,
  clearScreen = 0x0084,
  frameLocateTop = 0x00A6,
  framePrintTop = 0x00B9,
  frameLocateBottom = 0x00CC,
  framePrintBottom = 0x00DF,
  frameLocateLeft = 0x0102,
  framePrintLeft = 0x0115,
  frameLocateRight = 0x0128,
  framePrintRight = 0x013B,
  pickSetColour = 0x0163,
  layoutSetMakerColour = 0x0190,
  layoutLocateMaker = 0x0196,
  layoutPrintMaker = 0x019C,
  layoutLocateSupport = 0x01A2,
  layoutPrintSupport = 0x01A8,
  layoutLocateTitle = 0x01AE,
  layoutSetTitleColour = 0x01B4,
  layoutTabToTitle = 0x01BA,
  layoutPrintTitle = 0x01C0,
  layoutLocateCopyright = 0x01C6,
  layoutSetNoticeColour = 0x01CC,
  layoutPrintCopyright = 0x01D2,
  layoutLocateDistribution = 0x01D8,
  layoutPrintDistribution = 0x01DE,
  layoutSetLineLabelColour = 0x01E4,
  layoutLocateLineLabel = 0x01EA,
  layoutPrintLineLabel = 0x01F0,
  layoutSetEmptyLabelColour = 0x01F6,
  layoutLocateEmptyLabel = 0x01FC,
  layoutPrintEmptyLabel = 0x0202,
  layoutSetNameLabelColour = 0x0208,
  layoutLocateNameLabel = 0x020E,
  layoutPrintNameLabel = 0x0214,
  layoutSetFileNameColour = 0x021A,
  layoutPrintFileName = 0x0220,
  layoutSetHeadColour = 0x0226,
  // The column heads, left to right: a locate and a print each.
  layoutLocateHead1 = 0x022C,
  layoutPrintHead1 = 0x0232,
  layoutLocateHead2 = 0x0238,
  layoutPrintHead2 = 0x023E,
  layoutLocateHead3 = 0x0244,
  layoutPrintHead3 = 0x024A,
  layoutLocateHead4 = 0x0250,
  layoutPrintHead4 = 0x0256,
  layoutLocateHead5 = 0x025C,
  layoutPrintHead5 = 0x0262,
  layoutLocateHead6 = 0x0268,
  layoutPrintHead6 = 0x026E,
  layoutLocateHead7 = 0x0274,
  layoutPrintHead7 = 0x027A,
  layoutLocateHead8 = 0x0280,
  layoutPrintHead8 = 0x0286,
  layoutSetPageLengthColour = 0x028C,
  layoutLocatePageLength = 0x0292,
  layoutPrintPageLength = 0x0298,
  countAtEnd = 0x02A4,
  countSelectInput = 0x02B3,
  countReadLine = 0x02BE,
  countLocate = 0x02D7,
  countSetColour = 0x02E6,
  countPrintNumber = 0x02F5,
  countLocateEmpty = 0x0300,
  countPrintEmpty = 0x030B,
  countSetPageColour = 0x0316,
  countLocatePage = 0x0321,
  countPrintPage = 0x032C,
  parkCursor = 0x0342,
  closeFile = 0x0351,
};

// The call under way, for the address of a report.
inline void enterCall(CallSite site) {
  setCallSite(static_cast<std::uint16_t>(site));
}

}  // namespace paginum
