#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// What the reading threads of parallel_scan.h ask of the host: positioned reads of the file, a
// look at whether its bytes are in the page cache, and how many processors the process may
// use. Each host has its own file of these calls; the threads' logic is the same everywhere.

namespace paginum {

// A positioned read: pread, or a test's stand-in.
using ReadAt = ssize_t (*)(int handle, void* bytes, std::size_t count, off_t offset);

// Where the units of a file come from: the host (hostUnitSource), or a test's stand-in for it.
struct UnitSource {
  ReadAt readAt;
  // Whether the file's bytes from `offset` on are at hand at once: reading units with many
  // threads at once is for those. From the disk the host reads ahead only for one reader going
  // through the file in order.
  bool (*cachedAt)(int handle, std::uint64_t offset);
};

// pread and the host's page cache (fileIsCachedAt). The reader has advised the file as read in
// order when it opened it.
extern const UnitSource hostUnitSource;

// A positioned read that fails with EAGAIN rather than wait for the disk (preadv2 with
// RWF_NOWAIT).
ssize_t readWithoutWaiting(int handle, void* bytes, std::size_t count, off_t offset);

// The processors this process may run on: those of its affinity mask, no more than its
// control group's CPU quota grants (processorQuota).
unsigned usableProcessors();

}  // namespace paginum
