#pragma once

// The end of a run with steps of the test's own: for the tests of the order of the steps,
// which the program's own end takes with the real ones.
namespace paginum {

// The steps of the end of a run, in the order they are taken.
struct EndOfRunSteps {
  void (*closeAllFiles)();
  void (*waitForKey)();  // only called with the report flag, when both streams are the console
  void (*restoreScreen)();
  void (*restoreHost)();            // terminal modes and signal handling back as found
  void (*exitProcess)(int status);  // must not return
};

// The last step of the program's own end: ends the process at once with the status.
[[noreturn]] void exitProcess(int status);

// Runs the end sequence with the given steps.
[[noreturn]] void runEndSequence(bool reportFlag, const EndOfRunSteps& steps);

}  // namespace paginum
