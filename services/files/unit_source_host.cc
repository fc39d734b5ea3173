/*
 * Answers the reading threads' questions on Linux by thin calls to the kernel, keeping no state
 * between them.
 */
#include "services/files/unit_source_host.h"

#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "services/files/parallel_scan.h"
#include "services/files/processor_quota.h"

namespace paginum {

ssize_t readWithoutWaiting(int handle, void* bytes, std::size_t count, off_t offset) {
  iovec span{bytes, count};
  // May return fewer bytes than count when only the first part is cached.
  return preadv2(handle, &span, 1, offset, RWF_NOWAIT);
}

constinit const UnitSource hostUnitSource = {
    .readAt = ::pread,
    .cachedAt = [](int handle, std::uint64_t offset) { return fileIsCachedAt(handle, offset); },
};

unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A mask too large for cpu_set_t also fails here, leaving one thread.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const auto affinity = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  // Under a quota, threads beyond it only take turns on the processors it grants.
  const unsigned quota = processorQuota("/");
  // Zero sets no limit: affinity 8 with quota 2 gives 2, with quota 0 gives 8.
  return quota > 0 ? std::min(affinity, quota) : affinity;
}

}  // namespace paginum
