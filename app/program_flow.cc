#include "app/program_flow.h"

#include "app/call_sites.h"
#include "services/files/line_reader.h"
#include "services/runtime/command_tail.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/termination.h"
#include "services/screen/text_screen.h"

namespace paginum {

// STUB: the measuring screen is still to be written.
LineTally lineTally;

void enterCall(CallSite site) { setCallSite(static_cast<std::uint16_t>(site)); }

void runProgram() {
  lineTally = {};
  enterCall(CallSite::commandTail);
  Text fileName;
  assignText(fileName, commandTail());
  if (textIsEmpty(fileName)) {
    enterCall(CallSite::bannerGap);
    printText("", true);
    enterCall(CallSite::bannerTitle);
    printText("Paginumerator v1.00f - Calculates the number of pages to be printed!", true);
    enterCall(CallSite::bannerCopyright);
    printText("Copyright (C) Velmora", true);
    enterCall(CallSite::bannerUsage);
    printText("Usage: PAGINUM (name of file)", true);
  } else {
    enterCall(CallSite::openInput);
    openInput(fileName, 1);
  }
  enterCall(CallSite::closeFile);
  closeFile(1);
  endProgram();
}

}  // namespace paginum
