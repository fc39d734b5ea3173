#include "app/program_flow.h"

#include "app/call_sites.h"
#include "app/decorative_frame.h"
#include "app/fixed_texts.h"
#include "app/line_counting.h"
#include "app/screen_layout.h"
#include "services/files/line_reader.h"
#include "services/runtime/command_tail.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/termination.h"
#include "services/screen/printing.h"
#include "services/screen/text_screen.h"

namespace paginum {

void runProgram() {
  LineTally tally;  // both counters at zero, before anything else
  enterCall(CallSite::commandTail);
  std::string fileName;
  fileName = commandTail();
  if (fileName.empty()) {
    adoptDisplay();
    enterCall(CallSite::bannerGap);
    printLine("");
    enterCall(CallSite::bannerTitle);
    printLine(titleLine);
    enterCall(CallSite::bannerCopyright);
    printLine(copyrightNotice);
    enterCall(CallSite::bannerUsage);
    printLine(usageLine);
  } else {
    // Opened before anything is drawn, so that a bad name is reported on the untouched screen,
    // and while the terminal's answer to the start's question is on its way.
    enterCall(CallSite::openInput);
    openInput(fileName, 1);
    adoptDisplay();
    enterCall(CallSite::clearScreen);
    clearScreen();
    drawFrame();
    drawLayout(fileName);
    countLines(tally);
    enterCall(CallSite::parkCursor);
    locate(parkingRow, 1);
  }
  enterCall(CallSite::closeFile);
  closeFile(1);
  endProgram();
}

}  // namespace paginum
