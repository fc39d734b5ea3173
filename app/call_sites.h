#pragma once

#include <cstdint>

namespace paginum {

// Offsets of the service calls of the main routine and its two subroutines, as reported in
// "at address SSSS:OOOO". Each call site has its own value.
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
  layoutScreenCall = 0x0190,
  countAtEnd = 0x02A4,
  countSelectInput = 0x02B3,
  countReadLine = 0x02BE,
  countLocate = 0x02D7,
  countSetColour = 0x02E6,
  countPrintNumber = 0x02F5,
  parkCursor = 0x0342,
  closeFile = 0x0351,
};

void enterCall(CallSite site);

}  // namespace paginum
