#include <optional>

#include "services/files/devices.h"
#include "services/files/file_name.h"
#include "services/files/host_lookup.h"
#include "services/runtime/run_time_error.h"
#include "services/text/code_page_437.h"
#include "services/text/naming_rules.h"

// How shaped names find the host's entries: the same rules on every host, which asks only for
// the directories' entries (host_lookup.cc and its twins).
namespace paginum {

namespace {

// Blanks that end the base name or the extension do not tell names apart: the old directory
// padded both fields with blanks.
std::string comparable(std::string_view component) {
  std::string key;
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (component[i] == ' ') {
      std::size_t next = i;
      while (next < component.size() && component[next] == ' ') ++next;
      if (next == component.size() || component[next] == '.') {
        i = next - 1;
        continue;
      }
    }
    key += component[i];
  }
  return key;
}

// A directory component that the naming rules refuse still needs a form: refused characters
// and wildcards become "_" and leading dots go, so that working in "~/.cache" or "a.b.c" stays
// possible. A wildcard left in would make the open refuse every name relative to it.
std::string shapeDirectory(const std::string& cp437) {
  if (!hasWildcard(cp437)) {
    if (std::optional<std::string> shaped = shapeComponent(cp437)) return *shaped;
  }
  std::string mended;
  bool dotSeen = false;
  for (char c : cp437) {
    if (c == '.') {
      if (mended.empty() || dotSeen) continue;
      dotSeen = true;
      mended += c;
    } else if (isRefusedInName(c) || isSeparator(c) || isWildcard(c)) {
      mended += '_';
    } else {
      mended += c;
    }
  }
  if (mended.empty() || mended[0] == '.') mended = '_' + mended;
  if (std::optional<std::string> shaped = shapeComponent(mended)) return *shaped;
  return "_";
}

}  // namespace

HostDirectory shapedDirectory(char drive, std::vector<std::string> hostComponents) {
  HostDirectory directory;
  directory.drive = drive;
  for (std::string& component : hostComponents) {
    std::string cp437 = utf8ToCodePage437(component).value_or(component);
    directory.shapedComponents.push_back(shapeDirectory(cp437));
    directory.hostComponents.push_back(std::move(component));
  }
  return directory;
}

std::string shapedPath(const HostDirectory& directory) {
  std::string path;
  for (const std::string& component : directory.shapedComponents) {
    if (!path.empty()) path += '\\';
    path += component;
  }
  return path;
}

std::string_view hostDeviceFor(std::string_view component) {
  const std::optional<DeviceRow> row =
      findDeviceName(comparable(component.substr(0, component.find('.'))));
  const char* path = row ? hostDevicePath(row->name) : nullptr;
  return path ? path : std::string_view();
}

std::string bestMatch(std::string_view component, const std::vector<std::string>& entries) {
  const std::string wanted = comparable(component);
  const std::string* exact = nullptr;
  const std::string* shaped = nullptr;
  for (const std::string& entry : entries) {
    // An entry is known by its code page 437 form and by its bytes as they stand: a name
    // typed with a character that code page 437 lacks (or in another encoding) reaches the
    // lookup as its bytes, and finds the entry with the same bytes.
    std::optional<std::string> cp437 = utf8ToCodePage437(entry);
    std::string forms[2] = {cp437.value_or(entry), entry};
    const int formCount = cp437 && *cp437 != entry ? 2 : 1;
    for (int k = 0; k < formCount; ++k) {
      if (comparable(upperCase(forms[k])) == wanted) {
        if (!exact || entry < *exact) exact = &entry;
        continue;
      }
      std::optional<std::string> form = shapeComponent(forms[k]);
      if (form && comparable(*form) == wanted && (!shaped || entry < *shaped)) shaped = &entry;
    }
  }
  if (exact) return *exact;
  if (shaped) return *shaped;
  return {};
}

HostName findHostName(std::string_view fullName, const HostDirectory& workingDirectory) {
  // Past "C:" and the root's separator.
  std::vector<std::string> components;
  std::size_t start = 3;
  while (start <= fullName.size()) {
    std::size_t end = start;
    while (end < fullName.size() && !isSeparator(fullName[end])) ++end;
    components.emplace_back(fullName.substr(start, end - start));
    start = end + 1;
  }
  if (components.size() == 1 && components[0].empty()) components.clear();  // the root

  // The components that came from the working directory name its host components.
  const char drive = fullName[0];
  const bool onWorkingDrive = drive == workingDirectory.drive;
  std::size_t taken = 0;
  std::string path = hostRoot(drive);
  while (onWorkingDrive && taken < components.size() &&
         taken < workingDirectory.shapedComponents.size() &&
         components[taken] == workingDirectory.shapedComponents[taken]) {
    path = joinHostPath(path, workingDirectory.hostComponents[taken]);
    ++taken;
  }

  for (std::size_t i = taken; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const std::string& component = components[i];
    if (last) {
      if (component.empty()) break;  // a trailing separator names the directory itself
      if (std::string_view device = hostDeviceFor(component); !device.empty()) {
        // Directories on the way must still exist, as they must for any file.
        listHostDirectory(path);
        return {std::string(device), true};
      }
    }
    std::string match =
        component.empty() ? std::string() : bestMatch(component, listHostDirectory(path));
    if (match.empty()) raiseError(last ? ErrorNumber::fileNotFound : ErrorNumber::pathNotFound);
    path = joinHostPath(path, match);
  }
  return {path, false};
}

}  // namespace paginum
