#include "services/files/cache_policy.h"

namespace paginum {

// Whether the host holds the first bytes to read, and some way further on, in its page
// cache: a read that would have to wait for the disk gives nothing when asked not to wait.
// A host that cannot say (a file system or kernel without RWF_NOWAIT) may well be reading
// from the disk, where threads reading at once would only break up its readahead.
bool fileIsCachedAt(int handle, std::uint64_t offset, ReadAt probe) {
  alignas(64) std::uint8_t bytes[512];
  for (const std::uint64_t ahead : {std::uint64_t{0}, std::uint64_t{16} << 20}) {
    const ssize_t got = probe(handle, bytes, sizeof bytes, static_cast<off_t>(offset + ahead));
    if (got < 0) return false;
    if (got == 0) return true;  // the end of the file: nothing beyond it to wait for
  }
  return true;
}

bool fileIsCachedAt(int handle, std::uint64_t offset,
                    std::optional<CachedPages> (*count)(int, std::uint64_t), ReadAt probe) {
  const std::optional<CachedPages> counted = count(handle, offset);
  if (!counted) return fileIsCachedAt(handle, offset, probe);
  // A page in 64 missing (16 MiB of a GiB) costs the threads that meet them little, and the
  // host drops a few pages here and there; a file whose cached part is far smaller (the first
  // half read, the rest cold) is read faster, and with far less of the host's time, by one
  // reader going through it in order.
  return counted->pages - counted->cached <= counted->pages / 64;
}

}  // namespace paginum
