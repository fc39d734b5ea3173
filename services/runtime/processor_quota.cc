#include "services/runtime/processor_quota.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paginum {

namespace {

// With the C library's streams: the first use of the C++ ones sets up their locale, which
// took 0.2 ms of the start here.
std::optional<std::string> fileText(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return std::nullopt;
  std::string text;
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::optional<std::int64_t> number(std::string_view text) {
  text = trimmed(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A quota of no processors at all, or a negative one (v1's -1), is no quota.
unsigned wholeProcessors(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return 0;
  const std::int64_t whole = *quota / *period + (*quota % *period != 0);
  return static_cast<unsigned>(std::min<std::int64_t>(whole, std::numeric_limits<unsigned>::max()));
}

// cpu.max: the quota and the period, or "max" and the period where none holds.
unsigned quotaV2(const std::string& group) {
  const std::optional<std::string> text = fileText(group + "/cpu.max");
  if (!text) return 0;
  const std::vector<std::string_view> fields = split(trimmed(*text), ' ');
  if (fields.size() != 2) return 0;
  return wholeProcessors(number(fields[0]), number(fields[1]));
}

unsigned quotaV1(const std::string& group) {
  const std::optional<std::string> quota = fileText(group + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = fileText(group + "/cpu.cfs_period_us");
  if (!quota || !period) return 0;
  return wholeProcessors(number(*quota), number(*period));
}

// 0 stands for no limit at all.
template <typename Limit>
Limit least(Limit a, Limit b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// A group's limit bounds every group below it: the least along the way up to the mount.
template <typename Limit>
Limit leastUpFrom(const std::string& mount, std::string_view group,
                  Limit (*limitOf)(const std::string&)) {
  Limit limit = 0;
  for (;;) {
    while (group.ends_with('/')) group.remove_suffix(1);
    limit = least(limit, limitOf(mount + std::string(group)));
    const std::size_t parent = group.rfind('/');
    if (group.empty() || parent == std::string_view::npos) return limit;
    group = group.substr(0, parent);
  }
}

// mountinfo writes a blank, a tab, a line end and a backslash in a path as octal escapes.
std::string unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        path +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return path;
}

struct Mount {
  std::string root;   // the group that the mount shows at its top
  std::string point;  // where it is mounted
};

// The mount of the cgroup v2 tree (`controller` empty), or of the v1 hierarchy with that
// controller.
std::optional<Mount> cgroupMount(const std::string& mountInfo, std::string_view controller) {
  for (const std::string_view line : split(mountInfo, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    if (controller.empty() ? type != "cgroup2" : type != "cgroup") continue;
    if (!controller.empty()) {
      const std::vector<std::string_view> options = split(dash[3], ',');
      if (std::find(options.begin(), options.end(), controller) == options.end()) continue;
    }
    return Mount{unescaped(fields[3]), unescaped(fields[4])};
  }
  return std::nullopt;
}

// The group's directory under its mount: a mount that shows a group at its top (a container's
// own) holds what is below that group.
std::string_view groupUnder(const Mount& mount, std::string_view group) {
  if (mount.root == "/") return group;
  if (group.starts_with(mount.root) &&
      (group.size() == mount.root.size() || group[mount.root.size()] == '/'))
    return group.substr(mount.root.size());
  return {};
}

// The least limit of this process's groups, as the host's files under `root` say: in the v1
// hierarchy with `controller` where there is one (the v2 tree then lacks that controller), else
// in the v2 tree; 0 where none holds or the files cannot be read.
template <typename Limit>
Limit leastLimit(const std::string& root, std::string_view controller,
                 Limit (*v1Limit)(const std::string&), Limit (*v2Limit)(const std::string&)) {
  try {
    const std::string base = root.ends_with('/') ? root.substr(0, root.size() - 1) : root;
    const std::optional<std::string> groups = fileText(base + "/proc/self/cgroup");
    if (!groups) return 0;
    // Each line: hierarchy:controllers:group; the v2 line is 0::.
    std::optional<std::string_view> v1Group, v2Group;
    for (const std::string_view line : split(*groups, '\n')) {
      const std::size_t first = line.find(':');
      const std::size_t second =
          first == std::string_view::npos ? first : line.find(':', first + 1);
      if (second == std::string_view::npos) continue;
      const std::string_view controllers = line.substr(first + 1, second - first - 1);
      const std::string_view group = line.substr(second + 1);
      if (line.substr(0, first) == "0" && controllers.empty()) v2Group = group;
      const std::vector<std::string_view> names = split(controllers, ',');
      if (std::find(names.begin(), names.end(), controller) != names.end()) v1Group = group;
    }
    const std::string mountInfo = fileText(base + "/proc/self/mountinfo").value_or("");
    if (v1Group) {
      const std::optional<Mount> mount = cgroupMount(mountInfo, controller);
      if (!mount) return 0;
      return leastUpFrom(base + mount->point, groupUnder(*mount, *v1Group), v1Limit);
    }
    if (v2Group) {
      const Mount mount = cgroupMount(mountInfo, "").value_or(Mount{"/", "/sys/fs/cgroup"});
      return leastUpFrom(base + mount.point, groupUnder(mount, *v2Group), v2Limit);
    }
  } catch (const std::exception&) {
  }
  return 0;
}

// A limit in bytes; v2's "max", v1's page-rounded largest count, and nothing positive are none.
std::uint64_t bytesLimit(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::optional<std::int64_t> bytes = number(*text);
  constexpr std::int64_t noLimitFrom = std::int64_t{1} << 62;
  if (!bytes || *bytes <= 0 || *bytes >= noLimitFrom) return 0;
  return static_cast<std::uint64_t>(*bytes);
}

std::uint64_t memoryV2(const std::string& group) {
  return bytesLimit(fileText(group + "/memory.max"));
}

std::uint64_t memoryV1(const std::string& group) {
  return bytesLimit(fileText(group + "/memory.limit_in_bytes"));
}

}  // namespace

unsigned processorQuota(const std::string& root) {
  return leastLimit(root, "cpu", quotaV1, quotaV2);
}

std::uint64_t memoryLimit(const std::string& root) {
  return leastLimit(root, "memory", memoryV1, memoryV2);
}

unsigned processorsWithinQuota(long counted, unsigned quota) {
  unsigned told = 1;
  if (counted > 1)
    told = static_cast<unsigned>(std::min<unsigned long>(static_cast<unsigned long>(counted),
                                                         std::numeric_limits<unsigned>::max()));
  // Under a quota, threads beyond it only take turns on the processors it grants.
  return quota > 0 ? std::min(told, quota) : told;
}

}  // namespace paginum
