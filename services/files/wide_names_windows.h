#pragma once

// Host paths in the forms Windows' own calls take. Only Windows files include this.
#include <string>
#include <string_view>
#include <vector>

#include "services/runtime/wide_text_windows.h"

namespace paginum {

// Whether a path is on a network share (\\server\share\...), not a device (\\.\COM1) nor
// already in the long form (\\?\...).
inline bool onNetworkShare(std::wstring_view path) {
  return path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'.' &&
         path[2] != L'?';
}

// The form of a host path that Windows' calls take: a full path on a drive (D:\...) or a share
// (\\server\share\...) goes in the long form (\\?\D:\..., \\?\UNC\server\share\...), so that
// it may be longer than MAX_PATH and names each entry exactly as its directory's listing spelt
// it; a device's name (NUL, \\.\COM1) goes as it stands.
inline std::wstring hostPathForCalls(std::string_view path) {
  std::wstring wide = widened(path);
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  if (onNetworkShare(wide)) return L"\\\\?\\UNC" + wide.substr(1);
  return wide;
}

// A full directory path cut at its root: "D:\" or "\\server\share\", then its directories.
struct SplitDirectory {
  std::wstring root;  // empty when the path has neither a drive nor a share
  std::vector<std::wstring> components;
};

inline SplitDirectory splitDirectory(std::wstring_view path) {
  SplitDirectory split;
  std::size_t start = 0;
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
    start = 3;
  } else if (onNetworkShare(path)) {
    // Past the server's name and the share's, each ended by a separator or the path's end.
    const std::size_t server = path.find(L'\\', 2);
    if (server == std::wstring_view::npos || server == 2) return split;
    const std::size_t share = path.find(L'\\', server + 1);
    if (share == server + 1) return split;
    start = share == std::wstring_view::npos ? path.size() : share + 1;
  } else {
    return split;
  }
  split.root = path.substr(0, start);
  if (split.root.back() != L'\\') split.root += L'\\';
  while (start < path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > start) split.components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return split;
}

}  // namespace paginum
