#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace paginum {

// The working directory: its host components and their shaped forms, one for one.
struct HostDirectory {
  std::vector<std::string> hostComponents;    // as the host spells them
  std::vector<std::string> shapedComponents;  // code page 437, shaped by the naming rules
};

// Reads the working directory; raises 68 when the host cannot give it.
HostDirectory hostCurrentDirectory();

// The shaped components joined by "\", as shapeFileName takes them.
std::string shapedPath(const HostDirectory& directory);

// Where a full name leads on the host.
struct HostName {
  std::string path;
  bool device = false;  // one of the old system's device names, mapped to a host device
};

// Matches each component of a full name against the host directories; raises 76 when a
// directory on the way is missing, 53 when the last component is, and what the host error
// table gives when a directory cannot be read.
HostName findHostName(std::string_view fullName, const HostDirectory& workingDirectory);

// The host device of an old device name in a last component ("NUL", "CON.TXT"), or empty.
std::string_view hostDeviceFor(std::string_view component);

// Of the host entries, the one that a shaped component names: an entry whose upper-cased name
// equals it before any that only shapes to it, and among equals the first in byte order. An
// entry is taken both in code page 437 (from UTF-8) and as its bytes as they stand, so that a
// name that does not convert finds the entry with the same bytes. The empty string when none
// matches.
std::string bestMatch(std::string_view component, const std::vector<std::string>& entries);

}  // namespace paginum
