// Times the bulk line scanner alone on one file: over the whole file mapped in memory, and over
// 1 MiB read() blocks the way the counting loop will feed it. Built and run by bench/run.
//
//   scan_bench FILE [ROUNDS]
//
// Prints one line per kernel and way of reading (and for a GiB of the file's first 128 KiB,
// scanned again and again from the processor's cache): median and best time, GB/s, lines per
// second, and the counts, so that the counts can be checked against wc -l.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/files/line_scan.h"
#include "services/files/line_scan_testing.h"

using namespace paginum;

namespace {

struct Counts {
  std::uint64_t lines = 0, emptyLines = 0, consumed = 0;
  ScanStop stop = ScanStop::rangeEnd;
};

Counts scanMapped(ScanKernel kernel, const std::uint8_t* bytes, std::size_t size) {
  const ScanResult result = scanLineWordsWith(kernel, bytes, size, nullptr, nullptr);
  return {result.lines, result.emptyLines, result.consumed, result.stop};
}

// Blocks of 1 MiB after what the last scan left, as the counting loop will read them.
Counts scanBlocks(ScanKernel kernel, const char* path) {
  constexpr std::size_t block = 1 << 20;
  static std::vector<std::uint8_t> buffer(2 * block);
  Counts counts;
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    std::exit(1);
  }
  std::size_t pending = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer.data() + pending, block);
    if (got < 0) {
      perror(path);
      std::exit(1);
    }
    if (got == 0) break;
    const std::size_t length = pending + static_cast<std::size_t>(got);
    const ScanResult result = scanLineWordsWith(kernel, buffer.data(), length, nullptr, nullptr);
    counts.lines += result.lines;
    counts.emptyLines += result.emptyLines;
    counts.consumed += result.consumed;
    counts.stop = result.stop;
    if (result.stop != ScanStop::rangeEnd) break;
    pending = length - result.consumed;
    if (pending > block) break;  // a line padded with NULs beyond a block: the line read's job
    std::memmove(buffer.data(), buffer.data() + result.consumed, pending);
  }
  close(fd);
  return counts;
}

// The first 128 KiB of the file (its last line cut off), scanned from the processor's cache
// again and again, a GiB's worth: what the kernel costs when memory is not what holds it back.
Counts scanCached(ScanKernel kernel, const std::uint8_t* bytes, std::size_t size) {
  const std::size_t piece = std::min<std::size_t>(size, 128 << 10);
  Counts counts;
  for (std::size_t scanned = 0; scanned < (std::size_t{1} << 30); scanned += piece) {
    const ScanResult result = scanLineWordsWith(kernel, bytes, piece, nullptr, nullptr);
    counts.lines += result.lines;
    counts.emptyLines += result.emptyLines;
    counts.consumed += result.consumed;
    counts.stop = result.stop;
  }
  return counts;
}

template <typename Scan>
void timeRounds(const char* what, int rounds, std::size_t size, Scan&& scan) {
  std::vector<double> seconds;
  Counts counts;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    counts = scan();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  std::printf(
      "%-18s median %8.1f ms  best %8.1f ms  %6.2f GB/s  %7.1f M lines/s  lines %llu  empty "
      "%llu  bytes %llu  stop: %s\n",
      what, median * 1e3, seconds.front() * 1e3, size / median / 1e9, counts.lines / median / 1e6,
      static_cast<unsigned long long>(counts.lines),
      static_cast<unsigned long long>(counts.emptyLines),
      static_cast<unsigned long long>(counts.consumed), scanStopName(counts.stop));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench FILE [ROUNDS]\n");
    return 2;
  }
  const char* path = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int fd = open(path, O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    perror(path);
    return 1;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* mapped = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  if (mapped == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(mapped);
  for (ScanKernel kernel : scanKernels) {
    if (!scanKernelAvailable(kernel)) continue;
    const char* name = scanKernelName(kernel);
    char what[64];
    std::snprintf(what, sizeof what, "%s mmap", name);
    timeRounds(what, rounds, size, [&] { return scanMapped(kernel, bytes, size); });
    std::snprintf(what, sizeof what, "%s read 1MiB", name);
    timeRounds(what, rounds, size, [&] { return scanBlocks(kernel, path); });
    if (size == 0) continue;
    const std::size_t piece = std::min<std::size_t>(size, 128 << 10);
    std::snprintf(what, sizeof what, "%s in cache", name);
    timeRounds(what, rounds, ((std::size_t{1} << 30) + piece - 1) / piece * piece,
               [&] { return scanCached(kernel, bytes, size); });
  }
  if (size) munmap(mapped, size);
  close(fd);
  return 0;
}
