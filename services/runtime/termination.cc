#include "services/runtime/termination.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include "services/runtime/command_tail.h"
#include "services/runtime/host_output.h"
#include "services/runtime/standard_output.h"
#include "services/runtime/terminal.h"
#include "services/runtime/termination_testing.h"

namespace paginum {

StartUpFlags startUpFlags;
std::uint8_t exitStatus = 0;

namespace {

ServiceHooks hooks;
bool endUnderWay = false;
bool displayAdopted = false;

constexpr std::string_view lineEnd = "\r\n";

// Given back when memory runs out, so that the report of the failure can still be made.
char* memoryReserve = nullptr;
constexpr std::size_t memoryReserveSize = 64 * 1024;

// The first time memory runs out the reserve is given back and the allocation tried again;
// after that each failure is a std::bad_alloc, which its caller turns into the error its
// storage calls for (out of string space for a line's text, out of memory for the rest).
void onMemoryExhausted() {
  if (memoryReserve) {
    std::free(memoryReserve);
    memoryReserve = nullptr;
    return;
  }
  throw std::bad_alloc();
}

[[noreturn]] void onTerminate() {
  emergencyRestoreTerminal();
  std::abort();
}

void pauseBeforeKey() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void writeConsoleLineEnd() {
  hooks.writeConsoleText(lineEnd);
  hooks.followLineEnd();
}

// This host has no break-checking setting and no device-failure handler to hand back: the
// terminal modes and the signals are all there is.
void restoreHost() {
  restoreTerminal();
}

// The key prompt: both streams are the console.
void waitForKey() {
  writeConsoleLineEnd();
  hooks.writeConsoleText("Hit any key to return to system");
  hooks.catchUp();
  pauseBeforeKey();
  // Keys typed before the prompt could be read must not answer it.
  discardTypeahead();
  readOneKeystroke(hooks.catchUp);
  discardTypeahead();
  writeConsoleLineEnd();
}

}  // namespace

// Every output is written by the steps before; std::_Exit then ends the process at once, with
// no static destructor or exit handler run under threads still finishing their work.
void exitProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace {

// A step of the end itself failed: running the end again could fail the same way.
[[noreturn]] void abandonEnd() {
  exitStatus = 255;
  emergencyRestoreTerminal();
  exitProcess(exitStatus);
}

[[noreturn]] void endRun(bool reportFlag) {
  if (endUnderWay) abandonEnd();
  adoptDisplay();
  // What the run printed last is written before its end begins, so that a failure there is
  // still the run's error, with its report.
  if (!reportFlag) hooks.catchUp();
  endUnderWay = true;
  try {
    hooks.catchUp();
    hooks.closeAllFiles();
    // The prompt only where a key can answer it and the user can see it.
    if (reportFlag && startUpFlags.inputIsConsole && startUpFlags.outputIsConsole) waitForKey();
    hooks.restoreScreen();
    restoreHost();
    exitProcess(exitStatus);
  } catch (...) {
    abandonEnd();
  }
}

void writeConsoleReport(const RunTimeError& error) {
  writeConsoleLineEnd();
  hooks.writeConsoleText(errorReportLine(error.number, errorSegment, error.offset));
  writeConsoleLineEnd();
}

// Standard output has failed: the report goes where the user can see it, never into the
// failing stream again.
void writeReportElsewhere(const RunTimeError& error) {
  if (terminalFd() >= 0) {
    writeConsoleReport(error);
  } else {
    writeAll(STDERR_FILENO, errorReport(error.number, errorSegment, error.offset));
  }
}

void writeReport(const RunTimeError& error) {
  adoptDisplay();
  try {
    hooks.catchUp();
  } catch (const RunTimeError&) {
    // The output still pending failed too: the error being reported is the first one.
  } catch (const ReaderGone&) {
  }
  if (startUpFlags.outputIsConsole) {
    writeConsoleReport(error);
    return;
  }
  if (!standardOutputFailed()) {
    try {
      writeStandardOutput(errorReport(error.number, errorSegment, error.offset));
      return;
    } catch (const RunTimeError&) {
    } catch (const ReaderGone&) {
    }
  }
  writeReportElsewhere(error);
}

}  // namespace

void startServices(int argc, char** argv, const ServiceHooks& serviceHooks) {
  // Before anything is opened: no file may take the number of a closed standard stream, and
  // a run that cannot hold one does not start.
  const ClosedStandardDescriptors closed = holdStandardDescriptors();
  if (closed.unheld >= 0) {
    writeAll(STDERR_FILENO, refusalToHold(closed));
    exitProcess(255);
  }
  treatStandardOutputAsClosed(closed.output);
  hooks = serviceHooks;
  std::set_terminate(onTerminate);
  // Memory this short leaves none for an exception either, and the runtime would terminate
  // while making one (even a nothrow new makes one inside): the reserve comes from malloc,
  // and the bare report is made here, without an exception.
  memoryReserve = static_cast<char*>(std::malloc(memoryReserveSize));
  if (!memoryReserve) endWithError({ErrorNumber::outOfMemory, currentCallSite()});
  std::set_new_handler(onMemoryExhausted);
  setCommandArguments(argc, argv);
  // Double arithmetic already rounds to nearest on this host; nothing to prepare.
  takeOverTerminal();
  askTerminalStart();
  startUpFlags.inputIsConsole = isConsole(STDIN_FILENO);
  startUpFlags.outputIsConsole = isConsole(STDOUT_FILENO);
  startUpFlags.servicesReady = true;
}

void adoptDisplay() {
  if (displayAdopted || !startUpFlags.servicesReady) return;
  displayAdopted = true;
  hooks.startScreen();
  if (!startUpFlags.outputIsConsole) hooks.enterStreamMode();
}

void endProgram() {
  endRun(false);
}

void endAfterReaderLeft() {
  exitStatus = 255;
  hooks.parkBelowPicture();
  endRun(false);
}

void endWithError(const RunTimeError& error) {
  // The run failed, so the exit status says so, even for a failure before anything was drawn.
  exitStatus = 255;
  if (endUnderWay) abandonEnd();
  if (!startUpFlags.servicesReady) {
    // Nothing has been drawn yet: only the bare text, no line ends, no prompt.
    writeAll(STDOUT_FILENO, startUpFailureText(error.number));
    endRun(false);
  }
  try {
    writeReport(error);
  } catch (...) {
    abandonEnd();
  }
  endRun(true);
}

}  // namespace paginum
