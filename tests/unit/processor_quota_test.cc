/*
 * Checks processorQuota, memoryLimit and processorsWithinQuota against hosts that exist only as
 * files. A Tree describes what such a host shows under /proc and the control group mounts;
 * writeTree lays it out in a scratch directory, and that directory's path is passed as the root,
 * so the results do not hang on the machine running the tests. The helpers v2 and v1 build a whole
 * host, and with and without derive the odd ones from it. The last test takes plain numbers and
 * needs no files.
 */
#include "services/runtime/processor_quota.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "scratch_directory.h"

namespace paginum {
namespace {

using Tree = std::map<std::string, std::string>;  // path under the root, and the file's text

// A host with only the v2 tree, the process in /app.slice/run.scope.
const std::string v2Groups = "0::/app.slice/run.scope\n";
// The mount shows the hierarchy from its root "/", so the group's files lie at the mount point
// plus the path in v2Groups.
const std::string v2Mounts =
    "25 30 0:22 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
// A v1 host, cpu and cpuacct mounted together, the process in /batch/job.
const std::string v1Groups =
    "12:memory:/batch/job\n4:cpu,cpuacct:/batch/job\n1:name=systemd:/batch/job\n0::/batch/job\n";
// The cpu hierarchy comes after the tmpfs and memory mounts, so taking the first line, or the
// first of type cgroup, would lead to the wrong directory.
const std::string v1Mounts =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// Paths in a Tree have no leading '/', and this prefix ends in one so that file names can be
// appended directly.
const std::string v1Cpu = "sys/fs/cgroup/cpu,cpuacct/";

// The text is written as given, so a case decides itself whether the file ends in a newline.
Tree v2(const std::string& cpuMax) {
  return {{"proc/self/cgroup", v2Groups},
          {"proc/self/mountinfo", v2Mounts},
          {"sys/fs/cgroup/app.slice/run.scope/cpu.max", cpuMax}};
}

// The top group is given -1, no quota, so the job's own pair is what bounds it: 250000 over 100000
// is 2.5 processors, expected as 3.
Tree v1(const std::string& quota, const std::string& period) {
  return {{"proc/self/cgroup", v1Groups},
          {"proc/self/mountinfo", v1Mounts},
          {v1Cpu + "batch/job/cpu.cfs_quota_us", quota},
          {v1Cpu + "batch/job/cpu.cfs_period_us", period},
          {v1Cpu + "cpu.cfs_quota_us", "-1\n"},
          {v1Cpu + "cpu.cfs_period_us", "100000\n"}};
}

// Assignment lets an entry of more replace one already in the tree; the garbage cases rely on this
// to overwrite a good /proc file.
Tree with(Tree tree, const Tree& more) {
  for (const auto& [path, text] : more) tree[path] = text;
  return tree;
}

// The path must be spelled exactly as the key is, since erasing an absent key changes nothing.
Tree without(Tree tree, const std::string& path) {
  tree.erase(path);
  return tree;
}

// An entry with empty text still makes a file, which keeps "an empty quota file" distinct from a
// missing one.
void writeTree(const ScratchDirectory& scratch, const Tree& tree) {
  for (const auto& [path, text] : tree) {
    const std::filesystem::path file = scratch.file(path);
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // code under test reads it.
    std::ofstream(file) << text;
  }
}

struct Case {
  const char* what;
  Tree tree;
  unsigned processors;  // 0: no quota
};

TEST(ProcessorQuota, ReadsTheControlGroupsQuotaFromItsFiles) {
  // Along the path the smallest quota wins: 4 processors in the group and 3 in its parent give 3.
  // Missing or malformed input gives 0, no quota, rather than the minimum of 1. In the container
  // case the mount's root equals the group's path, so the files sit right at the mount point. The
  // doubled backslash puts a literal \040 into mountinfo, while the directory on disk has a real
  // blank.
  const Case cases[] = {
      {"v2, two processors", v2("200000 100000\n"), 2},
      {"v2, one and a half processors, rounded up", v2("150000 100000\n"), 2},
      {"v2, a tenth of one, at least one", v2("10000 100000\n"), 1},
      {"v2, no quota", v2("max 100000\n"), 0},
      {"v2, the parent's quota bounds the group's",
       with(v2("400000 100000\n"), {{"sys/fs/cgroup/app.slice/cpu.max", "300000 100000\n"}}), 3},
      {"v2, the group's own quota below its parent's",
       with(v2("100000 100000\n"), {{"sys/fs/cgroup/app.slice/cpu.max", "max 100000\n"}}), 1},
      {"v2, mounted elsewhere",
       {{"proc/self/cgroup", v2Groups},
        {"proc/self/mountinfo", "25 30 0:22 / /cg2 rw - cgroup2 cgroup2 rw\n"},
        {"cg2/app.slice/run.scope/cpu.max", "300000 100000"}},
       3},
      {"v2, a blank in the mount point",
       {{"proc/self/cgroup", v2Groups},
        {"proc/self/mountinfo", "25 30 0:22 / /my\\040cg rw - cgroup2 cgroup2 rw\n"},
        {"my cg/app.slice/run.scope/cpu.max", "500000 100000"}},
       5},
      {"v2, no mountinfo: the usual mount point",
       without(v2("200000 100000"), "proc/self/mountinfo"), 2},
      {"v1, three processors", v1("300000\n", "100000\n"), 3},
      {"v1, 2.5 processors, rounded up", v1("250000", "100000"), 3},
      {"v1, no quota", v1("-1\n", "100000\n"), 0},
      {"v1, a container's mount showing its own group at the top",
       {{"proc/self/cgroup", v1Groups},
        {"proc/self/mountinfo",
         "37 36 0:33 /batch/job /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "200000"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}},
       2},
      {"v1, the cpu hierarchy is taken before the v2 line",
       with(v1("100000", "100000"), {{"sys/fs/cgroup/unified/batch/job/cpu.max", "800000 100000"}}),
       1},
      {"no /proc/self/cgroup", without(v2("200000 100000"), "proc/self/cgroup"), 0},
      {"no cpu.max", without(v2("200000 100000"), "sys/fs/cgroup/app.slice/run.scope/cpu.max"), 0},
      {"v1 without its period",
       without(v1("200000", "100000"), v1Cpu + "batch/job/cpu.cfs_period_us"), 0},
      {"v1 without its mount", without(v1("200000", "100000"), "proc/self/mountinfo"), 0},
      {"nothing at all", {}, 0},
      {"garbage in cpu.max", v2("lots 100000\n"), 0},
      {"cpu.max of one field", v2("200000\n"), 0},
      {"cpu.max of three fields", v2("200000 100000 5\n"), 0},
      {"a zero period", v2("200000 0\n"), 0},
      {"a number with a tail", v1("200000us", "100000"), 0},
      {"an empty quota file", v1("", "100000"), 0},
      {"garbage in /proc/self/cgroup",
       with(v2("200000 100000"), {{"proc/self/cgroup", "nothing here\n::\n"}}), 0},
      {"garbage in mountinfo",
       with(v1("200000", "100000"), {{"proc/self/mountinfo", "a b c\n- cgroup\n\n"}}), 0},
      {"a quota larger than any count", v2("9223372036854775807 1"), ~0u},
  };
  // Each case has its own ScratchDirectory, because many of them depend on a file being absent.
  for (const Case& test : cases) {
    const ScratchDirectory scratch;
    writeTree(scratch, test.tree);
    EXPECT_EQ(processorQuota(scratch.path()), test.processors) << test.what;
    // The root may be named with or without its last '/'.
    EXPECT_EQ(processorQuota(scratch.path().substr(0, scratch.path().size() - 1)), test.processors)
        << test.what;
  }
}

// What the host tells (an affinity mask's count, or sysconf's count of processors online, -1
// where it cannot say), bounded by the quota.
TEST(ProcessorQuota, ReadsTheControlGroupsMemoryLimitFromItsFiles) {
  const std::string v2Group = "sys/fs/cgroup/app.slice/run.scope/memory.max";
  const std::string v1Memory = "sys/fs/cgroup/memory/";
  const Tree v2Host = {{"proc/self/cgroup", v2Groups}, {"proc/self/mountinfo", v2Mounts}};
  // The top group's figure is 2^63 - 4096, which counts as no limit. In the case with a limit on
  // /batch, the job has no file of its own, so the search must go on upwards past a missing file
  // to find 12582912, or 12 << 20.
  const Tree v1Host = {{"proc/self/cgroup", v1Groups},
                       {"proc/self/mountinfo", v1Mounts},
                       {v1Memory + "memory.limit_in_bytes", "9223372036854771712\n"}};
  const struct {
    const char* what;
    Tree tree;
    // A file that says 0 is also expected to give 0, the same as no limit.
    std::uint64_t bytes;  // 0: no limit
  } cases[] = {
      {"v2: the group's memory.max", with(v2Host, {{v2Group, "16777216\n"}}), 16 << 20},
      {"v2: max", with(v2Host, {{v2Group, "max\n"}}), 0},
      {"v2: a group above with less",
       with(v2Host, {{v2Group, "max\n"}, {"sys/fs/cgroup/app.slice/memory.max", "8388608\n"}}),
       8 << 20},
      {"v2: no memory.max", v2Host, 0},
      {"v1: the group's limit",
       with(v1Host, {{v1Memory + "batch/job/memory.limit_in_bytes", "25165824\n"}}), 24 << 20},
      {"v1: no limit (the largest count, in whole pages)",
       with(v1Host, {{v1Memory + "batch/job/memory.limit_in_bytes", "9223372036854771712\n"}}), 0},
      {"v1: a limit on the group above",
       with(v1Host, {{v1Memory + "batch/memory.limit_in_bytes", "12582912\n"}}), 12 << 20},
      {"garbage", with(v2Host, {{v2Group, "lots\n"}}), 0},
      {"a limit of nothing", with(v2Host, {{v2Group, "0\n"}}), 0},
  };
  for (const auto& test : cases) {
    const ScratchDirectory scratch;
    writeTree(scratch, test.tree);
    EXPECT_EQ(memoryLimit(scratch.path()), test.bytes) << test.what;
  }
}

// A quota of 0 leaves the count alone, so 8 stays 8. A count below one is raised to 1 before the
// quota applies: -1 under a quota of 4 gives 1, not 4. The count is signed so that -1 does not
// turn into a huge number that the quota would then cut to 4.
TEST(ProcessorQuota, BoundsTheProcessorsTheHostTells) {
  const struct {
    const char* what;
    long counted;
    unsigned quota, processors;
  } cases[] = {
      {"no quota", 8, 0, 8},
      {"a quota below the count", 8, 3, 3},
      {"a quota above the count", 2, 4, 2},
      {"a host that tells none", 0, 0, 1},
      {"a host that cannot say", -1, 0, 1},
      {"a host that cannot say, under a quota", -1, 4, 1},
  };
  for (const auto& test : cases)
    EXPECT_EQ(processorsWithinQuota(test.counted, test.quota), test.processors) << test.what;
}

}  // namespace
}  // namespace paginum
