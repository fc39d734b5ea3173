#include <windows.h>

#include <memory>

#include "services/files/host_lookup.h"
#include "services/files/wide_names_windows.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"

// Windows' drives are the program's drives: each with its current directory, as the old
// system had them. Windows matches names without regard to case itself, but the program's
// shaping decides which entry a name finds, as on every host. A current directory on a network
// share (\\server\share\...) has no drive letter: the program takes it as the drive "@",
// which no name can give, so that relative names and "\..." lead into the share, as they do
// in Windows' own programs.
namespace paginum {

namespace {

// The drive that stands for the share of a current directory on a network share.
constexpr char shareDrive = '@';

// The path of a drive's root as Windows' calls take it ("D:\").
std::wstring driveRoot(char drive) {
  return {static_cast<wchar_t>(drive), L':', L'\\'};
}

// The full path that Windows' call gives for `name` (empty when it gives none).
std::wstring fullPathOf(const wchar_t* name) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(name, static_cast<DWORD>(path.size()), path.data(), nullptr);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

// The process's current directory, cut at its root.
SplitDirectory currentDirectory() {
  return splitDirectory(fullPathOf(L"."));
}

}  // namespace

char hostCurrentDrive() {
  const SplitDirectory current = currentDirectory();
  if (current.root.size() == 3) {
    const wchar_t letter = current.root[0];
    if (letter >= L'A' && letter <= L'Z') return static_cast<char>(letter);
    if (letter >= L'a' && letter <= L'z') return static_cast<char>(letter - L'a' + L'A');
  }
  return shareDrive;
}

HostDirectory hostCurrentDirectory(char drive) {
  SplitDirectory current;
  if (drive == shareDrive) {
    current = currentDirectory();
    if (!onNetworkShare(current.root)) raiseError(ErrorNumber::deviceUnavailable);
  } else {
    if (drive < 'A' || drive > 'Z' || GetDriveTypeW(driveRoot(drive).c_str()) == DRIVE_NO_ROOT_DIR)
      raiseError(ErrorNumber::deviceUnavailable);
    // "D:" alone names the current directory of drive D.
    const wchar_t onDrive[] = {static_cast<wchar_t>(drive), L':', L'\0'};
    current = splitDirectory(fullPathOf(onDrive));
    if (current.root.size() != 3) raiseError(ErrorNumber::deviceUnavailable);
  }
  std::vector<std::string> components;
  for (const std::wstring& component : current.components)
    components.push_back(narrowed(component));
  return shapedDirectory(drive, std::move(components));
}

std::string hostRoot(char drive) {
  if (drive == shareDrive) return narrowed(currentDirectory().root);
  return {drive, ':', '\\'};
}

std::vector<HostEntry> listHostDirectory(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(hostPathForCalls(joinHostPath(path, "*")).c_str(), FindExInfoStandard,
                       &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<HostEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    const int error = lastHostError();
    // The root of an empty drive has no entries at all, not even "." and "..".
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return entries;
    // A file where a directory was asked for on the way.
    if (error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME)
      raiseError(ErrorNumber::pathNotFound);
    raiseError(programErrorFor(error, HostRequest::open, false));
  }
  const std::unique_ptr<void, BOOL (*)(HANDLE)> listing(search, FindClose);
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // Windows' own short name of a long one (LONGNA~1.TXT, as `dir /x` lists it) names the
    // same entry: a name typed in that form finds it as its upper-cased equal. A volume that
    // keeps no short names leaves the program to form the entry's alias.
    const std::wstring_view shortName = found.cAlternateFileName;
    entries.push_back(
        {narrowed(name), shortName.empty() || shortName == name ? "" : narrowed(shortName)});
  } while (FindNextFileW(search, &found));
  if (const int error = lastHostError(); error != ERROR_NO_MORE_FILES)
    raiseError(programErrorFor(error, HostRequest::read, false));
  return entries;
}

std::string joinHostPath(const std::string& directory, const std::string& name) {
  std::string path = directory;
  if (path.back() != '\\') path += '\\';
  path.append(name);
  return path;
}

}  // namespace paginum
