#include <io.h>
#include <windows.h>

#include <bit>

#include "services/files/unit_source_host.h"
#include "services/runtime/console_windows.h"

// Windows gives positioned reads through ReadFile with the offset in an OVERLAPPED, no count of
// a file's cached pages and no look at its cache that would not wait: every file is read as one
// from the disk is, with positioned reads, and no unit is summed up in a mapping.
namespace paginum {

// The build sets 64-bit offsets for every Windows toolchain (CMakeLists.txt); without them a
// read past 2 GiB would wrap.
static_assert(sizeof(off_t) == 8, "a Windows build needs _FILE_OFFSET_BITS=64");

namespace {

ssize_t readAtOffset(int handle, void* bytes, std::size_t count, off_t offset) {
  OVERLAPPED at{};
  const auto position = static_cast<std::uint64_t>(offset);
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD got = 0;
  if (ReadFile(handleOf(handle), bytes, static_cast<DWORD>(count), &got, &at))
    return static_cast<ssize_t>(got);
  if (GetLastError() == ERROR_HANDLE_EOF) return 0;
  return -1;
}

}  // namespace

std::optional<CachedPages> countCachedPages(int, std::uint64_t) {
  return std::nullopt;
}

ssize_t readWithoutWaiting(int, void*, std::size_t, off_t) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return -1;
}

constinit const UnitSource hostUnitSource = {
    .readAt = readAtOffset,
    .cachedAt = [](int, std::uint64_t) { return false; },
    .mapping = nullptr,
};

int ownHandle(int handle) {
  return _dup(handle);
}

void closeOwnHandle(int handle) {
  if (handle >= 0) _close(handle);
}

unsigned usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<unsigned>(active) : 1;
}

// A job object's limit is not read: the engine's memory there is that of a run without one.
std::uint64_t processMemoryLimit() {
  return 0;
}

}  // namespace paginum
