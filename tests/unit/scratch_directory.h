#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace paginum {

// A directory of one test alone, removed with all it holds when the test's scope ends. Other
// builds may run the same tests at the same time, and a file shared with them would be
// rewritten under a running count; a directory shared between the tests of one process would
// make each depend on what the others left. Only the process that made it removes it: a death
// test's child leaves through exit() while the directory is still in use. Its name stays
// within eight characters, so that a path through it shapes unchanged.
class ScratchDirectory {
 public:
  ScratchDirectory() : owner_(getpid()) {
    std::string pattern = ::testing::TempDir() + "PGXXXXXX";
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern + "/";
  }
  ~ScratchDirectory() {
    if (getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The path of the directory, ending in '/'.
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + std::string(name); }

 private:
  pid_t owner_;
  std::string path_;
};

}  // namespace paginum
