#pragma once

#include <cstdint>
#include <string>

namespace paginum {

// The whole processors that the CPU quota of this process's control group lets it use, as the
// host's files under `root` ("/" on the host itself) say: cgroup v2's cpu.max, or v1's
// cpu.cfs_quota_us over cpu.cfs_period_us, for the group and each group above it, the least
// of them rounded up, at least one. 0 where no quota holds or the files cannot be read.
unsigned processorQuota(const std::string& root);

// Of the `counted` processors that the host tells (its affinity mask, or those online; less
// than 1 where it tells none, and one is taken), those that a quota of `quota` whole processors
// leaves (processorQuota; 0 where none holds).
unsigned processorsWithinQuota(long counted, unsigned quota);

// The bytes of memory that this process's control group may hold, as the files under `root`
// say: cgroup v2's memory.max, or v1's memory.limit_in_bytes, the least of the group's and
// those of the groups above it. 0 where no limit holds or the files cannot be read.
std::uint64_t memoryLimit(const std::string& root);

}  // namespace paginum
