#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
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
    if (!makeUniqueDirectory(pattern))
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
  // Replaces the pattern's last six characters by those of a directory made for the caller.
  static bool makeUniqueDirectory(std::string& pattern) {
#ifdef _WIN32
    // Windows has no mkdtemp: names are drawn until one is free.
    constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 draw{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i)
        pattern[i] = letters[draw() % (sizeof letters - 1)];
      std::error_code error;
      if (std::filesystem::create_directory(pattern, error)) return true;
      if (error) {
        errno = error.value();
        return false;
      }
    }
    errno = EEXIST;
    return false;
#else
    return mkdtemp(pattern.data()) != nullptr;
#endif
  }

  pid_t owner_;
  std::string path_;
};

}  // namespace paginum
