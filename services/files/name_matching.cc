#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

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

// The forms an entry's name is known by: its code page 437 form (from UTF-8) and its bytes as
// they stand, once when they are the same.
std::vector<std::string> entryForms(const std::string& name) {
  std::optional<std::string> cp437 = utf8ToCodePage437(name);
  if (cp437 && *cp437 != name) return {std::move(*cp437), name};
  return {name};
}

// Whether a name is a short name already: typed as it stands, it names itself. Blanks and
// wildcards are not part of a short name, though the rules let a blank through.
bool fitsShortForm(const std::string& form) {
  for (char c : form)
    if (c == ' ' || isWildcard(c)) return false;
  const std::optional<std::string> shaped = shapeComponent(form);
  return shaped && *shaped == upperCase(form);
}

// The base name and extension that an alias is made of, each cut to the characters that fit.
struct AliasParts {
  std::string base, extension;
};

constexpr std::size_t aliasBaseLimit = 6;
constexpr std::size_t aliasExtensionLimit = 3;
constexpr int largestTail = 999999;  // "~999999" leaves one character of the base name

std::string aliasCharacters(std::string_view part, std::size_t limit) {
  std::string kept;
  for (char c : part) {
    if (kept.size() == limit) break;
    if (c == ' ' || c == '.') continue;
    if (isRefusedInName(c) || isWildcard(c) || isSeparator(c)) c = '_';
    kept += upperCase(c);
  }
  return kept;
}

AliasParts aliasParts(const std::string& name) {
  // A character that code page 437 lacks stands as "_"; a name that is not UTF-8 at all is
  // taken as its bytes, as the lookup takes it.
  const std::string form = utf8ToCodePage437(name, '_').value_or(name);
  std::string_view rest = form;
  rest.remove_prefix(std::min(rest.find_first_not_of('.'), rest.size()));
  const std::size_t dot = rest.rfind('.');
  AliasParts parts;
  parts.base = aliasCharacters(rest.substr(0, dot), aliasBaseLimit);
  if (dot != std::string_view::npos)
    parts.extension = aliasCharacters(rest.substr(dot + 1), aliasExtensionLimit);
  if (parts.base.empty()) parts.base.push_back('_');
  return parts;
}

std::string aliasWithTail(const AliasParts& parts, int number) {
  const std::string digits = std::to_string(number);
  std::string alias = parts.base.substr(0, std::min(aliasBaseLimit, 7 - digits.size()));
  alias += '~';
  alias += digits;
  if (!parts.extension.empty()) {
    alias += '.';
    alias += parts.extension;
  }
  return alias;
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

std::vector<std::string> shortAliases(const std::vector<HostEntry>& entries) {
  // Every name the directory's entries are known by: an alias that equals one would never be
  // reached, since those names are matched first.
  std::unordered_set<std::string> taken;
  std::vector<std::size_t> needing;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool fits = false;
    for (const std::string& form : entryForms(entries[i].name)) {
      taken.insert(comparable(upperCase(form)));
      if (std::optional<std::string> shaped = shapeComponent(form))
        taken.insert(comparable(*shaped));
      fits = fits || fitsShortForm(form);
    }
    if (!entries[i].shortName.empty()) {
      taken.insert(comparable(upperCase(entries[i].shortName)));
    } else if (!fits) {
      needing.push_back(i);
    }
  }
  std::sort(needing.begin(), needing.end(),
            [&](std::size_t a, std::size_t b) { return entries[a].name < entries[b].name; });

  std::vector<std::string> aliases(entries.size());
  // Where each base name and extension goes on counting, so that a directory of many alike
  // names does not try every number before the next.
  std::map<std::pair<std::string, std::string>, int> nextNumber;
  for (std::size_t i : needing) {
    const AliasParts parts = aliasParts(entries[i].name);
    int& number = nextNumber.try_emplace({parts.base, parts.extension}, 1).first->second;
    for (; number <= largestTail; ++number) {
      std::string alias = aliasWithTail(parts, number);
      if (taken.insert(alias).second) {
        aliases[i] = std::move(alias);
        ++number;
        break;
      }
    }
  }
  return aliases;
}

std::string bestMatch(std::string_view component, const std::vector<HostEntry>& entries) {
  const std::string wanted = comparable(component);
  const HostEntry* exact = nullptr;
  const HostEntry* shaped = nullptr;
  const auto before = [](const HostEntry* best, const HostEntry& entry) {
    return !best || entry.name < best->name;
  };
  for (const HostEntry& entry : entries) {
    // An entry is known by its code page 437 form and by its bytes as they stand: a name
    // typed with a character that code page 437 lacks (or in another encoding) reaches the
    // lookup as its bytes, and finds the entry with the same bytes.
    for (const std::string& form : entryForms(entry.name)) {
      if (comparable(upperCase(form)) == wanted) {
        if (before(exact, entry)) exact = &entry;
        continue;
      }
      std::optional<std::string> form83 = shapeComponent(form);
      if (form83 && comparable(*form83) == wanted && before(shaped, entry)) shaped = &entry;
    }
    if (!entry.shortName.empty() && comparable(upperCase(entry.shortName)) == wanted &&
        before(exact, entry))
      exact = &entry;
  }
  if (exact) return exact->name;
  if (shaped) return shaped->name;
  // Every alias holds a "~"; the others' names are matched without forming them.
  if (wanted.find('~') == std::string::npos) return {};
  const std::vector<std::string> aliases = shortAliases(entries);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!aliases[i].empty() && aliases[i] == wanted) return entries[i].name;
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
