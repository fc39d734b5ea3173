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

// An entry of a host directory.
struct HostEntry {
  std::string name;       // as the host spells it
  std::string shortName;  // the host's own short name of a long one (Windows' QUARTE~1.TXT)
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

// The entries of a host directory, "." and ".." left out; raises 76 when it is missing (or a
// file), and what the host error table gives when it cannot be read.
std::vector<HostEntry> listHostDirectory(const std::string& path);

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

// Of the host entries, the name of the one that a shaped component names: an entry whose
// upper-cased name (or the host's short name) equals it before any that only shapes to it,
// and those before an entry whose short alias it is; among equals the first in byte order.
// An entry is taken both in code page 437 (from UTF-8) and as its bytes as they stand, so
// that a name that does not convert finds the entry with the same bytes. The empty string
// when none matches.
std::string bestMatch(std::string_view component, const std::vector<HostEntry>& entries);

// The short aliases of the entries whose names do not fit the 8.3 form, formed as Windows
// forms a short name for a long one, so that every entry can be named: leading dots and all
// blanks and dots but the last dot dropped, refused characters and wildcards as "_", letters
// in upper case, a character that code page 437 lacks as "_"; the first six characters of the
// base name ("_" when none is left), "~" and a number, "." and the first three characters of
// the extension. The entries take their numbers in the byte order of their names, each the
// lowest that leaves its alias unlike every name, host short name or shaped form of the
// directory's entries and every alias given before it: QUARTE~1.TXT, QUARTE~2.TXT, ...,
// QUART~10.TXT (the base name gives way to a longer number). One for each entry, in their
// order: empty for an entry that fits the 8.3 form or has a short name of the host's own.
std::vector<std::string> shortAliases(const std::vector<HostEntry>& entries);

}  // namespace paginum
