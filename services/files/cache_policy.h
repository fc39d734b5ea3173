#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// Whether the host holds a file in its page cache, which reading it with many threads at once is
// for: the rule that the host files' look at the cache applies to what the host tells.
namespace paginum {

// A positioned read: pread, or a test's stand-in.
using ReadAt = ssize_t (*)(int handle, void* bytes, std::size_t count, off_t offset);

// How much of a file, from an offset to its end, the host holds in its page cache: of the pages
// looked at, those cached.
struct CachedPages {
  std::uint64_t cached = 0;
  std::uint64_t pages = 0;
};

// Whether the host holds the file's bytes from `offset` on in its page cache, as far as a
// look at two places with `probe` tells. A probe that fails for any reason says no.
bool fileIsCachedAt(int handle, std::uint64_t offset, ReadAt probe);

// The same, from the host's count of the file's cached pages where `count` gives one, else
// with `probe`. Threads are for a file held (nearly) whole from `offset` on: where part of it
// would come from the disk, threads reading at once break up the host's readahead there.
bool fileIsCachedAt(int handle, std::uint64_t offset,
                    std::optional<CachedPages> (*count)(int, std::uint64_t), ReadAt probe);

}  // namespace paginum
