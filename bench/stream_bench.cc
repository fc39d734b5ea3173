// Rate of the redirected-output writer alone: one pass per counted line, as a run over a
// large file makes them, with the bytes counted and dropped (or written to standard output).
//
// Built with the release preset (PAGINUM_BENCH):
//   cmake --preset release && cmake --build --preset release --target stream_bench
//   build/release/bench/stream_bench [stream|batch|apart|show] [PASSES] [--write] [THREADS
//   [LINES_PER_CHUNK]]
// batch writes the passes 64 lines at a time, as the counting loop does; apart hands them to
// THREADS forming threads (4 unless given), as the counting loop does with reading threads.
// PASSES defaults to 19,300,000, the lines of a 1 GiB file of 0..120-byte lines; from
// 16,777,216 on the counters stand still. --write sends the bytes to standard output.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "app/screen_layout.h"
#include "app/stream_forming.h"
#include "app/stream_tally.h"
#include "app/tally_display.h"
#include "app/unit_counting.h"
#include "services/runtime/numbers.h"
#include "services/screen/redirected_output.h"
#include "services/screen/refresh.h"
#include "services/screen/text_screen.h"

namespace {

unsigned long long bytesWritten = 0;

void countBytes(std::string_view bytes) {
  bytesWritten += bytes.size();
}

void writeBytes(std::string_view bytes) {
  bytesWritten += bytes.size();
  while (!bytes.empty()) {
    const ssize_t written = write(1, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace paginum;
  const bool straightforward = argc > 1 && std::strcmp(argv[1], "show") == 0;
  const bool apart = argc > 1 && std::strcmp(argv[1], "apart") == 0;
  const bool batched = apart || (argc > 1 && std::strcmp(argv[1], "batch") == 0);
  const long passes = argc > 2 ? std::atol(argv[2]) : 19300000;
  // --write stands anywhere after PASSES; the numbers after it are THREADS, then
  // LINES_PER_CHUNK, so that `apart N 6` takes six threads.
  bool writeOut = false;
  std::vector<long> numbers;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write") == 0) {
      writeOut = true;
    } else {
      char* end = nullptr;
      const long number = std::strtol(argv[i], &end, 10);
      if (end == argv[i] || *end != '\0' || number <= 0 || numbers.size() == 2) {
        std::fprintf(stderr, "stream_bench: %s is neither --write nor a count\n", argv[i]);
        return 2;
      }
      numbers.push_back(number);
    }
  }
  const unsigned formingThreads = numbers.size() > 0 ? static_cast<unsigned>(numbers[0]) : 4;
  const std::size_t linesPerChunk = numbers.size() > 1 ? static_cast<std::size_t>(numbers[1])
                                                       : CountingOptions{}.linesPerFormedChunk;

  TerminalStart start;
  start.cursorRow = 1;
  startScreen(start);
  enterStreamMode(countBytes);
  clearScreen();
  drawLayout("BENCH.TXT");
  flushStream();
  enterStreamMode(writeOut ? writeBytes : countBytes);
  bytesWritten = 0;

  // Line lengths 0..120 spread evenly: about one line in 121 is empty.
  // Drawn before the clock starts, so that the time is the writer's.
  std::mt19937 random(1);
  std::uniform_int_distribution<int> length(0, 120);
  std::vector<unsigned char> lineIsEmpty(static_cast<std::size_t>(passes));
  for (unsigned char& empty : lineIsEmpty) empty = length(random) == 0;
  LineTally tally;
  const auto began = std::chrono::steady_clock::now();
  StreamFormingHandle forming;
  if (apart)
    forming = startStreamForming({.threads = formingThreads, .linesPerChunk = linesPerChunk});
  if (apart && !forming) {
    std::fprintf(stderr, "no forming thread started\n");
    return 1;
  }
  PassWriter writer(tally, forming.get());
  for (long pass = 0; pass < passes; ++pass) {
    if (batched) {
      const unsigned count = static_cast<unsigned>(std::min<long>(64, passes - pass));
      std::uint64_t emptyLines = 0;
      for (unsigned k = 0; k < count; ++k)
        emptyLines |= std::uint64_t{lineIsEmpty[static_cast<std::size_t>(pass + k)]} << k;
      writePasses(&writer, emptyLines, count);
      pass += count - 1;
      continue;
    }
    if (straightforward) {
      countLine(tally, lineIsEmpty[static_cast<std::size_t>(pass)] != 0);
      showTally(tally);
    } else {
      writePasses(&writer, lineIsEmpty[static_cast<std::size_t>(pass)], 1);
    }
  }
  if (forming) writeStreamLines(*forming);
  flushStream();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::fprintf(stderr, "%s: %ld passes, %llu bytes in %.3f s: %.2f M passes/s, %.1f MB/s\n",
               straightforward ? "showTally"
               : apart         ? "writePasses, formed apart"
               : batched       ? "writePasses, 64 at a time"
                               : "writePasses, one at a time",
               passes, bytesWritten, seconds, passes / seconds / 1e6, bytesWritten / seconds / 1e6);
  return 0;
}
