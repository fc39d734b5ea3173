// The least a parallel count of a file's lines can cost on this machine: no display, no
// summaries, no order, only the bytes looked at once. bench/run times it beside paginum on the
// same file, so that the program's time is judged against what the host itself allows.
//
//   bare_scan FILE
//
// One thread fewer than the processors the process may use (the program's main thread keeps
// one for the screen), at least one, share one read-only mapping of the whole file and take its
// 4 MiB units in turn; each unit's CR and LF bytes are counted, then its pages are dropped from
// the mapping, so that the resident memory stays that of the units being read. Prints the two
// counts, so that bench/run can check them against wc -l.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t unitSize = std::size_t{4} << 20;

struct Counts {
  std::uint64_t cr = 0, lf = 0;
};

// Eight bytes at a time: a byte lane of `matches` is 1 where the byte equals `wanted`, exactly
// (the high bit of each lane is tested without carries from the lane below).
inline std::uint64_t lanesEqual(std::uint64_t word, std::uint64_t wanted) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
  const std::uint64_t x = word ^ wanted;
  const std::uint64_t nonZero = ((x & low7) + low7) | x;
  return (~nonZero >> 7) & 0x0101010101010101ULL;
}

inline std::uint64_t laneSum(std::uint64_t lanes) {
  return (lanes * 0x0101010101010101ULL) >> 56;
}

Counts countPortable(const unsigned char* data, std::size_t size) {
  constexpr std::uint64_t crs = 0x0d0d0d0d0d0d0d0dULL, lfs = 0x0a0a0a0a0a0a0a0aULL;
  Counts counts;
  std::size_t at = 0;
  // Up to 255 words per round, so that no byte lane of the sums overflows.
  while (size - at >= 8) {
    std::uint64_t crLanes = 0, lfLanes = 0;
    for (int words = 0; words < 255 && size - at >= 8; ++words, at += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      crLanes += lanesEqual(word, crs);
      lfLanes += lanesEqual(word, lfs);
    }
    counts.cr +=
        laneSum(crLanes & 0x00ff00ff00ff00ffULL) + laneSum((crLanes >> 8) & 0x00ff00ff00ff00ffULL);
    counts.lf +=
        laneSum(lfLanes & 0x00ff00ff00ff00ffULL) + laneSum((lfLanes >> 8) & 0x00ff00ff00ff00ffULL);
  }
  for (; at < size; ++at) {
    counts.cr += data[at] == '\r';
    counts.lf += data[at] == '\n';
  }
  return counts;
}

#if defined(__x86_64__)
__attribute__((target("avx2,popcnt"))) Counts countAvx2(const unsigned char* data,
                                                        std::size_t size) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
  Counts counts;
  std::size_t at = 0;
  for (; size - at >= 32; at += 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    counts.cr += static_cast<unsigned>(__builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, cr)))));
    counts.lf += static_cast<unsigned>(__builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, lf)))));
  }
  const Counts rest = countPortable(data + at, size - at);
  counts.cr += rest.cr;
  counts.lf += rest.lf;
  return counts;
}
#endif

Counts countBytes(const unsigned char* data, std::size_t size) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  if (avx2) return countAvx2(data, size);
#endif
  return countPortable(data, size);
}

unsigned readingThreads() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const int processors = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
  return processors > 1 ? static_cast<unsigned>(processors - 1) : 1u;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_scan FILE\n");
    return 2;
  }
  const int handle = open(argv[1], O_RDONLY);
  struct stat status {};
  if (handle < 0 || fstat(handle, &status) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  Counts total;
  if (size > 0) {
    posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, handle, 0);
    if (mapped == MAP_FAILED) {
      std::perror("mmap");
      return 1;
    }
    const auto* bytes = static_cast<unsigned char*>(mapped);
    const std::size_t units = (size + unitSize - 1) / unitSize;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> cr{0}, lf{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < readingThreads(); ++t) {
      threads.emplace_back([&] {
        Counts mine;
        for (std::size_t unit; (unit = next.fetch_add(1, std::memory_order_relaxed)) < units;) {
          const std::size_t begin = unit * unitSize;
          const std::size_t length = std::min(unitSize, size - begin);
          const Counts counted = countBytes(bytes + begin, length);
          mine.cr += counted.cr;
          mine.lf += counted.lf;
          madvise(const_cast<unsigned char*>(bytes) + begin, length, MADV_DONTNEED);
        }
        cr += mine.cr;
        lf += mine.lf;
      });
    }
    for (std::thread& thread : threads) thread.join();
    total = {cr.load(), lf.load()};
  }
  std::printf("%llu CR %llu LF\n", static_cast<unsigned long long>(total.cr),
              static_cast<unsigned long long>(total.lf));
  return 0;
}
