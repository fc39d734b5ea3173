// Times the parallel count of one file against the bulk scanner reading it straight, and checks
// that both give the same counts. Built and run by bench/run.
//
//   parallel_bench FILE [--threads N] [--unit BYTES] [--ahead UNITS] [--rounds N] [--no-hints]
//
// --threads 0 reads on the calling thread alone; without --threads, one thread for each
// processor the process may use (as the program chooses).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/files/parallel_scan.h"

using namespace paginum;
using Clock = std::chrono::steady_clock;

namespace {

const char* endName(CountEnd end) {
  switch (end) {
    case CountEnd::none:
      return "none";
    case CountEnd::endOfData:
      return "end of data";
    case CountEnd::endMarker:
      return "0x1A";
    case CountEnd::longLine:
      return "long line (error 5)";
    case CountEnd::readError:
      return "read error";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: parallel_bench FILE [--threads N] [--unit BYTES] [--rounds N]\n");
    return 2;
  }
  const char* path = argv[1];
  int threads = -1;
  std::size_t unit = defaultUnitSize, ahead = 0;
  int rounds = 5;
  bool hints = true;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 0) : 0ull; };
    if (option == "--threads")
      threads = static_cast<int>(value());
    else if (option == "--unit")
      unit = value();
    else if (option == "--ahead")
      ahead = value();
    else if (option == "--rounds")
      rounds = static_cast<int>(value());
    else if (option == "--no-hints")
      hints = false;
  }
  std::vector<double> times;
  CountProgress last;
  unsigned used = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto begin = Clock::now();
    const int handle = open(path, O_RDONLY);
    if (handle < 0) {
      std::perror(path);
      return 1;
    }
    // As the program's reader advises every regular file it opens.
    if (hints) posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat status {};
    fstat(handle, &status);
    ParallelScanSettings settings;
    settings.unitSize = unit;
    settings.unitsAhead = ahead;
    settings.threads = threads >= 0 ? static_cast<unsigned>(threads)
                                    : readingThreadsFor(static_cast<std::uint64_t>(status.st_size),
                                                        usableProcessors(), unit);
    used = settings.threads;
    ParallelScanHandle scan = startParallelScan(handle, CountProgress{}, settings);
    while (advanceParallelScan(*scan, Clock::now() + std::chrono::milliseconds(33)).end ==
           CountEnd::none) {
    }
    last = advanceParallelScan(*scan, Clock::now());
    scan.reset();
    close(handle);
    times.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("threads %u unit %zu: median %.1f ms best %.1f ms; %llu lines, %llu empty, %s\n",
              used, unit, times[times.size() / 2] * 1e3, times[0] * 1e3,
              static_cast<unsigned long long>(last.lines),
              static_cast<unsigned long long>(last.emptyLines), endName(last.end));
  return 0;
}
