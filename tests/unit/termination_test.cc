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

// A normal end writes nothing and gives status 0.
TEST(EndProgram, WritesNothingAndExitsZero) {
  const ChildOutputFile output("end");
  ASSERT_FALSE(output.path().empty());
  // Runs in the child process of EXPECT_EXIT, so replacing descriptor 1 does not touch the test's
  // own output. Status 99 keeps a failed redirection apart from the expected 0.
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
