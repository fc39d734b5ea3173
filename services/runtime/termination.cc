#include "services/runtime/termination.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>

#include "app/program_flow.h"
#include "services/files/line_reader.h"
#include "services/runtime/command_tail.h"
#include "services/runtime/run_time_error.h"
#include "services/screen/display.h"
#include "services/screen/terminal.h"
#include "services/screen/text_screen.h"

namespace paginum {

StartUpFlags startUpFlags;
std::uint8_t exitStatus = 0;

namespace {

bool endUnderWay = false;

// Given back when memory runs out, so that the report of the failure can still be made.
char* memoryReserve = nullptr;
constexpr std::size_t memoryReserveSize = 64 * 1024;

void onMemoryExhausted() {
  if (memoryReserve) {
    delete[] memoryReserve;
    memoryReserve = nullptr;
    raiseError(7);
  }
  // The report itself ran out of memory: give up through the terminate handler.
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

[[noreturn]] void onTerminate() {
  emergencyRestoreTerminal();
  std::abort();
}

void pauseBeforeKey() {
  timespec remaining{0, 200'000'000};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void writeConsoleLineEnd() {
  writeConsoleText("\r\n");
  followLineEnd();
}

// This host has no break-checking setting and no device-failure handler to hand back: the
// terminal modes and the signals are all there is.
void restoreHost() {
  restoreTerminal();
}

[[noreturn]] void exitProcess(int status) {
  std::exit(status);
}

}  // namespace

void startServices(int argc, char** argv) {
  setCommandArguments(argc, argv);
  memoryReserve = new char[memoryReserveSize];
  std::set_new_handler(onMemoryExhausted);
  std::set_terminate(onTerminate);
  // Double arithmetic already rounds to nearest on this host; nothing to prepare.
  takeOverTerminal();
  startScreen(readTerminalStart());
  startUpFlags.inputIsConsole = isConsole(0);
  startUpFlags.outputIsConsole = isConsole(1);
  textScreen.streamMode = !startUpFlags.outputIsConsole;
  startUpFlags.servicesReady = true;
  runProgram();
}

void waitForKey() {
  writeConsoleLineEnd();
  writeConsoleText("Hit any key to return to system");
  refreshDisplay();
  flushStream();
  pauseBeforeKey();
  // Keys typed before the prompt could be read must not answer it.
  discardTypeahead();
  readOneKeystroke();
  discardTypeahead();
  writeConsoleLineEnd();
}

void runEndSequence(bool reportFlag, const EndOfRunSteps& steps) {
  steps.closeAllFiles();
  if (reportFlag && startUpFlags.inputIsConsole && startUpFlags.outputIsConsole) steps.waitForKey();
  steps.restoreScreen();
  steps.restoreHost();
  steps.exitProcess(exitStatus);
  std::abort();  // exitProcess does not return
}

bool endSequenceUnderWay() {
  return endUnderWay;
}

void endRun(bool reportFlag) {
  endUnderWay = true;
  refreshDisplay();
  flushStream();
  runEndSequence(reportFlag, {closeAllFiles, waitForKey, restoreScreen, restoreHost, exitProcess});
}

void endProgram() {
  endRun(false);
}

}  // namespace paginum
