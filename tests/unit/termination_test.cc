#include "services/runtime/termination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  char name[] = "/tmp/paginum-end-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const auto endInto = [](int output) {
    dup2(output, 1);
    startUpFlags = {true, false, false};
    endProgram();
  };
  EXPECT_EXIT(endInto(fd), ::testing::ExitedWithCode(0), "");
  struct stat info {};
  fstat(fd, &info);
  EXPECT_EQ(info.st_size, 0);
  close(fd);
  unlink(name);
}

}  // namespace
}  // namespace paginum
