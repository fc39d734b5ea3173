#include "services/runtime/termination.h"

#include <cstdlib>

#include "app/program_flow.h"
#include "services/files/line_reader.h"
#include "services/runtime/command_tail.h"
#include "services/screen/display.h"
#include "services/screen/terminal.h"
#include "services/screen/text_screen.h"

namespace paginum {

// STUB: to be completed with the start-up order, the key prompt and host restoration.
StartUpFlags startUpFlags;
std::uint8_t exitStatus = 0;

void startServices(int argc, char** argv) {
  setCommandArguments(argc, argv);
  TerminalStart start = readTerminalStart();
  startScreen(start);
  startUpFlags.servicesReady = true;
  runProgram();
}

void runEndSequence(bool reportFlag, const EndOfRunSteps& steps) {
  steps.closeAllFiles();
  if (reportFlag && startUpFlags.inputIsConsole && startUpFlags.outputIsConsole) steps.waitForKey();
  steps.restoreScreen();
  steps.restoreHost();
  steps.exitProcess(exitStatus);
}

namespace {
void noKeyWait() {}
[[noreturn]] void exitNow(int status) { std::exit(status); }
}  // namespace

void endRun(bool reportFlag) {
  refreshDisplay();
  flushStream();
  runEndSequence(reportFlag, {closeAllFiles, noKeyWait, restoreScreen, restoreTerminal, exitNow});
}

void endProgram() { endRun(false); }

}  // namespace paginum
