#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace paginum {

// A file that a death test's child writes and the test then reads, removed when the test's
// scope ends. A POSIX child is a fork that shares the test's own name; a Windows child is a
// new process that runs the test again from its start, so the name goes to it in the
// environment, under the tag given, instead of a new file being made there.
class ChildOutputFile {
 public:
  explicit ChildOutputFile(const std::string& tag) : variable_("PAGINUM_CHILD_OUTPUT_" + tag) {
    if (const char* inherited = std::getenv(variable_.c_str()); inherited && *inherited) {
      path_ = inherited;  // the child of a Windows death test
      return;
    }
    owner_ = true;
#ifdef _WIN32
    char name[MAX_PATH];
    if (GetTempFileNameA(::testing::TempDir().c_str(), "pg", 0, name) == 0) return;
    path_ = name;
    _putenv_s(variable_.c_str(), path_.c_str());
#else
    std::string name = ::testing::TempDir() + "paginum-child-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    close(fd);
    path_ = name;
#endif
  }
  ~ChildOutputFile() {
    if (!owner_) return;
    if (!path_.empty()) std::remove(path_.c_str());
#ifdef _WIN32
    _putenv_s(variable_.c_str(), "");
#endif
  }
  ChildOutputFile(const ChildOutputFile&) = delete;
  ChildOutputFile& operator=(const ChildOutputFile&) = delete;

  // Empty when no file could be made.
  const std::string& path() const {
    return path_;
  }

  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

 private:
  std::string variable_;
  std::string path_;
  bool owner_ = false;
};

}  // namespace paginum
