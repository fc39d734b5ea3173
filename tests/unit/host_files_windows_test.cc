#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "services/files/host_lookup.h"
#include "services/files/line_reader.h"
#include "tests/unit/error_trap.h"

// What only Windows has of the PC's names: drives that exist or not, each with a current
// directory of its own, and files that another handle holds without sharing them.
namespace paginum {
namespace {

// A drive letter that names no drive, or 0 when every letter does.
char missingDrive() {
  for (char drive = 'Z'; drive >= 'D'; --drive) {
    const wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return drive;
  }
  return 0;
}

// A drive other than the current one that exists, or 0.
char otherDrive() {
  for (const char drive : {'C', 'Z'}) {
    const wchar_t root[] = {static_cast<wchar_t>(drive), L':', L'\\', L'\0'};
    if (drive != hostCurrentDrive() && GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) return drive;
  }
  return 0;
}

TEST(WindowsDrives, ADriveThatDoesNotExistIsDeviceUnavailable) {
  const char drive = missingDrive();
  if (!drive) GTEST_SKIP() << "every drive letter names a drive";
  EXPECT_EQ(raisedBy([&] { hostCurrentDirectory(drive); }), 68);
  EXPECT_EQ(raisedBy([&] { openInput(std::string{drive} + ":REPORT.TXT", 1); }), 68);
  EXPECT_EQ(raisedBy([&] { openInput(std::string{drive} + ":\\REPORT.TXT", 1); }), 68);
}

// "C:" names the current directory of drive C, which Windows keeps for each drive (in the
// environment's "=C:"), whichever drive is current.
TEST(WindowsDrives, EachDriveHasItsOwnCurrentDirectory) {
  const char drive = otherDrive();
  if (!drive) GTEST_SKIP() << "no drive beside the current one";
  const std::wstring variable = {L'=', static_cast<wchar_t>(drive), L':'};
  const std::wstring root = {static_cast<wchar_t>(drive), L':', L'\\'};
  wchar_t before[MAX_PATH] = {};
  const bool hadOne = GetEnvironmentVariableW(variable.c_str(), before, MAX_PATH) > 0;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((root + L"*").c_str(), &found);
  std::wstring directory;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view name = found.cFileName;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
        directory = name;
    } while (directory.empty() && FindNextFileW(search, &found));
    FindClose(search);
  }
  if (directory.empty()) GTEST_SKIP() << "no directory in the root of the other drive";
  ASSERT_TRUE(SetEnvironmentVariableW(variable.c_str(), (root + directory).c_str()));
  const HostDirectory current = hostCurrentDirectory(drive);
  EXPECT_EQ(current.drive, drive);
  ASSERT_EQ(current.hostComponents.size(), 1u);
  EXPECT_EQ(std::filesystem::path(current.hostComponents[0]).wstring(), directory);
  SetEnvironmentVariableW(variable.c_str(), hadOne ? before : nullptr);
}

// A file that another handle holds without sharing it: its open is 70, not 75.
TEST(WindowsFiles, AFileHeldWithoutSharingIsPermissionDenied) {
  const std::filesystem::path previous = std::filesystem::current_path();
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() /
      ("paginum-held-" + std::to_string(std::random_device()()));
  std::filesystem::create_directory(directory);
  std::ofstream(directory / "held.txt") << "A\r\n";
  std::filesystem::current_path(directory);
  const HANDLE held = CreateFileW((directory / "held.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(raisedBy([] { openInput("HELD.TXT", 1); }), 70);
  CloseHandle(held);
  EXPECT_EQ(raisedBy([] { openInput("held.txt", 1); }), 0);
  closeAllFiles();
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace paginum
