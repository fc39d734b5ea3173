#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace paginum {

// A directory of this test process alone: other builds may run the same tests at the same time,
// and a shared file there would be rewritten under a running count. Its name stays within eight
// characters, so that a path through it shapes unchanged.
inline const std::string& scratchDirectory() {
  static std::string directory;
  if (directory.empty()) {
    std::string pattern = ::testing::TempDir() + "PGXXXXXX";
    if (!mkdtemp(pattern.data())) return directory = ::testing::TempDir();
    directory = pattern + "/";
    // The tests remove their files; the directory goes when the process ends.
    atexit([] { rmdir(directory.c_str()); });
  }
  return directory;
}

}  // namespace paginum
