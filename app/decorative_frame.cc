#include "app/decorative_frame.h"

#include <cmath>

#include "app/call_sites.h"
#include "app/screen_layout.h"
#include "services/runtime/numbers.h"
#include "services/runtime/pseudo_random.h"
#include "services/screen/printing.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

void printGlyph(CallSite site, int glyph) {
  enterCall(site);
  printLine(charText(glyph));
}

}  // namespace

void pickFrameColour() {
  // One variable is both the reseed value and the range; reseeding with the same value keeps
  // the frame identical on every run.
  const Single range = 15.0f;
  reseed(range);
  Real colour = std::floor(static_cast<Real>(nextRandom()) * range) + 1;
  if (colour == 1) colour = 2;
  const auto k = static_cast<Single>(colour);
  enterCall(CallSite::pickSetColour);
  setColour(roundToInteger(k), frameBackground);
}

void drawFrame() {
  // Each step is stored as a Single before the test against the limit; equal runs a pass.
  for (Single x = 2.0f; x <= frameRightColumn;
       x = static_cast<Single>(static_cast<Real>(x) + 1.0)) {
    enterCall(CallSite::frameLocateTop);
    locate(1, roundToInteger(x));
    pickFrameColour();
    printGlyph(CallSite::framePrintTop, diamondGlyph);
    enterCall(CallSite::frameLocateBottom);
    locate(frameBottomRow, roundToInteger(x));
    pickFrameColour();
    printGlyph(CallSite::framePrintBottom, diamondGlyph);
  }
  for (Single y = 1.0f; y <= frameBottomRow; y = static_cast<Single>(static_cast<Real>(y) + 1.0)) {
    enterCall(CallSite::frameLocateLeft);
    locate(roundToInteger(y), 1);
    pickFrameColour();
    printGlyph(CallSite::framePrintLeft, rightTriangleGlyph);
    enterCall(CallSite::frameLocateRight);
    locate(roundToInteger(y), frameRightColumn);
    pickFrameColour();
    printGlyph(CallSite::framePrintRight, leftTriangleGlyph);
  }
}

}  // namespace paginum
