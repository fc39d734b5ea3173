// The least a count of a file's lines can cost on this machine: no display, no summaries, no
// order, only each byte looked at once. bench/run times it beside paginum on the same file, so
// that the program's time is judged against what the host itself allows.
//
//   bare_scan [--threads N | --processes N] [--populate] FILE
//
// Every processor the process may use (or N threads) shares one read-only mapping of the whole
// file and takes its 4 MiB units in turn; each unit's CR bytes are counted with AVX2 where the
// processor has it, then its pages are dropped from the mapping, so that the resident memory
// stays that of the units being read. With --populate each unit's pages are mapped in one call
// before they are counted, as the program does, instead of by the faults of the count itself.
// With --processes N, N processes of one thread each map and count their own 1/N of the file
// (in whole units): no two of them share a mapping, so none waits on another's page faults, the
// best a count on N processors can do here. Prints the count, so that bench/run can check it
// against wc -l.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t unitSize = std::size_t{4} << 20;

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

std::uint64_t countPortable(const unsigned char* data, std::size_t size) {
  constexpr std::uint64_t crs = 0x0d0d0d0d0d0d0d0dULL;
  std::uint64_t count = 0;
  std::size_t at = 0;
  // Up to 255 words per round, so that no byte lane of the sums overflows.
  while (size - at >= 8) {
    std::uint64_t lanes = 0;
    for (int words = 0; words < 255 && size - at >= 8; ++words, at += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      lanes += lanesEqual(word, crs);
    }
    count += laneSum(lanes & 0x00ff00ff00ff00ffULL) + laneSum((lanes >> 8) & 0x00ff00ff00ff00ffULL);
  }
  for (; at < size; ++at) count += data[at] == '\r';
  return count;
}

#if defined(__x86_64__)
// Two 32-byte blocks a step; the compares' lanes (0 or -1) are summed per byte in a vector for
// up to 127 steps, then added up with one sum of absolute differences.
__attribute__((target("avx2"))) std::uint64_t countAvx2(const unsigned char* data,
                                                        std::size_t size) {
  const __m256i cr = _mm256_set1_epi8('\r'), zero = _mm256_setzero_si256();
  __m256i total = zero;
  std::size_t at = 0;
  while (size - at >= 64) {
    __m256i lanes = zero;
    for (int steps = 0; steps < 127 && size - at >= 64; ++steps, at += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(a, cr));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(b, cr));
    }
    total = _mm256_add_epi64(total, _mm256_sad_epu8(lanes, zero));
  }
  alignas(32) std::uint64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), total);
  return sums[0] + sums[1] + sums[2] + sums[3] + countPortable(data + at, size - at);
}
#endif

std::uint64_t countReturns(const unsigned char* data, std::size_t size) {
#if defined(__x86_64__)
  // As the program asks, in a few CPUID instructions: the compiler's own test runs some thirty
  // at every start, 0.1 ms on a virtual machine. AVX2 needs the YMM registers saved (XCR0).
  static const bool avx2 = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & (3u << 27)) != (3u << 27)) return false;
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6 || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 5)) != 0;
  }();
  if (avx2) return countAvx2(data, size);
#endif
  return countPortable(data, size);
}

unsigned processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  const int count = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
  return count > 0 ? static_cast<unsigned>(count) : 1u;
}

int usage() {
  std::fprintf(stderr, "usage: bare_scan [--threads N | --processes N] [--populate] FILE\n");
  return 2;
}

// The CR bytes of the units from first up to end, counted by threadCount threads over one
// mapping of just those units.
std::uint64_t countUnits(int handle, std::size_t size, std::size_t first, std::size_t end,
                         unsigned threadCount, bool populate) {
  if (first >= end) return 0;
  const std::size_t offset = first * unitSize;
  const std::size_t length = std::min(end * unitSize, size) - offset;
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, handle, static_cast<off_t>(offset));
  if (mapped == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  auto* bytes = static_cast<unsigned char*>(mapped);
  const std::size_t units = end - first;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> returns{0};
  const auto count = [&] {
    std::uint64_t mine = 0;
    for (std::size_t unit; (unit = next.fetch_add(1, std::memory_order_relaxed)) < units;) {
      unsigned char* begin = bytes + unit * unitSize;
      const std::size_t unitLength = std::min(unitSize, length - unit * unitSize);
      if (populate) madvise(begin, unitLength, MADV_POPULATE_READ);
      mine += countReturns(begin, unitLength);
      madvise(begin, unitLength, MADV_DONTNEED);
    }
    returns += mine;
  };
  // The one-thread form counts on the process's own thread, as the program's sequential path
  // does.
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < threadCount; ++t) threads.emplace_back(count);
  count();
  for (std::thread& thread : threads) thread.join();
  munmap(mapped, length);
  return returns.load();
}

// processCount processes, each counting its share of the units on one thread; each hands its
// count back through a pipe.
std::uint64_t countInProcesses(int handle, std::size_t size, unsigned processCount, bool populate) {
  const std::size_t units = (size + unitSize - 1) / unitSize;
  std::vector<int> pipes;
  for (unsigned p = 0; p < processCount; ++p) {
    int ends[2];
    if (pipe(ends) != 0) {
      std::perror("pipe");
      std::exit(1);
    }
    const pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      std::exit(1);
    }
    if (child == 0) {
      close(ends[0]);
      const std::uint64_t mine = countUnits(handle, size, units * p / processCount,
                                            units * (p + 1) / processCount, 1, populate);
      const bool written = write(ends[1], &mine, sizeof mine) == sizeof mine;
      _exit(written ? 0 : 1);
    }
    close(ends[1]);
    pipes.push_back(ends[0]);
  }
  std::uint64_t returns = 0;
  bool failed = false;
  for (const int end : pipes) {
    std::uint64_t theirs = 0;
    failed |= read(end, &theirs, sizeof theirs) != sizeof theirs;
    returns += theirs;
    close(end);
  }
  for (int status = 0; wait(&status) > 0;) failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  if (failed) {
    std::fprintf(stderr, "bare_scan: a counting process failed\n");
    std::exit(1);
  }
  return returns;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threadCount = processors();
  unsigned processCount = 0;
  bool populate = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threadCount = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      if (threadCount == 0) return usage();
    } else if (std::strcmp(argv[i], "--processes") == 0 && i + 1 < argc) {
      processCount = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      if (processCount == 0) return usage();
    } else if (std::strcmp(argv[i], "--populate") == 0) {
      populate = true;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (!path) return usage();
  const int handle = open(path, O_RDONLY);
  struct stat status {};
  if (handle < 0 || fstat(handle, &status) != 0) {
    std::perror(path);
    return 1;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  std::uint64_t returns = 0;
  if (size > 0) {
    posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::size_t units = (size + unitSize - 1) / unitSize;
    returns = processCount ? countInProcesses(handle, size, processCount, populate)
                           : countUnits(handle, size, 0, units, threadCount, populate);
  }
  std::printf("%llu CR\n", static_cast<unsigned long long>(returns));
  return 0;
}
