// The counting loop over a regular file in units, with no reading threads or several, held
// against the loop of one pass per line: the same counts, the same error from the same call
// after the same last line, the same stream of passes, and at every batch of passes formed on
// the screen the very picture that the passes one by one leave there.

#include "app/unit_counting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/call_sites.h"
#include "app/line_counting_testing.h"
#include "app/tally_display.h"
#include "services/files/file_count.h"
#include "services/files/line_reader.h"
#include "services/files/line_reader_testing.h"
#include "services/files/unit_source_host.h"
#include "services/runtime/limits.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/termination_testing.h"
#include "services/screen/redirected_output.h"
#include "services/screen/text_screen.h"
#include "tests/unit/counting_outcome.h"
#include "tests/unit/host_refusal.h"
#include "tests/unit/measuring_screen_fixture.h"
#include "tests/unit/scratch_directory.h"

namespace paginum {
namespace {

std::string countRow() {
  return concat("[", rowText(6), "]");
}

// The host refuses every read from this offset on; a read before it stops short there. From
// cutAt on the file has no more data, as when it was cut short there while it was read.
std::uint64_t failAt = ~std::uint64_t{0};
int failError = EIO;
std::uint64_t cutAt = ~std::uint64_t{0};

// The reader's reads, as readAtUpToTheFault would make them.
ssize_t readUpToTheFault(int handle, void* bytes, std::size_t count) {
  const off_t at = lseek(handle, 0, SEEK_CUR);
  if (at < 0) return -1;
  const auto offset = static_cast<std::uint64_t>(at);
  if (offset >= cutAt) return 0;
  if (offset >= failAt) {
    return refusedWith(failError);
  }
  return systemCalls.read(handle, bytes,
                          std::min<std::uint64_t>({count, failAt - offset, cutAt - offset}));
}

// The positioned reads and mapped units' fetches asked for, and those of them asked by a thread
// other than the test's: the count of a trial went through the units, and reading threads took
// part.
std::atomic<unsigned> readsAt{0}, readsAtByThreads{0};
std::thread::id testThread;

void countReadAt() {
  readsAt.fetch_add(1, std::memory_order_relaxed);
  if (std::this_thread::get_id() != testThread)
    readsAtByThreads.fetch_add(1, std::memory_order_relaxed);
}

ssize_t readAtUpToTheFault(int handle, void* bytes, std::size_t count, off_t at) {
  countReadAt();
  const auto offset = static_cast<std::uint64_t>(at);
  if (offset >= cutAt) return 0;
  if (offset >= failAt) {
    return refusedWith(failError);
  }
  return hostUnitSource.readAt(
      handle, bytes, std::min<std::uint64_t>({count, failAt - offset, cutAt - offset}), at);
}

// The units read through readAtUpToTheFault, every file taken as in the cache.
const UnitSource faultySource = {
    .readAt = readAtUpToTheFault,
    .cachedAt = [](int, std::uint64_t) { return true; },
};

// The host's mapping of the file, of which only the pages before the fault can be had: a unit
// that reaches it is read through readAtUpToTheFault.
const std::uint8_t* mappedStart = nullptr;
const UnitMapping mappingUpToTheFault = {
    .map =
        [](int handle) {
          const UnitMapping* host = hostUnitSource.mapping;  // none on a host that maps no units
          const MappedFile file = host ? host->map(handle) : MappedFile{};
          mappedStart = file.bytes;
          return file;
        },
    .unmap = [](const MappedFile& file) { hostUnitSource.mapping->unmap(file); },
    .fetch =
        [](const std::uint8_t* bytes, std::size_t length) {
          countReadAt();
          const auto end = static_cast<std::uint64_t>(bytes - mappedStart) + length;
          return end <= std::min(failAt, cutAt) && hostUnitSource.mapping->fetch(bytes, length);
        },
    .heldWhole =
        [](int handle, std::uint64_t offset, std::size_t length) {
          return hostUnitSource.mapping->heldWhole(handle, offset, length);
        },
    .drop = [](const std::uint8_t* bytes,
               std::size_t length) { hostUnitSource.mapping->drop(bytes, length); },
};
const UnitSource faultyMappedSource = {
    .readAt = readAtUpToTheFault,
    .cachedAt = [](int, std::uint64_t) { return true; },
    .mapping = &mappingUpToTheFault,
};

// The pictures the loop over units formed, each with the tally it formed it for.
std::vector<std::pair<LineTally, Picture>> batches;
void keepBatch(const LineTally& tally) {
  batches.emplace_back(tally, picture());
}

// How the reader reads the file: with the host's own reads, or through readUpToTheFault in
// blocks of a given size.
constexpr std::size_t hostReads = 0;

template <typename Loop>
Outcome countFile(const std::string& path, const LineTally& start, bool stream,
                  std::size_t readerBlock, Loop loop) {
  return runCounting(start, stream, [&](Outcome& outcome) {
    openInput(path, 1);
    outcome.opened = true;
    if (readerBlock != hostReads) {
      FileEntry& entry = *findOpenFile(1);
      entry.calls.read = readUpToTheFault;
      entry.read.buffer.resize(readerBlock);
    }
    loop(outcome.tally);
  });
}

// Bytes where the line rules and the unit edges meet: line ends of both kinds in every order,
// NUL runs, alternating CR and LF runs, end markers, now and then a line near the longest.
std::string randomInput(std::mt19937& random) {
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  const bool markers = pick(5) == 0;
  std::string bytes;
  const int pieces = pick(400);
  for (int p = 0; p < pieces; ++p) {
    switch (pick(10)) {
      case 0:
        bytes += '\r';
        break;
      case 1:
        bytes += '\n';
        break;
      case 2:
      case 3:
        bytes += "\r\n";
        break;
      case 4:
        for (int k = pick(30); k >= 0; --k) bytes += k % 2 ? '\r' : '\n';
        break;
      case 5:
        bytes.append(1 + pick(pick(2) ? 3 : 300), '\0');
        break;
      case 6:
        if (markers && pick(3) == 0) bytes += '\x1a';
        break;
      case 7:
        if (pick(40) == 0) bytes.append(32760 + pick(12), 'x');
        break;
      default:
        bytes.append(pick(40), 'a' + pick(26));
    }
  }
  return bytes;
}

const LineTally startingTallies[] = {
    {0, 0}, {9999990, 9999995}, {10000090, 9999999}, {11999990, 11999980}, {16777200, 16777210},
};

class UnitCountingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    failAt = ~std::uint64_t{0};
    cutAt = ~std::uint64_t{0};
  }
  ScratchDirectory scratch;
};

TEST_F(UnitCountingTest, AgreesWithOnePassPerLineAtEveryBatch) {
  const std::string path = scratch.file("PGUNITS.TXT");
  std::mt19937 random(1993);
  testThread = std::this_thread::get_id();
  int withThreads = 0;  // trials whose reading threads read units
  for (int trial = 0; trial < 1500; ++trial) {
    const std::string bytes = randomInput(random);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const LineTally start = startingTallies[random() % 5];
    failAt = random() % 3 == 0 ? random() % (bytes.size() + 1) : ~std::uint64_t{0};
    failError = random() % 2 ? EIO : EACCES;
    CountingOptions options;
    options.smallestThreadedFile = 0;
    options.unitSize = options.mappedUnitSize = random() % 4 == 0 ? 4096 : 1 + random() % 300;
    options.threads = static_cast<int>(random() % 5);
    const bool mapped = random() % 2;
    options.source = mapped ? faultyMappedSource : faultySource;
    options.batchTime = std::chrono::microseconds(random() % 3 * 50);
    options.batchFormed = keepBatch;
    const bool stream = random() % 4 == 0;

    emptyLinesRead.clear();
    const Outcome expected = countFile(path, start, stream, fileBlockSize, countOnePassPerLine);
    batches.clear();
    readsAt = 0;
    readsAtByThreads = 0;
    const Outcome actual = countFile(path, start, stream, hostReads,
                                     [&](LineTally& tally) { countLines(tally, options); });
    const std::string what = concat(
        "trial ", std::to_string(trial), ", ", std::to_string(bytes.size()), " bytes in units of ",
        std::to_string(options.unitSize), " with ", std::to_string(options.threads),
        " threads, failing at ", std::to_string(static_cast<long long>(failAt)),
        stream ? ", stream" : "", mapped ? ", mapped" : "");
    ASSERT_TRUE(expected.opened) << what << ": error " << expected.error;
    ASSERT_GT(readsAt.load(), 0u) << what << ": the file was not counted in units";
    withThreads += readsAtByThreads.load() > 0;
    ASSERT_TRUE(actual == expected)
        << what << "\nexpected " << expected.tally.lines << "/" << expected.tally.emptyLines
        << " error " << expected.error << " at " << expected.site << "\nactual   "
        << actual.tally.lines << "/" << actual.tally.emptyLines << " error " << actual.error
        << " at " << actual.site << "\n"
        << countRow() << (actual.stream == expected.stream ? "" : "\nthe streams differ");

    // Each batch's picture is the one the passes one by one leave after as many lines.
    startMeasuringScreen();
    LineTally tally = start;
    std::size_t line = 0;
    for (const auto& [batchTally, batchPicture] : batches) {
      while (tally.lines != batchTally.lines || tally.emptyLines != batchTally.emptyLines) {
        ASSERT_LT(line, emptyLinesRead.size()) << what << ": a batch beyond the lines counted";
        countLine(tally, emptyLinesRead[line++]);
        showTally(tally);
      }
      ASSERT_TRUE(picture() == batchPicture)
          << what << ", batch at " << batchTally.lines << "/" << batchTally.emptyLines << "\n"
          << countRow();
    }
  }
  EXPECT_GT(withThreads, 500) << "trials whose reading threads read units, of 1500";
}

// Redirected output with the passes formed by threads of their own, in chunks of a few lines, is
// byte for byte what the counting thread forms alone, and what one pass per line writes: over
// units of empty lines only, lines that span units, every kind of line end, and runs that end
// in a read error, a line too long or a 0x1A.
TEST_F(UnitCountingTest, FormsTheStreamInThreadsAsTheCountingThreadAlone) {
  const std::string path = scratch.file("PGFORM.TXT");
  std::mt19937 random(2024);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto repeated = [&](std::string_view piece, std::size_t times) {
    std::string bytes;
    for (std::size_t k = 0; k < times; ++k) bytes += piece;
    return bytes;
  };
  const struct {
    const char* name;
    std::function<std::string()> input;
    bool failing;  // the host refuses a read somewhere in the file
  } kinds[] = {
      {"CR LF empty lines", [&] { return repeated("\r\n", 1 + pick(3000)); }, false},
      {"CR empty lines", [&] { return repeated("\r", 1 + pick(3000)); }, false},
      {"LF CR pairs", [&] { return repeated("\n\r", 1 + pick(3000)); }, false},
      {"long lines across units",
       [&] {
         std::string bytes;
         while (bytes.size() < 20000) bytes += std::string(pick(700), 'w') + "\r\n";
         return bytes;
       },
       false},
      {"mixed line ends", [&] { return randomInput(random); }, false},
      {"ended by a 0x1A", [&] { return randomInput(random) + "\r\n\x1a" + "after"; }, false},
      {"a line too long",
       [&] { return repeated("a\r\n\r\n", pick(2000)) + std::string(32767, 'l') + "\r\n"; }, false},
      {"a read error", [&] { return repeated("line\r\n\r\n", 200 + pick(2000)); }, true},
  };
  // Reading and forming threads, each kind of input counted with every pair in turn: the run's
  // own share on 15 processors among them.
  const struct {
    int reading, forming;
  } threadCounts[] = {{1, 1}, {1, 4}, {2, 1}, {3, 3}, {4, 2}, {7, 7}, {2, 8}, {8, 1}};
  testThread = std::this_thread::get_id();
  for (const auto& kind : kinds) {
    for (int trial = 0; trial < 40; ++trial) {
      const auto& threads = threadCounts[static_cast<std::size_t>(trial) % std::size(threadCounts)];
      const std::string bytes = kind.input();
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      failAt = kind.failing ? pick(bytes.size() + 1) : ~std::uint64_t{0};
      const LineTally start = startingTallies[pick(5)];
      CountingOptions options;
      options.smallestThreadedFile = 0;
      options.unitSize = 1 + pick(300);
      options.threads = threads.reading;
      options.source = faultySource;
      options.batchTime = std::chrono::microseconds(pick(3) * 50);
      const auto countWith = [&](const CountingOptions& countOptions) {
        return countFile(path, start, true, hostReads,
                         [&](LineTally& tally) { countLines(tally, countOptions); });
      };
      options.formingThreads = 0;
      const Outcome alone = countWith(options);
      options.formingThreads = threads.forming;
      options.linesPerFormedChunk = 1 + pick(pick(2) ? 64 : 1000);
      const Outcome apart = countWith(options);
      const std::string what = concat(
          kind.name, ", trial ", std::to_string(trial), ": ", std::to_string(bytes.size()),
          " bytes in units of ", std::to_string(options.unitSize), ", ",
          std::to_string(options.threads), " reading and ", std::to_string(options.formingThreads),
          " forming threads, ", std::to_string(options.linesPerFormedChunk), " lines a chunk");
      ASSERT_EQ(apart.stream.size(), alone.stream.size()) << what;
      ASSERT_TRUE(apart == alone) << what << "\nalone " << alone.tally.lines << " error "
                                  << alone.error << " at " << alone.site << "\napart "
                                  << apart.tally.lines << " error " << apart.error << " at "
                                  << apart.site;
      emptyLinesRead.clear();
      ASSERT_TRUE(countFile(path, start, true, fileBlockSize, countOnePassPerLine) == alone)
          << what << ": not as one pass per line";
    }
  }
}

// A standard output that refuses the first write it gets, as a full disk does, and drops all
// after it.
bool refusedOnce = false;
void refuseFirstWrite(std::string_view bytes) {
  if (refusedOnce) return;
  refusedOnce = true;
  streamed.append(bytes.size(), '?');  // how much was offered
  raiseError(ErrorNumber::deviceFault);
}

// A refused write ends a run whose passes threads form as it ends one whose passes the counting
// thread forms alone: the same error from the same print, the counts no further than the lines
// taken by then.
TEST_F(UnitCountingTest, ARefusedWriteEndsTheRunAsWithoutFormingThreads) {
  const std::string path = scratch.file("PGFULL.TXT");
  std::string bytes;
  for (int line = 0; line < 20000; ++line) bytes += line % 7 ? "some text\r\n" : "\r\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  for (const int formingThreads : {0, 1, 3}) {
    CountingOptions options;
    options.smallestThreadedFile = 0;
    options.unitSize = 4096;
    options.threads = 3;
    options.source = faultySource;
    options.formingThreads = formingThreads;
    options.linesPerFormedChunk = 100;
    refusedOnce = false;
    const Outcome outcome = countFile(path, {}, true, hostReads, [&](LineTally& tally) {
      enterStreamMode(refuseFirstWrite);
      countLines(tally, options);
    });
    EXPECT_TRUE(refusedOnce) << formingThreads << " forming threads";
    EXPECT_EQ(outcome.error, static_cast<int>(ErrorNumber::deviceFault)) << formingThreads;
    EXPECT_EQ(outcome.site, static_cast<std::uint16_t>(CallSite::countPrintPage))
        << formingThreads << " forming threads";
    EXPECT_LT(outcome.tally.lines, 20000) << formingThreads << " forming threads";
  }
}

// The longest line and one byte more, ending just before, on and just after the last byte of a
// unit, or ending the file there: the units read by this thread from the host, those of reading
// threads, and one pass per line give the same counts, and the same error 5 from the same call.
TEST_F(UnitCountingTest, TakesTheLongestLineAtAUnitEdgeAsOnePassPerLine) {
  const std::string path = scratch.file("PGEDGE.TXT");
  constexpr std::size_t unitSize = 64 * 1024;
  const std::string endings[] = {"\r\nnext\r\n", "\r", "\r\x1a", "\r\n"};
  int round = 0;
  for (const std::size_t stored : {std::size_t{32766}, std::size_t{32767}}) {
    for (const std::string& ending : endings) {
      for (const int shift : {-1, 0, 1}) {
        const std::size_t endAt = 2 * unitSize - 1 + shift;  // of the line's CR
        std::string bytes;
        while (endAt - stored - bytes.size() > 200) bytes += std::string(98, 'p') + "\r\n";
        bytes += std::string(endAt - stored - bytes.size() - 2, 'q') + "\r\n";
        bytes += std::string(stored, 'l') + ending;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const bool stream = ++round % 2 == 0;
        const std::string what = concat(std::to_string(stored), " stored bytes ending at ",
                                        std::to_string(endAt), stream ? ", stream" : "");

        const Outcome expected = countFile(path, {}, stream, fileBlockSize, countOnePassPerLine);
        EXPECT_EQ(expected.error, stored > longestLine ? 5 : 0) << what;
        CountingOptions options;
        const auto countWithOptions = [&](LineTally& tally) { countLines(tally, options); };
        EXPECT_TRUE(countFile(path, {}, stream, hostReads, countWithOptions) == expected)
            << what << ", the run's own settings";
        options.smallestThreadedFile = 0;
        options.unitSize = unitSize;
        options.threads = 2;
        options.source = faultySource;
        const Outcome threaded = countFile(path, {}, stream, hostReads, countWithOptions);
        EXPECT_TRUE(threaded == expected)
            << what << ", threads: " << threaded.tally.lines << " lines, error " << threaded.error
            << " at " << threaded.site << "; one pass per line: " << expected.tally.lines
            << " lines, error " << expected.error << " at " << expected.site;
      }
    }
  }
}

// A file cut short while its units are read, by threads or by this thread: a read that
// stops short, and then gives nothing, ends the data there, inside a unit or on its edge, and
// the unfinished line counts, as in one pass per line over the same reads.
TEST_F(UnitCountingTest, EndsTheDataWhereAFileCutShortNowEnds) {
  const std::string path = scratch.file("PGSHORT.TXT");
  std::mt19937 random(1995);
  // Line ends of both kinds and NUL runs, with no 0x1A or line too long to end the data first.
  const std::string pieces[] = {"\r\n", "\r", "\n", "\n\r", std::string(70, '\0'), "text"};
  std::string bytes;
  while (bytes.size() < 200000) bytes += pieces[random() % 6];
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  std::vector<std::uint64_t> cuts = {0, 4096, 3 * 4096 + 1, bytes.size() - 1};
  for (int k = 0; k < 40; ++k) cuts.push_back(random() % bytes.size());
  for (const std::uint64_t cut : cuts) {
    cutAt = cut;
    const bool stream = cut % 3 == 0;
    const Outcome expected = countFile(path, {}, stream, fileBlockSize, countOnePassPerLine);
    EXPECT_EQ(expected.error, 0) << "cut at " << cut;
    const struct {
      int threads;
      const UnitSource& source;
    } ways[] = {
        {0, faultySource}, {0, faultyMappedSource}, {3, faultySource}, {4, faultyMappedSource}};
    for (const auto& way : ways) {
      CountingOptions options;
      options.smallestThreadedFile = 0;
      options.unitSize = options.mappedUnitSize = 4096;
      options.threads = way.threads;
      options.source = way.source;
      const bool mapped = way.source.mapping != nullptr;
      const Outcome actual = countFile(path, {}, stream, hostReads,
                                       [&](LineTally& tally) { countLines(tally, options); });
      EXPECT_TRUE(actual == expected)
          << "cut at " << cut << (stream ? ", stream" : "") << ", " << way.threads << " threads"
          << (mapped ? ", mapped" : "") << ": " << actual.tally.lines << " lines, error "
          << actual.error << "; one pass per line: " << expected.tally.lines << " lines, error "
          << expected.error;
    }
  }
}

// The run's own count and end: its threads, reading or forming, told to stop at the end of the
// data and left running while the files are closed and the process ends as the program's end
// ends it. Every run ends with status 0 after the counts, the picture and the stream of the
// loop of one pass per line (and, in the ThreadSanitizer build, without a race).
TEST_F(UnitCountingTest, TheRunsOwnEndLeavesItsThreadsToTheExit) {
  const std::string path = scratch.file("PGEND.TXT");
  std::mt19937 random(25);
  std::string bytes;
  while (bytes.size() < (2 << 20)) bytes += std::string(random() % 90, 'e') + "\r\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  for (const UnitSource* source : {&faultySource, &faultyMappedSource})
    for (const bool stream : {false, true}) {
      const Outcome expected = countFile(path, {}, stream, fileBlockSize, countOnePassPerLine);
      CountingOptions options;
      options.threadsLeftToExit = true;
      options.smallestThreadedFile = 0;
      options.unitSize = options.mappedUnitSize = 16 << 10;
      options.threads = 4;
      options.source = *source;
      const auto countAndEnd = [&] {
        const Outcome outcome = countFile(path, {}, stream, hostReads,
                                          [&](LineTally& tally) { countLines(tally, options); });
        exitProcess(outcome == expected ? 0 : 1);
      };
      for (int run = 0; run < 5; ++run)
        EXPECT_EXIT(countAndEnd(), ::testing::ExitedWithCode(0), "")
            << (source->mapping ? "mapped" : "read with pread") << (stream ? ", stream" : "")
            << ", run " << run;
    }
}

// A small file is counted by this thread; a large one by reading threads: one for each processor
// where the cache holds it, a few at most where it must come from the disk, or where the host
// cannot tell; either way the reader is left at the end of the data.
TEST_F(UnitCountingTest, ReadsThreadsForALargeFileAsTheCacheHoldsIt) {
  const std::string path = scratch.file("PGSMALL.TXT");
  std::string bytes;
  while (bytes.size() < 256 * 1024) bytes += "a line of text\r\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const auto lines = static_cast<std::uint64_t>(bytes.size() / 16);
  const auto threadsFor = [&](const FileCountSettings& settings) {
    openInput(path, 1);
    unsigned threads = 0;
    if (FileCountHandle count = startFileCount(1, settings)) {
      threads = fileCountThreads(*count);
      const auto never = std::chrono::steady_clock::time_point::max();
      EXPECT_EQ(advanceFileCount(*count, never).lines, lines);
      EXPECT_EQ(atEnd(1), -1) << "the reader is left at the end";
    } else {
      ADD_FAILURE() << "a regular file left to the line read";
    }
    closeAllFiles();
    return threads;
  };
  // 64 units of 4 KiB: a thread for every eight, no more than the processors.
  const unsigned processors = std::min(usableProcessors(), 8u);
  const unsigned fromDisk = std::min(processors, 4u);
  FileCountSettings settings;  // the host's own reads
  settings.unitSize = 4096;
  EXPECT_EQ(threadsFor(settings), 0u) << "a file below the smallest size for threads";
  settings.smallestThreadedFile = 0;
  settings.source = faultySource;
  EXPECT_EQ(threadsFor(settings), processors < 2 ? 0 : processors) << "a file in the cache";
  settings.source.cachedAt = [](int, std::uint64_t) { return false; };
  EXPECT_EQ(threadsFor(settings), fromDisk < 2 ? 0 : fromDisk) << "a file that is not in the cache";
  // A host that cannot tell what it holds may be reading from the disk.
  settings.source.cachedAt = [](int handle, std::uint64_t offset) {
    return fileIsCachedAt(handle, offset, [](int, void*, std::size_t, off_t) -> ssize_t {
      errno = EOPNOTSUPP;
      return -1;
    });
  };
  EXPECT_EQ(threadsFor(settings), fromDisk < 2 ? 0 : fromDisk) << "a file whose cache probe fails";
}

}  // namespace
}  // namespace paginum
