#pragma once

#include <cstdint>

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

// The process entry: prepares the services in their fixed order, then runs the main routine.
[[noreturn]] void startServices(int argc, char** argv);

// Normal end: the end sequence without the report flag; writes nothing.
[[noreturn]] void endProgram();

// The steps of the end of a run, in the order they are taken.
struct EndOfRunSteps {
  void (*closeAllFiles)();
  void (*waitForKey)();  // only called with the report flag, when both streams are the console
  void (*restoreScreen)();
  void (*restoreHost)();            // terminal modes and signal handling back as found
  void (*exitProcess)(int status);  // must not return
};

// Runs the end sequence with the given steps; production passes the real ones.
[[noreturn]] void runEndSequence(bool reportFlag, const EndOfRunSteps& steps);

// The end sequence with the program's own steps.
[[noreturn]] void endRun(bool reportFlag);

// Whether the end sequence has begun; an error raised within it cannot be reported again.
bool endSequenceUnderWay();

// The key prompt: both streams are the console.
void waitForKey();

}  // namespace paginum
