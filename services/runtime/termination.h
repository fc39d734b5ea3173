#pragma once

#include <cstdint>
#include <string_view>

#include "services/runtime/run_time_error.h"

namespace paginum {

// Flags set once during start-up.
struct StartUpFlags {
  bool servicesReady = false;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
};
extern StartUpFlags startUpFlags;

// 0 from start-up on; 255 once a run-time error is being reported.
extern std::uint8_t exitStatus;

// What start-up, the report and the end of the run need of the screen and the files. The
// program hands them over at start-up; until then each does nothing.
struct ServiceHooks {
  void (*startScreen)() = [] {};      // adopts the display as the user left it
  void (*enterStreamMode)() = [] {};  // standard output is not the console
  void (*closeAllFiles)() = [] {};    // the file input's end-of-run step
  void (*restoreScreen)() = [] {};    // the text screen's end-of-run step
  // Brings the terminal and standard output up to date with everything printed so far.
  void (*catchUp)() = [] {};
  // Plain text at the display's cursor, as the console shows it.
  void (*writeConsoleText)(std::string_view text) = [](std::string_view) {};
  // The text screen's cursor follows a line end written by the report or the key prompt.
  void (*followLineEnd)() = [] {};
  // The text screen's cursor goes below the picture, for an end without the program's own.
  void (*parkBelowPicture)() = [] {};
};

// Prepares the services in their fixed order; the main routine runs next. The display is
// asked for as the user left it, and taken by adoptDisplay.
void startServices(int argc, char** argv, const ServiceHooks& hooks);

// Takes the display as the user left it, once (the terminal's answer to the start's question
// comes by then), and stream mode when standard output is not the console. The main routine
// calls it before it prints or draws anything; a report or an end that comes first calls it
// itself, so the report of a failed open is still written at the cursor.
void adoptDisplay();

// Normal end: the end sequence without the report flag; writes nothing.
[[noreturn]] void endProgram();

// The reader of standard output has gone: the end sequence without the report flag, exit
// status 255.
[[noreturn]] void endAfterReaderLeft();

// Fatal end: the report of the error (or the bare start-up text before the services are
// ready), the end sequence with the report flag, exit status 255.
[[noreturn]] void endWithError(const RunTimeError& error);

}  // namespace paginum
