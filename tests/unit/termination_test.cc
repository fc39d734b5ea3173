#include "services/runtime/termination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_output_file.h"
#include "services/runtime/termination_testing.h"

namespace paginum {
namespace {

std::vector<std::string> stepsTaken;
int statusGiven = -1;

struct EndReached {};

void recordClose() {
  stepsTaken.push_back("closeAllFiles");
}
void recordKey() {
  stepsTaken.push_back("waitForKey");
}
void recordScreen() {
  stepsTaken.push_back("restoreScreen");
}
void recordHost() {
  stepsTaken.push_back("restoreHost");
}
[[noreturn]] void recordExit(int status) {
  stepsTaken.push_back("exit");
  statusGiven = status;
  throw EndReached{};
}

TEST(EndSequence, StepsInOrder) {
  const std::vector<std::string> withKey = {"closeAllFiles", "waitForKey", "restoreScreen",
                                            "restoreHost", "exit"};
  const std::vector<std::string> withoutKey = {"closeAllFiles", "restoreScreen", "restoreHost",
                                               "exit"};
  const struct {
    bool reportFlag, inputIsConsole, outputIsConsole;
    std::uint8_t status;
    const std::vector<std::string>& steps;
  } cases[] = {
      {true, true, true, 255, withKey},     {true, false, true, 255, withoutKey},
      {true, true, false, 255, withoutKey}, {true, false, false, 255, withoutKey},
      {false, true, true, 0, withoutKey},   {false, false, false, 0, withoutKey},
  };
  const StartUpFlags saved = startUpFlags;
  for (const auto& c : cases) {
    stepsTaken.clear();
    statusGiven = -1;
    startUpFlags = {true, c.inputIsConsole, c.outputIsConsole};
    exitStatus = c.status;
    EXPECT_THROW(runEndSequence(c.reportFlag,
                                {recordClose, recordKey, recordScreen, recordHost, recordExit}),
                 EndReached);
    EXPECT_EQ(stepsTaken, c.steps) << "report " << c.reportFlag << " input " << c.inputIsConsole
                                   << " output " << c.outputIsConsole;
    EXPECT_EQ(statusGiven, c.status);
  }
  startUpFlags = saved;
  exitStatus = 0;
}

// A normal end writes nothing and gives status 0.
TEST(EndProgram, WritesNothingAndExitsZero) {
  const ChildOutputFile output("end");
  ASSERT_FALSE(output.path().empty());
  const auto endInto = [](const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(99);
    startUpFlags = {true, false, false};
    endProgram();
  };
  // Something is there to see whether the end truncates or writes.
  std::ofstream(output.path(), std::ios::binary) << "kept";
  EXPECT_EXIT(endInto(output.path()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(output.contents(), "kept");
}

}  // namespace
}  // namespace paginum
