#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "services/files/cache_policy.h"

// What the reading threads of parallel_scan.h ask of the host: positioned reads of the file, a
// look at whether its bytes are in the page cache, and how many processors the process may
// use. Each host has its own file of these calls; the threads' logic is the same everywhere.

namespace paginum {

// A file mapped whole, for its units to be summed up where they lie.
struct MappedFile {
  const std::uint8_t* bytes = nullptr;  // nullptr: not mapped
  std::uint64_t size = 0;               // as the file was when it was mapped
};

// Units summed up in a shared mapping of the file, which spares the copy a positioned read
// makes: the host's mmap, or a test's stand-in for it.
struct UnitMapping {
  MappedFile (*map)(int handle);
  void (*unmap)(const MappedFile& file);
  // Has the unit's pages at hand; false where the host cannot give them all (a page it cannot
  // read, a file cut short), and a positioned read then says what stands there.
  bool (*fetch)(const std::uint8_t* bytes, std::size_t length);
  // After the fetched unit has been summed up: whether the host held every byte of it all the
  // while. Where it did not (a page lost, the file cut short, and perhaps written back since),
  // a positioned read of the unit says what stands there now.
  bool (*heldWhole)(int handle, std::uint64_t offset, std::size_t length);
  // Done with the unit: gives its pages back, as mapped pages count as the process's memory.
  void (*drop)(const std::uint8_t* bytes, std::size_t length);
};

// Where the units of a file come from: the host (hostUnitSource), or a test's stand-in for it.
struct UnitSource {
  ReadAt readAt;
  // Whether the file's bytes from `offset` on are at hand at once: reading units with many
  // threads at once is for those. From the disk the host reads ahead only for one reader going
  // through the file in order.
  bool (*cachedAt)(int handle, std::uint64_t offset);
  // nullptr: each unit is read with readAt, as it is for many threads, and for units that lie
  // beyond the mapped size or whose pages cannot be fetched.
  const UnitMapping* mapping = nullptr;
};

// pread, the host's page cache (fileIsCachedAt, from countCachedPages where the host counts
// them, else readWithoutWaiting) and its mapping of the file. The reader has
// advised the file as read in order when it opened it.
extern const UnitSource hostUnitSource;

// What the host's own count of a file's cached pages says (cachestat, Linux 6.5 on), of every
// page of a small file and of stretches spread over a large one; nullopt where it cannot say.
std::optional<CachedPages> countCachedPages(int handle, std::uint64_t offset);

// A positioned read that fails with EAGAIN rather than wait for the disk (preadv2 with
// RWF_NOWAIT).
ssize_t readWithoutWaiting(int handle, void* bytes, std::size_t count, off_t offset);

// A handle of the same open file as `handle`, the caller's own to close; -1 where the host
// gives none.
int ownHandle(int handle);
void closeOwnHandle(int handle);

// The processors this process may run on: those of its affinity mask (on a host without one,
// those online), no more than its control group's CPU quota grants (processorQuota).
unsigned usableProcessors();

// The bytes of memory this process's control group may hold (memoryLimit); 0 where none holds.
std::uint64_t processMemoryLimit();

}  // namespace paginum
