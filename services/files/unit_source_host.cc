#include "services/files/unit_source_host.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if PAGINUM_HAVE_CACHESTAT
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "services/runtime/processor_quota.h"
#include "services/runtime/signals_posix.h"
#include "services/runtime/terminal.h"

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

// The range of the file that a thread sums up where it lies, and how many of its bytes are
// intact: each thread's own, as a fault is met by the thread that touched the page.
constinit thread_local std::atomic<const std::uint8_t*> guardedStart{nullptr};
constinit thread_local std::atomic<std::size_t> guardedLength{0};
constinit thread_local std::atomic<std::size_t> guardedIntact{0};
static_assert(std::atomic<const std::uint8_t*>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "the SIGBUS handler may only touch lock-free atomics");

// A page of the guarded range that the host could not give when it was touched (the file was
// cut short, or a page could not be read in again after the fetch had read it). Only the
// record is made here: zero pages take the place of the rest of the range, so that the load
// that met the fault can finish, and the thread learns from the record in ordinary code that
// it must read those bytes again (heldWholeMappedUnit). The zero pages are mapped with mmap,
// which on the hosts that map units is the bare system call: the fault is the thread's own,
// met synchronously, so nothing it interrupts holds a lock the call could need. Any other
// SIGBUS ends the run as it would have without the handler, once the terminal has its own
// settings back.
void rangeFault(int, siginfo_t* info, void*) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  const std::uint8_t* start = guardedStart.load();
  const std::size_t length = guardedLength.load();
  if (!start || address < start || address >= start + length) endBySignal(SIGBUS);
  // The range may start within a page: the zero pages start at that page's start.
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(address) / pageSize() * pageSize();
  void* zeros = mmap(reinterpret_cast<void*>(from), first + length - from, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (zeros == MAP_FAILED) endBySignal(SIGBUS);
  const std::size_t lost = from > first ? static_cast<std::size_t>(from - first) : 0;
  if (lost < guardedIntact.load()) guardedIntact.store(lost);
}

// Reads the mapped pages in at once (MADV_POPULATE_READ); false where one of them cannot be
// had, and on a host that cannot read them in so.
bool readInMappedPages(void* pages, std::size_t length) {
#if PAGINUM_HAVE_MADV_POPULATE_READ
  return madvise(pages, length, MADV_POPULATE_READ) == 0;
#else
  (void)pages, (void)length;
  return false;  // as on a kernel without it: the units are read with pread
#endif
}

void guardMappedRange(const std::uint8_t* bytes, std::size_t length) {
  guardedIntact.store(length);
  guardedLength.store(length);
  guardedStart.store(bytes);
}

std::size_t intactGuardedBytes() {
  // A load just before may have met a lost page: what the handler recorded counts from here.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return guardedIntact.load();
}

void endMappedRangeGuard() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guardedStart.store(nullptr);
  guardedLength.store(0);
}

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
  // Installed before any thread guards a range of the mapping; installing it again for the
  // next mapping changes nothing.
  pageSize();
  catchFault(SIGBUS, rangeFault);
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

int ownHandle(int handle) {
  return dup(handle);  // the program starts no other program that could inherit it
}

void closeOwnHandle(int handle) {
  if (handle >= 0) close(handle);
}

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

std::uint64_t processMemoryLimit() {
  return memoryLimit("/");
}

}  // namespace paginum
