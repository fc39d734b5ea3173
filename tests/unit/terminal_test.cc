#include "services/runtime/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace paginum {
namespace {

// What an end from another thread meets of a change of the terminal under way: it waits for
// the change to be done, as long as it may, and not for a change of its own thread, which the
// end broke into. The hold is taken for good, so each case runs in a child of its own, which
// exits with the number of the first check that failed.
enum class ChangeCase { doneBeforeTheHold, longerThanTheWait, theHoldersOwn };

[[noreturn]] void holdInChild(ChangeCase which) {
  if (which == ChangeCase::theHoldersOwn) {
    const TerminalChange own;
    _exit(holdTerminalWrites(0) ? 0 : 1);
  }
  std::atomic<bool> begun{false}, done{false};
  const auto changeTime =
      std::chrono::milliseconds(which == ChangeCase::longerThanTheWait ? 500 : 50);
  std::thread other([&] {
    {
      const TerminalChange change;
      begun = true;
      std::this_thread::sleep_for(changeTime);
      done = true;
    }
  });
  while (!begun) std::this_thread::yield();
  const bool held = holdTerminalWrites(which == ChangeCase::longerThanTheWait ? 50 : 5000);
  const bool doneWhenHeld = done;
  if (which == ChangeCase::doneBeforeTheHold && !(held && doneWhenHeld)) _exit(2);
  if (which == ChangeCase::longerThanTheWait && (held || doneWhenHeld)) _exit(3);
  other.join();
  _exit(0);
}

TEST(TerminalChanges, TheEndWaitsForAnotherThreadsChangeAsLongAsItMay) {
  for (ChangeCase which :
       {ChangeCase::doneBeforeTheHold, ChangeCase::longerThanTheWait, ChangeCase::theHoldersOwn})
    EXPECT_EXIT(holdInChild(which), ::testing::ExitedWithCode(0), "") << static_cast<int>(which);
}

}  // namespace
}  // namespace paginum
