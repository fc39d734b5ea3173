#include "services/files/parallel_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scratch_directory.h"
#include "services/runtime/host_errors.h"
#include "tests/unit/concat.h"
#include "tests/unit/failing_allocations.h"
#include "tests/unit/host_refusal.h"

namespace paginum {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t CR = 0x0D, LF = 0x0A, NUL = 0x00, EOFMARK = 0x1A;
constexpr std::uint64_t never = ~std::uint64_t{0};

// A file in memory as the host would read it: its bytes, an offset from which every read is
// refused (reads before it stop short there, as at a bad sector), and an offset where the data
// end sooner than the bytes (a file cut short while it is read).
struct FakeFile {
  Bytes bytes;
  std::uint64_t failAt = never;
  int failError = EIO;
  std::uint64_t cutAt = never;
  bool shortReads = false;  // the host hands out less than asked, now and then
  // Mapped, the host refuses the pages of a unit that reaches the refused offset or the cut
  // (pread then reads it); with this, it gives them, and loses them while the unit is summed up.
  bool lostWhileSummed = false;
  // Mapped, the host loses pages of some units while they are summed up, which read again
  // (the file was cut short and written back meanwhile).
  bool lostPagesReadAgain = false;
};

const FakeFile* fake = nullptr;

// The host's shared mapping of a file, where it maps units; nullptr on a host that does not.
const UnitMapping* hostMapping() {
  return hostUnitSource.mapping;
}
std::atomic<std::uint64_t> fakeCalls{0};

ssize_t fakeRead(int, void* bytes, std::size_t count, off_t at) {
  const auto offset = static_cast<std::uint64_t>(at);
  const std::uint64_t dataEnd = std::min<std::uint64_t>(fake->bytes.size(), fake->cutAt);
  if (offset >= dataEnd) return 0;
  if (offset >= fake->failAt) {
    return refusedWith(fake->failError);
  }
  std::uint64_t length = std::min<std::uint64_t>({count, dataEnd - offset, fake->failAt - offset});
  if (fake->shortReads && length > 1) {
    const std::uint64_t call = fakeCalls.fetch_add(1, std::memory_order_relaxed);
    if (call % 5 == 0) {
      return refusedWith(hostInterrupted);  // a signal came first: the read is asked again
    }
    length = 1 + ((offset + call) * 0x9E3779B97F4A7C15ull >> 40) % length;
  }
  std::memcpy(bytes, fake->bytes.data() + offset, length);
  return static_cast<ssize_t>(length);
}

// The fake file mapped: its bytes where they lie, fetched as the host would (and with short
// reads on, now and then not at all, as a unit's pages the host cannot give).
std::atomic<std::uint64_t> fakeFetches{0};
const UnitMapping fakeMapping = {
    .map =
        [](int) {
          return MappedFile{fake->bytes.data(), fake->bytes.size()};
        },
    .unmap = [](const MappedFile&) {},
    .fetch =
        [](const std::uint8_t* bytes, std::size_t length) {
          const auto end = static_cast<std::uint64_t>(bytes - fake->bytes.data()) + length;
          if (!fake->lostWhileSummed && (end > fake->failAt || end > fake->cutAt)) return false;
          return !fake->shortReads || fakeFetches.fetch_add(1, std::memory_order_relaxed) % 4 != 0;
        },
    .heldWhole =
        [](int, std::uint64_t offset, std::size_t length) {
          const std::uint64_t end = offset + length;
          if (fake->lostPagesReadAgain && (offset * 0x9E3779B97F4A7C15ull >> 61) < 3) return false;
          return end <= fake->failAt && end <= fake->cutAt;
        },
    .drop = [](const std::uint8_t*, std::size_t) {},
};

// The counting loop taken byte by byte: the end test before every line, the line read with its
// LF test after the CR, and the host's answers as the fake file gives them.
struct Expected {
  CountProgress result;
  std::vector<bool> emptyLine;         // of every line counted, in order
  std::vector<std::uint64_t> lineEnd;  // the offset after every line counted
};

Expected referenceCount(const FakeFile& file) {
  Expected expected;
  CountProgress& result = expected.result;
  const std::uint64_t dataEnd = std::min<std::uint64_t>(file.bytes.size(), file.cutAt);
  std::uint64_t at = 0;
  // What the next byte is: a byte, or why there is none.
  enum Next { byte, endOfData, marker, refused };
  auto next = [&]() -> Next {
    if (at >= dataEnd) return endOfData;
    if (at >= file.failAt) return refused;
    return file.bytes[at] == EOFMARK ? marker : byte;
  };
  auto count = [&](bool empty) {
    ++result.lines;
    result.emptyLines += empty;
    result.lineStart = at;
    expected.emptyLine.push_back(empty);
    expected.lineEnd.push_back(at);
  };
  auto refuse = [&](bool atLineStart) {
    result.end = CountEnd::readError;
    result.error = file.failError;
    result.errorAtLineStart = atLineStart;
    return expected;
  };
  for (;;) {
    const Next first = next();
    if (first == endOfData || first == marker) {
      result.end = first == marker ? CountEnd::endMarker : CountEnd::endOfData;
      return expected;
    }
    if (first == refused) return refuse(true);
    std::size_t stored = 0;
    bool afterLf = false;
    for (;;) {
      const Next kind = next();
      if (kind == refused) return refuse(false);
      if (kind != byte) {  // the end of the data ends the line
        count(stored == 0);
        result.end = kind == marker ? CountEnd::endMarker : CountEnd::endOfData;
        return expected;
      }
      const std::uint8_t b = file.bytes[at++];
      if (b == CR && !afterLf) break;
      afterLf = b == LF;
      if (b == NUL) continue;
      if (stored == 32766) {
        result.end = CountEnd::longLine;
        return expected;
      }
      ++stored;
    }
    const Next after = next();
    if (after == refused) return refuse(false);
    if (after == byte && file.bytes[at] == LF) ++at;
    count(stored == 0);
  }
}

std::string describe(const CountProgress& p) {
  const char* ends[] = {"none", "endOfData", "endMarker", "longLine", "readError"};
  std::string text = concat(std::to_string(p.lines), " lines, ", std::to_string(p.emptyLines),
                            " empty, last line ends at ", std::to_string(p.lineStart), ", ",
                            ends[static_cast<int>(p.end)]);
  if (p.end == CountEnd::readError)
    text += concat(" ", std::to_string(p.error),
                   p.errorAtLineStart ? " at a line start" : " in a line");
  return text;
}

std::string visible(const Bytes& bytes, std::size_t limit = 200) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const std::uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F) {
      shown += static_cast<char>(b);
    } else {
      const char* hex = "0123456789ABCDEF";
      shown += std::string("<") + hex[b >> 4] + hex[b & 15] + ">";
    }
  }
  if (bytes.size() > limit) shown += concat("... (", std::to_string(bytes.size()), " bytes)");
  return shown;
}

struct Run {
  std::size_t unitSize;
  unsigned threads;
  std::size_t ahead = 0;
  bool lineOrder = false;
  bool mapped = false;  // summed up in the fake file's mapping, else read with fakeRead
};

// The lines a sink was handed, in order.
void keepLines(void* context, std::uint64_t emptyLines, unsigned count) {
  auto& lines = *static_cast<std::vector<bool>*>(context);
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, 64u);
  for (unsigned k = 0; k < count; ++k) lines.push_back((emptyLines >> k) & 1);
}

// The final counts of a scan, and what it did to come to them.
struct Scanned {
  CountProgress progress;
  ParallelScanActivity activity;
};

// Counts the fake file with the engine, checking at every step that the counts are those the
// line-by-line read has after some line.
Scanned countInUnits(const FakeFile& file, const Run& run, const Expected& expected,
                     const std::string& what) {
  fake = &file;
  ParallelScanSettings settings;
  settings.source = {fakeRead, [](int, std::uint64_t) { return true; },
                     run.mapped ? &fakeMapping : nullptr};
  settings.unitSize = settings.mappedUnitSize = run.unitSize;
  settings.threads = run.threads;
  settings.unitsAhead = run.ahead;
  settings.lineOrder = run.lineOrder;
  ParallelScanHandle scan = startParallelScan(-1, CountProgress{}, settings);
  EXPECT_NE(scan, nullptr);
  if (!scan) return {};
  CountProgress progress;
  std::vector<bool> handedOn;
  do {
    progress = run.lineOrder ? advanceParallelScan(*scan, Clock::now(), keepLines, &handedOn)
                             : advanceParallelScan(*scan, Clock::now());
    if (run.lineOrder &&
        handedOn != std::vector<bool>(expected.emptyLine.begin(),
                                      expected.emptyLine.begin() +
                                          std::min(handedOn.size(), expected.emptyLine.size()))) {
      ADD_FAILURE() << what << ": the lines handed on in order differ from the line read's";
      break;
    }
    if (run.lineOrder) {
      EXPECT_EQ(handedOn.size(), progress.lines) << what;
    }
    const std::uint64_t lines = progress.lines;
    if (lines > expected.emptyLine.size()) {
      ADD_FAILURE() << what << ": counted " << lines << " lines, more than "
                    << describe(expected.result);
      break;
    }
    std::uint64_t empty = 0;
    for (std::uint64_t i = 0; i < lines; ++i) empty += expected.emptyLine[i];
    if (progress.emptyLines != empty ||
        (lines > 0 && progress.lineStart != expected.lineEnd[lines - 1])) {
      ADD_FAILURE() << what << ": on the way, " << describe(progress) << "; after " << lines
                    << " lines the line read has " << empty << " empty";
      break;
    }
  } while (progress.end == CountEnd::none);
  return {progress, parallelScanActivity(*scan)};
}

// Checks the engine against the line read, and returns what the engine came to. Every scan
// takes a unit; one with threads that goes on past its first unit has them read the rest.
Scanned expectSameCount(const FakeFile& file, const Run& run, const std::string& what) {
  const Expected expected = referenceCount(file);
  const Scanned scanned = countInUnits(file, run, expected, what);
  const auto& [got, activity] = scanned;
  const CountProgress& want = expected.result;
  // Only a count that ends in its first line, too long, may be taken without the threads.
  if (want.end != CountEnd::longLine || want.lines > 0) {
    EXPECT_EQ(activity.threads, run.threads) << what << ": the threads that read the units";
  }
  EXPECT_EQ(got.firstLineTaken, want.lines > 0) << what;
  if (got.firstLineTaken && want.lines > 0) {
    EXPECT_EQ(got.firstLineEmpty, expected.emptyLine[0]) << what;
  }
  const bool same = got.lines == want.lines && got.emptyLines == want.emptyLines &&
                    got.lineStart == want.lineStart && got.end == want.end &&
                    (want.end != CountEnd::readError ||
                     (got.error == want.error && got.errorAtLineStart == want.errorAtLineStart));
  EXPECT_TRUE(same) << what << " in units of " << run.unitSize << " with " << run.threads
                    << " threads" << (run.mapped ? ", mapped" : "") << ":\n  got      "
                    << describe(got) << "\n  expected " << describe(want) << "\n  bytes "
                    << visible(file.bytes);
  return scanned;
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(ParallelScan, CountsAsTheLineReadInUnitsOfEverySize) {
  const std::string longest(32766, 'a');
  const std::string cases[] = {
      "",
      "\x1a",
      std::string(1, '\0'),
      "A\r\nB\r\n",
      "A\r\nB",
      "A\r",
      "A\r\n\r\n",
      "\r\r\n",
      "A\nB\n",
      "A\n\rB\r\n",
      std::string("A\n\0\r\nB", 7),
      "A\r\n\x1a",
      "A\r\n\x1a"
      "B\r\n",
      "A\x1a",
      "A\r\x1a",
      std::string("\0\0\r\n", 4),
      std::string("A\0B\r\n", 5),
      "\t\r \r\n",
      "\r\n\r\n\r\n\n\r\r\r",
      "\n\r\n\r\n\rx\r",
      "x\n\r\n\r\n\r\r\n",
      "\r\n\r\n\r\n\r\n\r",
      std::string("\r\0\n\r\n\0\0\r", 8),
      "ab\r\r\r\n\n\n\r\r",
      longest + "\r\n",
      longest + "a\r\n",
      "\r\n" + longest + std::string(300, '\0') + "a\r\n",
      "x\r\n" + longest + "\x1a" + "a",
      std::string(5000, '\n') + "\r" + std::string(40000, 'a'),
  };
  for (const std::string& text : cases) {
    FakeFile file;
    file.bytes = bytesOf(text);
    const std::size_t sizes[] = {1, 2, 3, 5, 8, 64, 100, 4096};
    for (std::size_t unitSize : sizes) {
      if (text.size() > 1000 && unitSize < 64) continue;
      for (const bool mapped : {false, true}) {
        const std::string what = concat("'", visible(file.bytes, 40), "'");
        expectSameCount(file, {unitSize, 0, 0, false, mapped}, what);
        expectSameCount(file, {unitSize, 3, 2, true, mapped}, what);
        expectSameCount(file, {unitSize, 2, 3, false, mapped}, what);
      }
    }
  }
}

// Random files built of the pieces where the line rules and the unit boundaries meet.
Bytes randomFile(std::mt19937& random, std::size_t pieces) {
  Bytes bytes;
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (std::size_t i = 0; i < pieces; ++i) {
    switch (pick(12)) {
      case 0:
        bytes.push_back(CR);
        break;
      case 1:
        bytes.push_back(LF);
        break;
      case 2:
      case 3:
        bytes.push_back(CR);
        bytes.push_back(LF);
        break;
      case 4: {  // an alternating run, starting with either
        const int run = 1 + pick(40);
        const bool crFirst = pick(2);
        for (int k = 0; k < run; ++k) bytes.push_back((k % 2 == 0) == crFirst ? CR : LF);
        break;
      }
      case 5:
        bytes.insert(bytes.end(), 1 + pick(pick(2) ? 5 : 200), NUL);
        break;
      case 6:
        if (pick(6) == 0) bytes.push_back(EOFMARK);
        break;
      case 7:
        if (pick(10) == 0) {  // a line near the longest
          const std::size_t length = 32760 + pick(12);
          for (std::size_t k = 0; k < length; ++k) bytes.push_back(pick(50) ? 'a' : NUL);
        }
        break;
      default: {
        const int length = pick(30);
        for (int k = 0; k < length; ++k) bytes.push_back(static_cast<std::uint8_t>('a' + pick(26)));
      }
    }
  }
  return bytes;
}

TEST(ParallelScan, MatchesTheLineReadOnRandomFilesWithReadErrorsAndCutsAnywhere) {
  std::mt19937 random(20240611);
  int ends[5] = {};  // rounds by how their count ended
  int threaded = 0;  // rounds whose threads read units
  std::uint64_t lines = 0;
  for (int round = 0; round < 1500; ++round) {
    FakeFile file;
    file.bytes = randomFile(random, 1 + random() % 120);
    const std::size_t size = file.bytes.size();
    const bool large = size > 20000;
    const bool mapped = random() % 2;
    switch (random() % 4) {
      case 0:
        file.failAt = size ? random() % (size + 1) : 0;
        file.failError = random() % 2 ? hostReadFault : EACCES;
        // A mapped page lost while it is summed up: a positioned read then meets the refusal.
        file.lostWhileSummed = mapped && random() % 2;
        break;
      case 1:
        file.cutAt = size ? random() % (size + 1) : 0;
        file.lostWhileSummed = mapped && random() % 2;
        break;
      case 2:
        file.lostPagesReadAgain = mapped;
        break;
      default:
        break;
    }
    file.shortReads = random() % 3 == 0;
    const std::size_t unitSize =
        large ? 64 + random() % 5000 : 1 + random() % (random() % 2 ? 8 : 300);
    const unsigned threads = random() % 5;
    const std::size_t ahead = 1 + random() % 9;
    const bool lineOrder = random() % 2;
    const Scanned scanned = expectSameCount(file, {unitSize, threads, ahead, lineOrder, mapped},
                                            concat("round ", std::to_string(round)));
    if (HasFailure()) break;
    ++ends[static_cast<int>(scanned.progress.end)];
    threaded += scanned.activity.threads > 0;
    lines += scanned.progress.lines;
  }
  // The files reach every end of a count, and mostly with the threads reading.
  for (const CountEnd end :
       {CountEnd::endOfData, CountEnd::endMarker, CountEnd::longLine, CountEnd::readError})
    EXPECT_GT(ends[static_cast<int>(end)], 0) << "rounds ending as " << static_cast<int>(end);
  EXPECT_GT(threaded, 500) << "rounds whose threads read units, of 1500";
  EXPECT_GT(lines, 10000u);
}

// Long lines across many units: with a NUL run or an alternating run in the middle, and a read
// error near the 32,767th stored byte.
TEST(ParallelScan, FindsTheLongLineWhereTheLineReadDoes) {
  struct Case {
    std::string middle;
    std::size_t storedBefore;  // stored bytes before the middle
  };
  const Case cases[] = {
      {std::string(100000, '\0'), 32760},
      {"\n\r\n\r\n\r\n\r", 32760},
      {"\r\n\r\n", 32760},
      {std::string(50000, '\n'), 10},
  };
  for (const Case& c : cases) {
    const std::string line = std::string(c.storedBefore, 'b') + c.middle + std::string(40, 'c');
    const std::string text = "first\r\n" + line + "\r\nlast\r\n";
    for (std::uint64_t failAt : {never, std::uint64_t{7 + 32766}, std::uint64_t{7 + 32767},
                                 std::uint64_t{7 + line.size() - 35}}) {
      FakeFile file;
      file.bytes = bytesOf(text);
      file.failAt = failAt;
      for (std::size_t unitSize : {977u, 4096u, 65536u})
        for (unsigned threads : {0u, 4u})
          for (const bool mapped : {false, true})
            expectSameCount(file, {unitSize, threads, 0, false, mapped},
                            concat("long line, fail at ", std::to_string(failAt)));
    }
  }
}

// A count that ends in its first line, too long for the line read, needs no threads: the
// caller's thread takes the unit that holds it. A line too long further on is met by threads.
TEST(ParallelScan, StartsNoThreadsForAFirstLineTooLong) {
  const std::string tooLong(40000, 'a');
  struct Case {
    std::string text;
    bool threads;
  };
  const Case cases[] = {
      {tooLong + "\r\nnext\r\n", false},
      {std::string(20000, '\n') + tooLong + "\r\n", false},
      {"first\r\n" + tooLong + "\r\n", true},
      {std::string(50000, '\0') + "\r\n" + tooLong, true},  // NULs store nothing
  };
  for (const Case& c : cases) {
    FakeFile file;
    file.bytes = bytesOf(c.text + std::string(300000, 'z'));
    for (const bool mapped : {false, true}) {
      const Scanned scanned = expectSameCount(file, {65536, 4, 0, false, mapped},
                                              concat("'", visible(bytesOf(c.text), 30), "'"));
      EXPECT_EQ(scanned.activity.threads, c.threads ? 4u : 0u) << visible(bytesOf(c.text), 30);
    }
  }
}

// Short lines, then the line `line` ending with `ending`, whose first byte is at `endAt`.
Bytes longLineEndingAt(const std::string& line, const std::string& ending, std::size_t endAt) {
  std::string text;
  while (endAt - line.size() - text.size() > 200) text += std::string(98, 'p') + "\r\n";
  text += std::string(endAt - line.size() - text.size() - 2, 'q') + "\r\n";
  return bytesOf(text + line + ending);
}

// The longest line (and one byte more) with a unit edge at every offset around its CR, the LF
// after it and a 0x1A: its end is settled only by the next unit, or by the end of the data when
// the file is a whole number of units long.
TEST(ParallelScan, TakesTheLongestLineWhereverAUnitEnds) {
  // Units that hold the whole line, which their bulk scan then meets.
  constexpr std::size_t unitSize = 40000;
  const std::string endings[] = {"\r\nnext\r\n", "\r", "\r\x1a", "\r\n\x1a", "\r\n", "\n\r\n"};
  struct Line {
    std::size_t stored;
    bool nulRun;
  };
  for (const Line& kind : {Line{32766, false}, Line{32766, true}, Line{32767, false}}) {
    std::string line(kind.stored, 'l');
    if (kind.nulRun) line.insert(20000, 300, '\0');
    for (const std::string& ending : endings) {
      for (int shift = -70; shift <= 70; ++shift) {
        // The line's first ending byte lands `shift` bytes after the last byte of a unit.
        const std::size_t endAt = 2 * unitSize - 1 + shift;
        FakeFile file;
        file.bytes = longLineEndingAt(line, ending, endAt);
        const std::string what =
            concat(std::to_string(kind.stored), " stored bytes", kind.nulRun ? " with NULs" : "",
                   ", ending '", visible(bytesOf(ending)), "' at ", std::to_string(endAt));
        expectSameCount(file, {unitSize, 0}, what);
        if (shift % 3 == 0)
          expectSameCount(file, {unitSize, 3, 4, shift % 2 == 0, shift % 4 != 0}, what);
        if (HasFailure()) return;
      }
    }
  }
}

// A unit that starts in a run of alternating CR and LF bytes takes the run whole at its start
// (a unit of empty lines is nothing else), compared with its pattern a block at a time. Runs of
// every length, in either phase, after a line under way, a line start, an LF and a CR, with a
// unit edge at every offset around the run's start, and around its end for the long ones; the
// run ends the file, or is followed by a line byte, a NUL, or a 0x1A just after it or inside it.
TEST(ParallelScan, TakesAlternatingRunsOfEveryLengthAndPhaseWhereverAUnitStarts) {
  const std::string contexts[] = {"a", "a\r\n", "a\n", "a\r"};
  const std::string tails[] = {"", "y\r\n", std::string("\0\r\n", 3),
                               "\x1a"
                               "y\r\n"};
  struct Lengths {
    std::size_t unitSize;
    std::vector<std::size_t> runs;
  };
  Lengths shortRuns{128, {}};
  for (std::size_t run = 0; run <= 70; ++run) shortRuns.runs.push_back(run);
  // Around the compared block's length, once and twice, and some blocks with a group after.
  const Lengths longRuns{4096, {1023, 1024, 1025, 1031, 2047, 2048, 2049, 2050, 3079}};
  int cases = 0;
  for (const Lengths& lengths : {shortRuns, longRuns}) {
    const std::size_t unit = lengths.unitSize;
    for (const std::size_t run : lengths.runs) {
      // The unit edge from 2 bytes before the run to 70 bytes into it, and around its end.
      std::vector<long> edges;
      for (long d = -2; d <= std::min<long>(70, static_cast<long>(run) + 2); ++d)
        edges.push_back(d);
      if (run > 70)
        for (long d = static_cast<long>(run) - 70; d <= static_cast<long>(run) + 2; ++d)
          edges.push_back(d);
      for (const bool crFirst : {true, false}) {
        std::string alternating;
        for (std::size_t k = 0; k < run; ++k) alternating += (k % 2 == 0) == crFirst ? '\r' : '\n';
        // The run whole, and with a 0x1A in place of its second and of its middle byte.
        std::vector<std::string> bodies{alternating};
        if (run >= 3) {
          for (const std::size_t at : {std::size_t{1}, run / 2}) {
            std::string marked = alternating;
            marked[at] = '\x1a';
            bodies.push_back(marked);
          }
        }
        for (const std::string& context : contexts) {
          for (const std::string& tail : tails) {
            for (std::size_t b = 0; b < bodies.size(); ++b) {
              for (const long edge : edges) {
                // The run starts `edge` bytes after the first unit edge.
                const long before = static_cast<long>(unit) - edge;
                if (before < static_cast<long>(context.size()) + 2) continue;
                const std::string text = std::string(before - context.size() - 2, 'p') + "\r\n" +
                                         context + bodies[b] + tail;
                FakeFile file;
                file.bytes = bytesOf(text);
                ++cases;
                const bool mapped = cases % 2 == 0, lineOrder = cases % 3 == 0;
                expectSameCount(
                    file, {unit, 0, 0, lineOrder, mapped},
                    concat("a run of ", std::to_string(run), crFirst ? " from CR" : " from LF",
                           b ? " with a 0x1A" : "", " after '", visible(bytesOf(context)),
                           "', then '", visible(bytesOf(tail)), "', starting ",
                           std::to_string(edge), " bytes after a unit edge"));
                if (HasFailure()) return;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 50000);
}

// Advances the scan until its count ends.
CountProgress scanToTheEnd(ParallelScan& scan) {
  CountProgress progress;
  do {
    progress = advanceParallelScan(scan, Clock::now() + std::chrono::seconds(10));
  } while (progress.end == CountEnd::none);
  return progress;
}

TEST(ParallelScan, ReadsARealFileThroughTheHost) {
  std::mt19937 random(7);
  FakeFile file;
  file.bytes = randomFile(random, 20000);
  const ScratchDirectory scratch;
  const std::string path = scratch.file("units.txt");
  {
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | bytesAsTheyStand, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, file.bytes.data(), file.bytes.size()),
              static_cast<ssize_t>(file.bytes.size()));
    close(out);
  }
  const Expected expected = referenceCount(file);
  const int handle = open(path.c_str(), O_RDONLY);
  ASSERT_GE(handle, 0);
  // Read from the page cache, and where the host lets the pages go, from the disk. A host
  // without a read that refuses to wait (qemu-user has none) holds no file as cached.
  char probed;
  const bool probeWorks =
      readWithoutWaiting(handle, &probed, 1, 0) >= 0 || lastHostError() == EAGAIN;
  EXPECT_EQ(fileIsCachedAt(handle, 0, readWithoutWaiting), probeWorks) << "a file just written";
  for (const bool dropped : {false, true}) {
    if (dropped) {
#if defined(_WIN32) || !PAGINUM_HAVE_POSIX_FADVISE
      continue;  // no way for a program to drop a file's pages from the host's cache
#else
      fdatasync(handle);
      posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
#endif
    }
    // Where the host counts the file's cached pages, its count decides.
    if (const std::optional<CachedPages> count = countCachedPages(handle, 0)) {
      EXPECT_EQ(count->pages, (file.bytes.size() + 4095) / 4096);
      EXPECT_EQ(hostUnitSource.cachedAt(handle, 0), count->cached == count->pages)
          << count->cached << " of " << count->pages << " pages cached";
    }
    // Copied by pread, and summed up in the host's mapping of the file.
    for (const UnitMapping* mapping : {static_cast<const UnitMapping*>(nullptr), hostMapping()})
      for (unsigned threads : {0u, 4u}) {
        ParallelScanSettings settings;
        settings.source.mapping = mapping;
        settings.unitSize = settings.mappedUnitSize = 4096;
        settings.threads = threads;
        ParallelScanHandle scan = startParallelScan(handle, CountProgress{}, settings);
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(describe(scanToTheEnd(*scan)), describe(expected.result))
            << threads << " threads" << (mapping ? ", mapped" : "")
            << (dropped ? ", dropped from the cache" : "");
        EXPECT_EQ(parallelScanActivity(*scan).threads, threads);
      }
  }
  close(handle);
}

// Each allocation that setting up and starting the reading threads makes fails in turn, as on
// a host out of memory: the count goes on with the threads that could start, or with none on
// the caller's thread, and comes to the line read's counts; only a scan that cannot have its own
// record and one unit's buffer is not made, and the caller reads the file itself.
TEST(ParallelScan, CountsWithoutTheThreadsThatFindNoMemoryToStart) {
  std::mt19937 random(3);
  FakeFile file;
  file.bytes = randomFile(random, 4000);
  fake = &file;
  const Expected expected = referenceCount(file);
  constexpr unsigned threads = 3;
  for (const bool lineOrder : {false, true})
    for (const bool mapped : {false, true}) {
      const std::string what =
          concat(lineOrder ? "lines in order" : "counts alone", mapped ? ", mapped" : "");
      ParallelScanSettings settings;
      settings.source = {fakeRead, [](int, std::uint64_t) { return true; },
                         mapped ? &fakeMapping : nullptr};
      settings.unitSize = settings.mappedUnitSize = 1024;
      settings.threads = threads;
      settings.lineOrder = lineOrder;
      std::set<unsigned> threadsThatRead;
      bool noScan = false;
      for (std::size_t which = 0;; ++which) {
        CountProgress progress;
        ParallelScanActivity activity;
        bool scanned = false, failed = false;
        {
          // Nothing this thread allocates in the meantime is the test's own.
          const FailingAllocation failing(which);
          if (ParallelScanHandle scan = startParallelScan(-1, CountProgress{}, settings)) {
            scanned = true;
            std::uint64_t lines = 0;
            const LineSink countLines = [](void* context, std::uint64_t, unsigned count) {
              *static_cast<std::uint64_t*>(context) += count;
            };
            do {
              progress = lineOrder ? advanceParallelScan(*scan, Clock::now(), countLines, &lines)
                                   : advanceParallelScan(*scan, Clock::now());
            } while (progress.end == CountEnd::none);
            activity = parallelScanActivity(*scan);
            if (lineOrder) {
              EXPECT_EQ(lines, progress.lines) << what;
            }
          }
          failed = failing.failed();
        }
        const std::string attempt = concat(what, ", allocation ", std::to_string(which), " fails");
        if (scanned) {
          EXPECT_EQ(describe(progress), describe(expected.result)) << attempt;
          threadsThatRead.insert(activity.threads);
        } else {
          EXPECT_TRUE(failed) << attempt;
          noScan = true;
        }
        if (!failed) {
          EXPECT_EQ(activity.threads, threads) << what << ": once every allocation is had";
          break;
        }
        ASSERT_LT(which, 1000u) << what;
      }
      EXPECT_TRUE(noScan) << what << ": some allocation leaves no scan";
      EXPECT_TRUE(threadsThatRead.count(0)) << what << ": some allocation leaves no threads";
    }
}

// The host's mapping of a real file that a writer cuts short at cutTo as soon as the unit
// holding that offset has been fetched: the unit is summed up with its pages gone, and so are
// the units after it that other threads have fetched by then. With writtenBack, the writer puts
// the bytes cut back before the host is asked whether it held the unit.
int cuttingHandle = -1;
std::uint64_t cutTo = 0;
const Bytes* cutBytes = nullptr;
bool writtenBack = false;
const std::uint8_t* cutFileStart = nullptr;
std::atomic<bool> cutMade{false};
std::atomic<bool> backWritten{false};
const UnitMapping cuttingMapping = {
    .map =
        [](int handle) {
          const MappedFile file = hostMapping() ? hostMapping()->map(handle) : MappedFile{};
          cutFileStart = file.bytes;
          return file;
        },
    .unmap = [](const MappedFile& file) { hostMapping()->unmap(file); },
    .fetch =
        [](const std::uint8_t* bytes, std::size_t length) {
          if (!hostMapping()->fetch(bytes, length)) return false;
          const auto offset = static_cast<std::uint64_t>(bytes - cutFileStart);
          if (offset <= cutTo && cutTo < offset + length && !cutMade.exchange(true)) {
            EXPECT_EQ(ftruncate(cuttingHandle, static_cast<off_t>(cutTo)), 0);
          }
          return true;
        },
    .heldWhole =
        [](int handle, std::uint64_t offset, std::size_t length) {
#ifndef _WIN32  // the test is for a host that maps units
          if (writtenBack && cutMade && !backWritten.exchange(true)) {
            const std::size_t back = cutBytes->size() - cutTo;
            EXPECT_EQ(
                pwrite(cuttingHandle, cutBytes->data() + cutTo, back, static_cast<off_t>(cutTo)),
                static_cast<ssize_t>(back));
          }
#endif
          return hostMapping()->heldWhole(handle, offset, length);
        },
    .drop = [](const std::uint8_t* bytes,
               std::size_t length) { hostMapping()->drop(bytes, length); },
};

// A file cut short under its mapped units ends the data where it now ends, as the line read
// has it: in a page left past the new end, and in pages gone altogether. Cut
// and written back before the unit is done with, the pages lost read again: the count is the
// whole file's, with no read error.
TEST(ParallelScan, EndsTheDataWhereAFileCutUnderItsMappedUnitsNowEnds) {
#ifdef _WIN32
  GTEST_SKIP() << "units summed up in the host's mapping: Windows reads every unit into a buffer";
#elif !PAGINUM_HAVE_MADV_POPULATE_READ
  GTEST_SKIP() << "units summed up in the host's mapping: without MADV_POPULATE_READ every unit "
                  "is read with pread";
#endif
  constexpr std::size_t unitSize = 4 * 4096;
  // Line ends of both kinds and NUL runs, with no 0x1A or line too long to end the data first.
  std::mt19937 random(11);
  const std::string pieces[] = {"\r\n", "\r", "\n", "\n\r", std::string(70, '\0'), "text"};
  Bytes bytes;
  while (bytes.size() < 40 * unitSize) {
    const std::string& piece = pieces[random() % 6];
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  const ScratchDirectory scratch;
  const std::string path = scratch.file("cut.txt");
  for (const std::uint64_t cut :
       {std::uint64_t{0}, std::uint64_t{5 * unitSize + 3 * 4096}, std::uint64_t{7 * unitSize + 100},
        std::uint64_t{9 * unitSize - 1}, std::uint64_t{30 * unitSize + 2 * 4096 + 2049}})
    for (const unsigned threads : {0u, 2u, 4u})
      for (const bool back : {false, true}) {
        // Written back in time by one thread alone; in a page cut inside, the host shows zeros
        // past the cut until then, which no mapping can tell from the file's bytes.
        if (back && (threads > 0 || cut % 4096 != 0)) continue;
        const std::string what =
            concat("cut to ", std::to_string(cut), " bytes, ", std::to_string(threads), " threads",
                   back ? ", written back" : "");
        {
          const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          ASSERT_GE(out, 0);
          ASSERT_EQ(write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
          close(out);
        }
        FakeFile cutFile;
        cutFile.bytes = bytes;
        cutFile.cutAt = back ? never : cut;
        const Expected expected = referenceCount(cutFile);
        const int handle = open(path.c_str(), O_RDONLY);
        cuttingHandle = open(path.c_str(), O_WRONLY);
        ASSERT_GE(handle, 0);
        ASSERT_GE(cuttingHandle, 0);
        cutTo = cut;
        cutBytes = &bytes;
        writtenBack = back;
        cutMade = false;
        backWritten = false;
        ParallelScanSettings settings;
        settings.source.mapping = &cuttingMapping;
        settings.unitSize = settings.mappedUnitSize = unitSize;
        settings.threads = threads;
        {
          ParallelScanHandle scan = startParallelScan(handle, CountProgress{}, settings);
          ASSERT_NE(scan, nullptr);
          EXPECT_EQ(describe(scanToTheEnd(*scan)), describe(expected.result)) << what;
        }
        EXPECT_TRUE(cutMade) << what;
        EXPECT_EQ(backWritten, back) << what;
        close(cuttingHandle);
        close(handle);
      }
}

#ifndef _WIN32

// A file's mapping whose bytes in a stretch of whole pages change between readings, as they do
// where another process rewrites the file in place: they read as one of two texts, and a reading
// that goes back before the pages it has just read may find the other one there, as the bits of
// a schedule say, one bit for each such reading in turn. Only the two pages read last are
// readable; touching another page of the stretch faults, and the handler puts that page's bytes
// of the text now read in its place.
namespace rewritten {
std::uint8_t* file = nullptr;
std::size_t pageSize = 0, firstPage = 0, endPage = 0;
const Bytes* texts[2] = {};
std::uint64_t schedule = 0;
unsigned readings = 0;              // those that went back
int reading = 0;                    // the text that the reading under way finds
std::size_t newest = 0, older = 0;  // the pages readable; endPage: none
unsigned long flips = 0;
struct sigaction before {};

void fault(int, siginfo_t* info, void*) {
  const auto* at = static_cast<const std::uint8_t*>(info->si_addr);
  const std::size_t page = at >= file ? static_cast<std::size_t>(at - file) / pageSize : 0;
  if (at < file || page < firstPage || page >= endPage) {
    sigaction(SIGSEGV, &before, nullptr);  // met again with the handler there was
    return;
  }
  if (newest != endPage && page < std::min(newest, older) && (schedule >> (readings++ % 64) & 1)) {
    reading ^= 1;
    ++flips;
  }
  if (older != endPage) mprotect(file + older * pageSize, pageSize, PROT_NONE);
  older = newest;
  newest = page;
  std::uint8_t* bytes = file + page * pageSize;
  mprotect(bytes, pageSize, PROT_READ | PROT_WRITE);
  std::memcpy(bytes, texts[reading]->data() + page * pageSize, pageSize);
  mprotect(bytes, pageSize, PROT_READ);
}

const UnitMapping mapping = {
    .map =
        [](int) {
          return MappedFile{file, texts[0]->size()};
        },
    .unmap = [](const MappedFile&) {},
    .fetch = [](const std::uint8_t*, std::size_t) { return true; },
    .heldWhole = [](int, std::uint64_t, std::size_t) { return true; },
    .drop = [](const std::uint8_t*, std::size_t) {},
};
}  // namespace rewritten

#endif

// Units of a file that another process rewrites in place while they are summed up, two MiB of
// short lines turning to NULs and back, as a writer's pwrite makes them: the stretch's bytes
// read twice may differ, on many schedules of the writer's. Every unit is taken from one reading
// of its bytes, so that no line is ever too long (none is in either text, nor in any mix of
// their pages), and the count lies between those of the two texts.
TEST(ParallelScan, TakesUnitsRewrittenUnderTheirMappingFromOneReadingOfEach) {
#ifdef _WIN32
  GTEST_SKIP() << "pages mapped over a running count from a signal handler: a POSIX host's";
#else
  constexpr std::size_t mib = 1 << 20;
  Bytes text;
  for (std::size_t k = 1; text.size() < 8 * mib; ++k) {
    if (k % 4 != 0) text.insert(text.end(), 1 + k * 37 % 97, 'x');
    text.insert(text.end(), {CR, LF});
  }
  text.resize(8 * mib);
  const std::size_t from = 3 * mib / 2, to = from + 2 * mib;
  Bytes nuls = text;
  std::fill(nuls.begin() + from, nuls.begin() + to, NUL);
  FakeFile asText, asNuls;
  asText.bytes = text;
  asNuls.bytes = nuls;
  const CountProgress most = referenceCount(asText).result, least = referenceCount(asNuls).result;
  ASSERT_LT(least.lines, most.lines);

  rewritten::pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  rewritten::firstPage = from / rewritten::pageSize;
  rewritten::endPage = to / rewritten::pageSize;
  rewritten::texts[0] = &nuls;
  rewritten::texts[1] = &text;
  void* mapped =
      mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  rewritten::file = static_cast<std::uint8_t*>(mapped);
  std::memcpy(rewritten::file, text.data(), text.size());
  struct sigaction action {};
  action.sa_sigaction = rewritten::fault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  fake = &asText;
  std::mt19937_64 random(48);
  unsigned long flips = 0;
  for (int round = 0; round < 32 && !HasFailure(); ++round)
    for (const std::size_t unitSize : {mib, 4 * mib})
      for (const bool lineOrder : {false, true}) {
        rewritten::schedule = round == 0 ? ~std::uint64_t{0} : random();
        const std::string what =
            concat("units of ", std::to_string(unitSize), lineOrder ? ", lines in order" : "",
                   ", schedule ", std::to_string(rewritten::schedule));
        // Every page of the stretch unread, and the first reading finds the NULs.
        ASSERT_EQ(mprotect(rewritten::file + from, to - from, PROT_NONE), 0);
        rewritten::newest = rewritten::older = rewritten::endPage;
        rewritten::reading = 0;
        rewritten::readings = 0;
        rewritten::flips = 0;
        ASSERT_EQ(sigaction(SIGSEGV, &action, &rewritten::before), 0);
        ParallelScanSettings settings;
        settings.source = {fakeRead, [](int, std::uint64_t) { return true; }, &rewritten::mapping};
        settings.unitSize = settings.mappedUnitSize = unitSize;
        settings.lineOrder = lineOrder;
        CountProgress progress;
        std::uint64_t handedOn = 0;
        {
          ParallelScanHandle scan = startParallelScan(-1, CountProgress{}, settings);
          ASSERT_NE(scan, nullptr);
          const LineSink countLines = [](void* context, std::uint64_t, unsigned count) {
            *static_cast<std::uint64_t*>(context) += count;
          };
          do {
            progress = lineOrder ? advanceParallelScan(*scan, Clock::now(), countLines, &handedOn)
                                 : advanceParallelScan(*scan, Clock::now());
          } while (progress.end == CountEnd::none);
        }
        sigaction(SIGSEGV, &rewritten::before, nullptr);
        flips += rewritten::flips;
        EXPECT_TRUE(progress.end == CountEnd::endOfData) << what << ": " << describe(progress);
        EXPECT_GE(progress.lines, least.lines) << what;
        EXPECT_LE(progress.lines, most.lines) << what;
        if (lineOrder) {
          EXPECT_EQ(handedOn, progress.lines) << what;
        }
        if (HasFailure()) break;
      }
  munmap(mapped, text.size());
  // The schedules are the same on every run; how often they meet a second reading depends on
  // the scanning kernel the processor runs (90 times with the word kernels, more with AVX2).
  EXPECT_GE(flips, 32u) << "bytes that changed between two readings";
#endif
}

// A probe of the cache that fails with probeError from the probeFailsFrom'th call on, and
// otherwise gives the bytes asked for, or none (the end of the file) from probeEndAt on.
int probeError = 0;
int probeFailsFrom = 0;
std::uint64_t probeEndAt = never;
int probeCalls = 0;
ssize_t fakeProbe(int, void*, std::size_t count, off_t offset) {
  if (probeCalls++ >= probeFailsFrom) {
    return refusedWith(probeError);
  }
  return static_cast<std::uint64_t>(offset) >= probeEndAt ? 0 : static_cast<ssize_t>(count);
}

// A thread for each processor, no more than one for every eight units and none where that
// leaves fewer than two; in stream mode half the processors but the counting thread's read, as
// many form the passes, and one reads at least.
TEST(ParallelScan, ReadsWithAThreadForEachProcessorOrHalfOfThemForTheStream) {
  constexpr std::uint64_t MiB = 1 << 20;
  const struct {
    std::uint64_t size;
    unsigned processors;
    bool lineOrder;
    unsigned threads;
  } cases[] = {
      {1024 * MiB, 15, false, 15}, {1024 * MiB, 15, true, 7}, {1024 * MiB, 16, true, 7},
      {1024 * MiB, 4, true, 1},    {1024 * MiB, 2, true, 1},  {1024 * MiB, 2, false, 2},
      {1024 * MiB, 1, true, 0},    {1024 * MiB, 1, false, 0}, {24 * MiB, 15, false, 3},
      {24 * MiB, 15, true, 3},     {8 * MiB, 15, true, 0},    {15 * MiB, 15, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readingThreadsFor(c.size, c.processors, defaultUnitSize, c.lineOrder), c.threads)
        << c.size / MiB << " MiB on " << c.processors << " processors"
        << (c.lineOrder ? ", stream" : "");
}

TEST(ParallelScan, TakesAFileAsCachedOnlyWhereTheProbeSaysSo) {
  struct Case {
    const char* what;
    int error;
    int failsFrom;
    std::uint64_t endAt;
    bool cached;
  };
  const Case cases[] = {
      {"both places at hand", 0, 2, never, true},
      {"a file that ends before the second place", 0, 2, 4096, true},
      {"an empty file", 0, 2, 0, true},
      {"the first place would wait for the disk", EAGAIN, 0, never, false},
      {"the second place would wait for the disk", EAGAIN, 1, never, false},
      {"a file system without RWF_NOWAIT", EOPNOTSUPP, 0, never, false},
      {"a kernel that does not know the flag", EINVAL, 0, never, false},
      {"a kernel without preadv2", ENOSYS, 0, never, false},
      {"a read error", EIO, 0, never, false},
      {"the second probe refused", EOPNOTSUPP, 1, never, false},
  };
  for (const Case& test : cases) {
    probeError = test.error;
    probeFailsFrom = test.failsFrom;
    probeEndAt = test.endAt;
    probeCalls = 0;
    EXPECT_EQ(fileIsCachedAt(3, 0, fakeProbe), test.cached) << test.what;
  }
}

std::optional<CachedPages> countGiven;
std::optional<CachedPages> fakeCount(int, std::uint64_t) {
  return countGiven;
}

// Threads only for a file held (nearly) whole from the offset on: the host's count decides
// where it gives one, the probe where it does not.
TEST(ParallelScan, TakesAFileAsCachedOnlyWhenNearlyAllOfItIs) {
  constexpr std::uint64_t gib = 262144;  // pages
  struct Case {
    const char* what;
    std::optional<CachedPages> count;
    bool probeSaysCached;
    bool cached;
  };
  const Case cases[] = {
      {"every page", CachedPages{gib, gib}, false, true},
      {"all but one page in 64", CachedPages{gib - gib / 64, gib}, false, true},
      {"one page more missing", CachedPages{gib - gib / 64 - 1, gib}, true, false},
      {"the first half", CachedPages{gib / 2, gib}, true, false},
      {"none", CachedPages{0, gib}, true, false},
      {"nothing from the offset on", CachedPages{0, 0}, false, true},
      {"no count, and the probe finds the pages", std::nullopt, true, true},
      {"no count, and the probe cannot say", std::nullopt, false, false},
  };
  for (const Case& test : cases) {
    countGiven = test.count;
    probeError = EOPNOTSUPP;
    probeFailsFrom = test.probeSaysCached ? 2 : 0;
    probeEndAt = never;
    probeCalls = 0;
    EXPECT_EQ(fileIsCachedAt(3, 0, fakeCount, fakeProbe), test.cached) << test.what;
  }
}

}  // namespace
}  // namespace paginum
