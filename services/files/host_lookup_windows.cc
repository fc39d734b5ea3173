#include <windows.h>

#include <memory>

#include "services/files/host_lookup.h"
#include "services/files/wide_names_windows.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"

// Windows' drives are the program's drives: each with its current directory, as the old
// system had them. Windows matches names without regard to case itself, but the program's
// shaping decides which entry a name finds, as on every host.
namespace paginum {

namespace {

// The path of a drive's root as Windows' calls take it ("D:\").
std::wstring driveRoot(char drive) {
  return {static_cast<wchar_t>(drive), L':', L'\\'};
}

}  // namespace

char hostCurrentDrive() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
  if (length >= path.size()) {
    path.resize(length);
    length = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
  }
  if (length >= 2 && length < path.size() && path[1] == L':') {
    if (path[0] >= L'A' && path[0] <= L'Z') return static_cast<char>(path[0]);
    if (path[0] >= L'a' && path[0] <= L'z') return static_cast<char>(path[0] - L'a' + L'A');
  }
  return '@';  // a directory without a drive letter (a network share): no current drive
}

HostDirectory hostCurrentDirectory(char drive) {
  if (drive < 'A' || drive > 'Z' || GetDriveTypeW(driveRoot(drive).c_str()) == DRIVE_NO_ROOT_DIR)
    raiseError(ErrorNumber::deviceUnavailable);
  // "D:" alone names the current directory of drive D.
  const wchar_t current[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(current, static_cast<DWORD>(path.size()), path.data(), nullptr);
    if (length == 0) raiseError(ErrorNumber::deviceUnavailable);
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(length);
  }
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\')
    raiseError(ErrorNumber::deviceUnavailable);
  std::vector<std::string> components;
  std::size_t start = 3;
  while (start < path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start)
      components.push_back(narrowed(std::wstring_view(path).substr(start, end - start)));
    start = end + 1;
  }
  return shapedDirectory(drive, std::move(components));
}

std::string hostRoot(char drive) {
  return {drive, ':', '\\'};
}

std::vector<std::string> listHostDirectory(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(hostPathForCalls(joinHostPath(path, "*")).c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::string> entries;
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
    if (name != L"." && name != L"..") entries.push_back(narrowed(name));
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
