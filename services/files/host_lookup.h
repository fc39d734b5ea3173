#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace paginum {

// The current directory of a drive: its host components and their shaped forms, one for one.
struct HostDirectory {
  char drive = 'C';
  std::vector<std::string> hostComponents;    // as the host spells them
  std::vector<std::string> shapedComponents;  // code page 437, shaped by the naming rules
};

// The host's side of the lookup; each host has its own.

// The letter of the current drive: C on a host without drive letters.
char hostCurrentDrive();

// Reads the current directory of a drive; raises 68 when there is no such drive or the host
// cannot give its current directory.
HostDirectory hostCurrentDirectory(char drive);

// Where the host paths of a drive begin ("/", "D:\").
std::string hostRoot(char drive);

// The host path of an entry of a host directory.
std::string joinHostPath(const std::string& directory, const std::string& name);

// The names in a host directory, "." and ".." left out; raises 76 when it is missing (or a
// file), and what the host error table gives when it cannot be read.
std::vector<std::string> listHostDirectory(const std::string& path);

// The same on every host.

// The directory of the host components, each shaped so that full names can name it.
HostDirectory shapedDirectory(char drive, std::vector<std::string> hostComponents);

// The shaped components joined by "\", as shapeFileName takes them.
std::string shapedPath(const HostDirectory& directory);

// Where a full name leads on the host.
struct HostName {
  std::string path;
  bool device = false;  // one of the old system's device names, mapped to a host device
};

// Matches each component of a full name against the host directories of its drive, those of
// the drive's working directory taken as they stand; raises 76 when a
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
