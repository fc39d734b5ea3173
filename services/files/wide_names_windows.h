#pragma once

// Names between the program, which keeps host names in UTF-8 as a POSIX host gives them, and
// Windows' own calls, which take UTF-16. Only Windows files include this.
#include <windows.h>

#include <string>
#include <string_view>

namespace paginum {

inline std::wstring widened(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

inline std::string narrowed(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// The form of a host path that Windows' calls take: a full path on a drive (D:\...) goes with
// the \\?\ prefix, so that it may be longer than MAX_PATH and names each entry exactly as
// its directory's listing spelt it; a device's name (NUL, \\.\COM1) goes as it stands.
inline std::wstring hostPathForCalls(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') return L"\\\\?\\" + widened(path);
  return widened(path);
}

}  // namespace paginum
