#include "services/files/unit_source_host.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if PAGINUM_HAVE_CACHESTAT
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "services/files/host_input.h"
#include "services/runtime/processor_quota.h"

namespace paginum {

namespace {

std::uintptr_t pageSize() {
  static const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uintptr_t>(size) : 4096;
}

}  // namespace

std::optional<CachedPages> countCachedPages(int handle, std::uint64_t offset) {
#if PAGINUM_HAVE_CACHESTAT
  constexpr long cachestatCall = 451;  // not yet in every system's headers
  struct Range {
    std::uint64_t offset;
    std::uint64_t length;
  };
  struct Counts {
    std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
  };
  struct stat status {};
  if (fstat(handle, &status) != 0 || status.st_size < 0) return std::nullopt;
  const std::uint64_t page = pageSize();
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t first = offset / page;
  const std::uint64_t pages = size > offset ? (size + page - 1) / page - first : 0;
  // The count walks the cache's tree page by page: 10 ms for a GiB here. Some stretches spread
  // evenly over the file tell nearly as well in a hundredth of that, and a file read halfway
  // shows as such.
  constexpr std::uint64_t stretches = 32, stretchPages = 64;
  CachedPages counted;
  const auto count = [&](std::uint64_t from, std::uint64_t length) {
    Range range{from * page, length * page};  // a length of 0 would run to the file's end
    Counts counts{};
    if (syscall(cachestatCall, handle, &range, &counts, 0) != 0) return false;
    counted.cached += std::min(counts.cached, length);
    counted.pages += length;
    return true;
  };
  if (pages <= stretches * stretchPages) {
    if (pages > 0 && !count(first, pages)) return std::nullopt;
  } else {
    for (std::uint64_t k = 0; k < stretches; ++k)
      if (!count(first + (pages - stretchPages) * k / (stretches - 1), stretchPages))
        return std::nullopt;
  }
  return counted;
#else
  (void)handle;
  (void)offset;
  return std::nullopt;
#endif
}

ssize_t readWithoutWaiting(int handle, void* bytes, std::size_t count, off_t offset) {
#if PAGINUM_HAVE_PREADV2
  iovec span{bytes, count};
  return preadv2(handle, &span, 1, offset, RWF_NOWAIT);
#else
  // Refused as a file system without RWF_NOWAIT refuses it: the file counts as not cached.
  (void)handle, (void)bytes, (void)count, (void)offset;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

namespace {

MappedFile mapForUnits(int handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) return {};
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > std::numeric_limits<std::size_t>::max()) return {};
  void* bytes = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, handle, 0);
  if (bytes == MAP_FAILED) return {};
  // Without MADV_POPULATE_READ (Linux before 5.14, other hosts) each thread would fault its unit in
  // a few pages at a time: positioned reads do better there.
  if (!readInMappedPages(bytes, 0)) {
    munmap(bytes, static_cast<std::size_t>(size));
    return {};
  }
  catchMappedRangeFaults();
  return {static_cast<const std::uint8_t*>(bytes), size};
}

void unmapForUnits(const MappedFile& file) {
  munmap(const_cast<std::uint8_t*>(file.bytes), static_cast<std::size_t>(file.size));
}

// The pages that hold the bytes; only those wholly within them when `within`.
std::pair<void*, std::size_t> pagesOf(const std::uint8_t* bytes, std::size_t length, bool within) {
  const std::uintptr_t page = pageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t first = within ? (start + page - 1) / page * page : start / page * page;
  const std::uintptr_t end = within ? (start + length) / page * page : start + length;
  return {reinterpret_cast<void*>(first), end > first ? end - first : 0};
}

bool fetchMappedUnit(const std::uint8_t* bytes, std::size_t length) {
  // One call maps every page of the unit, where faults would map a few at a time; a page the
  // host cannot give fails it, instead of a fault.
  const auto [pages, span] = pagesOf(bytes, length, false);
  if (!readInMappedPages(pages, span)) return false;
  guardMappedRange(bytes, length);
  return true;
}

bool heldWholeMappedUnit(int handle, std::uint64_t offset, std::size_t length) {
  if (intactGuardedBytes() < length) return false;
  struct stat status {};
  return fstat(handle, &status) == 0 &&
         static_cast<std::uint64_t>(status.st_size) >= offset + length;
}

void dropMappedUnit(const std::uint8_t* bytes, std::size_t length) {
  endMappedRangeGuard();
  // A page shared with a unit next to it stays for that unit's thread.
  const auto [pages, span] = pagesOf(bytes, length, true);
  if (span > 0) madvise(pages, span, MADV_DONTNEED);
}

// The host's shared mapping of the file.
constinit const UnitMapping hostUnitMapping = {
    .map = mapForUnits,
    .unmap = unmapForUnits,
    .fetch = fetchMappedUnit,
    .heldWhole = heldWholeMappedUnit,
    .drop = dropMappedUnit,
};

}  // namespace

constinit const UnitSource hostUnitSource = {
    .readAt = ::pread,
    .cachedAt =
        [](int handle, std::uint64_t offset) {
          return fileIsCachedAt(handle, offset, countCachedPages, readWithoutWaiting);
        },
    .mapping = &hostUnitMapping,
};

unsigned usableProcessors() {
#if PAGINUM_HAVE_SCHED_GETAFFINITY
  cpu_set_t set;
  CPU_ZERO(&set);
  const long counted = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
#else
  // Without an affinity mask to read, the processors that are running: -1 where none is told.
  const long counted = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  return processorsWithinQuota(counted, processorQuota("/"));
}

}  // namespace paginum
