// The counting loop counts a regular file in units and forms the screen of many passes at once.
// These tests hold it against the plain loop of one pass per line over the reader's blocks: same
// counts, same errors from the same call with the same numbers on the screen, same picture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/call_sites.h"
#include "app/line_counting_testing.h"
#include "app/tally_display.h"
#include "services/files/line_reader.h"
#include "services/files/line_reader_testing.h"
#include "services/screen/redirected_output.h"
#include "services/screen/text_screen.h"
#include "tests/unit/counting_outcome.h"
#include "tests/unit/error_trap.h"
#include "tests/unit/measuring_screen_fixture.h"
#include "tests/unit/scratch_directory.h"

namespace paginum {
namespace {

// The row of the two counters and the first page count row, for failure messages.
std::string countRows() {
  std::string rows = "[";
  rows += rowText(6);
  rows += "]\n[";
  rows += rowText(11);
  rows += "]";
  return rows;
}

// Starting values near the interesting steps of the number texts and the counters' limit.
const LineTally startingTallies[] = {
    {0, 0}, {9999990, 9999995}, {10000090, 9999999}, {11999990, 11999980}, {16777200, 16777210},
};

TEST(ShowPasses, EqualsOnePassPerLineAtEveryRefresh) {
  std::mt19937 random(20240611);
  for (const LineTally& start : startingTallies) {
    for (int round = 0; round < 20; ++round) {
      // Some runs have mostly empty lines, some hardly any.
      std::bernoulli_distribution emptyLine(std::uniform_real_distribution<>(0, 1)(random));
      std::vector<std::vector<bool>> batches;
      for (int passes = 0; passes < 400;) {
        const int size = std::uniform_int_distribution<>(1, 40)(random);
        std::vector<bool> batch;
        for (int k = 0; k < size; ++k) batch.push_back(emptyLine(random));
        batches.push_back(batch);
        passes += size;
      }

      std::vector<Picture> expected;
      startMeasuringScreen();
      LineTally tally = start;
      for (const std::vector<bool>& batch : batches) {
        for (const bool empty : batch) {
          countLine(tally, empty);
          showTally(tally);
        }
        expected.push_back(picture());
      }

      startMeasuringScreen();
      tally = start;
      for (std::size_t b = 0; b < batches.size(); ++b) {
        const LineTally before = tally;
        for (const bool empty : batches[b]) countLine(tally, empty);
        showPasses(before, tally, b > 0 || !batches[b][0]);
        ASSERT_TRUE(picture() == expected[b])
            << "start " << start.lines << "/" << start.emptyLines << ", batch " << b << ", tally "
            << tally.lines << "/" << tally.emptyLines << "\n"
            << countRows();
      }
    }
  }
}

// The reader's host read, failing from a given call on.
int readsLeft = -1;
int failingErrno = EIO;
ssize_t failingRead(int handle, void* bytes, std::size_t count) {
  if (readsLeft == 0) {
    errno = failingErrno;
    return -1;
  }
  if (readsLeft > 0) --readsLeft;
  return ::read(handle, bytes, count);
}

struct CountingRun {
  std::string path;
  std::size_t blockSize;
  LineTally start;
  int failingRead;  // -1: none
  bool stream;
  bool mapped;  // the line read maps windows of the file in memory
  // Where the file is cut short once the reader has fetched its first block; none: never.
  std::size_t cutAt = std::string::npos;
};

template <typename Loop>
Outcome countFile(const CountingRun& run, Loop loop) {
  readsLeft = run.failingRead;
  const Outcome outcome = runCounting(run.start, run.stream, [&](Outcome& counted) {
    openInput(run.path, 1);
    counted.opened = true;
    FileEntry& entry = *findOpenFile(1);
    if (!run.mapped) readThroughStandIn(entry, failingRead);
    entry.read.buffer.resize(run.blockSize);
    if (run.cutAt != std::string::npos) {
      atEnd(1);
      EXPECT_NE(entry.read.window, nullptr) << "the line read maps no window";
      if (truncate(run.path.c_str(), static_cast<off_t>(run.cutAt)) != 0)
        ADD_FAILURE() << "cannot cut " << run.path;
    }
    loop(counted.tally);
  });
  readsLeft = -1;
  return outcome;
}

// Bytes that make the line rules work hard: line ends of both kinds in every order, NULs
// between an LF and a CR, end markers, and now and then a line near the longest.
std::string randomInput(std::mt19937& random) {
  static const char alphabet[] = {'\r', '\n', '\r', '\n', '\0', 'a', 'b', ' ', '\x1a'};
  std::uniform_int_distribution<> pick(0, sizeof alphabet - 1);
  // Markers are rarer than the rest, so that most inputs run past their first block.
  std::bernoulli_distribution withMarkers(0.2);
  const bool markers = withMarkers(random);
  std::string bytes;
  const int pieces = std::uniform_int_distribution<>(0, 400)(random);
  for (int p = 0; p < pieces; ++p) {
    if (std::uniform_int_distribution<>(0, 3000)(random) == 0) {
      // 32,766 stored bytes is the longest line; one more raises 5.
      const int length = std::uniform_int_distribution<>(32700, 32800)(random);
      bytes.append(static_cast<std::size_t>(length), 'x');
      continue;
    }
    char c;
    do c = alphabet[pick(random)];
    while (c == '\x1a' && !markers);
    bytes.push_back(c);
  }
  return bytes;
}

TEST(BulkCounting, AgreesWithOnePassPerLine) {
  const ScratchDirectory scratch;
  const std::string path = scratch.file("PGBULK.TXT");
  std::mt19937 random(1992);
  // Each trial's file is counted in the units of the reader's blocks, of every size, read with
  // the host's read or mapped.
  for (int trial = 0; trial < 3000; ++trial) {
    const std::string bytes = randomInput(random);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    CountingRun run;
    run.path = path;
    // Small blocks put block edges everywhere: inside CR LF pairs, NUL runs, long lines.
    const std::size_t blockSizes[] = {1, 2, 3, 7, 63, 64, 65, 200, fileBlockSize};
    run.blockSize = blockSizes[std::uniform_int_distribution<std::size_t>(0, 8)(random)];
    run.start = startingTallies[std::uniform_int_distribution<std::size_t>(0, 4)(random)];
    run.failingRead = std::bernoulli_distribution(0.3)(random)
                          ? std::uniform_int_distribution<>(0, 12)(random)
                          : -1;
    failingErrno = std::bernoulli_distribution(0.5)(random) ? EIO : EACCES;
    run.stream = std::bernoulli_distribution(0.25)(random);
    run.mapped = run.blockSize == fileBlockSize && run.failingRead < 0;

    const Outcome expected = countFile(run, countOnePassPerLine);
    UnitCounting counting;
    const Outcome actual =
        countFile(run, [&](LineTally& tally) { counting = countLines(tally, CountingOptions{}); });
    ASSERT_TRUE(expected.opened) << "trial " << trial << ": error " << expected.error;
    ASSERT_TRUE(actual == expected)
        << "trial " << trial << ", " << bytes.size() << " bytes, blocks of " << run.blockSize
        << ", failing read " << run.failingRead << (run.stream ? ", stream" : "")
        << (run.mapped ? ", mapped" : "") << "\nexpected " << expected.tally.lines << "/"
        << expected.tally.emptyLines << " error " << expected.error << " at " << expected.site
        << "\nactual   " << actual.tally.lines << "/" << actual.tally.emptyLines << " error "
        << actual.error << " at " << actual.site << "\n"
        << countRows();
    if (expected.error == 0) {
      EXPECT_TRUE(counting.counted) << "trial " << trial;
      EXPECT_EQ(counting.threads, 0u) << "trial " << trial;
    }
  }
}

// A file cut short under the reader's first mapped window, at a line start, inside a line,
// just after a line end inside a page (whose rest then reads as zeros), in the window's last
// page (no page of it is lost), and in the next window: the counting loop, in both modes, ends
// the data where the file now ends, as one pass per line over read() does on the bytes left.
// The reader has fetched its first window: the count takes it as a unit.
TEST(BulkCounting, EndsTheDataWhereAFileCutShortUnderTheWindowNowEnds) {
#ifdef _WIN32
  GTEST_SKIP() << "mapped windows: the Windows reader's blocks are copies of its own";
#elif !PAGINUM_HAVE_MADV_POPULATE_READ
  GTEST_SKIP() << "mapped windows: a host without MADV_POPULATE_READ reads files with read()";
#endif
  const ScratchDirectory scratch;
  const std::string path = scratch.file("PGCUT.TXT");
  const std::string left = scratch.file("PGLEFT.TXT");
  std::mt19937 random(1994);
  std::string bytes;
  for (int line = 1; bytes.size() < mappedWindowSize + mappedWindowSize / 4; ++line) {
    if (line % 4 != 0) bytes.append(random() % 900, static_cast<char>('a' + line % 26));
    bytes += "\r\n";
  }
  const std::size_t lineStart = bytes.find("\r\n", 1 << 20) + 2;
  const std::size_t afterEnd = bytes.find("\r\n", (1 << 20) + 5000) + 2;
  const std::size_t lastPage = bytes.find("\r\n", mappedWindowSize - 300) + 2;
  const std::size_t cuts[] = {0,
                              1 << 20,
                              lineStart + 1,
                              afterEnd + (afterEnd % 4096 == 0),
                              lastPage + (lastPage % 4096 == 0),
                              mappedWindowSize + 1000};
  for (const std::size_t cut : cuts) {
    std::ofstream(left, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
    for (const bool stream : {false, true}) {
      const Outcome expected =
          countFile({left, fileBlockSize, {}, -1, stream, false}, countOnePassPerLine);
      EXPECT_EQ(expected.error, 0);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      const Outcome actual =
          countFile({path, fileBlockSize, {}, -1, stream, true, cut}, [](LineTally& tally) {
            EXPECT_TRUE(countLines(tally, CountingOptions{}).counted)
                << "the reader's blocks were not counted as units";
          });
      EXPECT_TRUE(actual == expected)
          << "cut at " << cut << (stream ? ", stream" : "") << "\nexpected " << expected.tally.lines
          << "/" << expected.tally.emptyLines << " error " << expected.error << "\nactual   "
          << actual.tally.lines << "/" << actual.tally.emptyLines << " error " << actual.error
          << " at " << actual.site;
    }
  }
}

}  // namespace
}  // namespace paginum
