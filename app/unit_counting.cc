#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "app/call_sites.h"
#include "app/stream_forming.h"
#include "app/stream_tally.h"
#include "app/tally_display.h"
#include "app/unit_counting_testing.h"
#include "services/files/line_reader.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"
#include "services/screen/redirected_output.h"
#include "services/screen/refresh.h"

namespace paginum {

namespace {

// What the loop of one pass per line raises where the count stopped short of the data's end:
// the same error from the same call, after the same last line.
[[noreturn]] void raiseWhereTheLineReadWould(const CountProgress& progress) {
  if (progress.end == CountEnd::longLine) {
    enterCall(CallSite::countReadLine);
    raiseError(ErrorNumber::illegalFunctionCall);
  }
  enterCall(progress.errorAtLineStart ? CallSite::countAtEnd : CallSite::countReadLine);
  raiseError(programErrorFor(progress.error, HostRequest::read, false));
}

// The passes of the lines taken so far: on the screen formed into the picture they leave, a
// batch at a time; in stream mode a PassWriter has written every pass already, as its line was
// taken.
struct ShownPasses {
  LineTally& tally;
  const CountingOptions& options;
  const bool stream = inStreamMode();
  const LineTally start = tally;
  std::uint64_t linesShown = 0;

  void showBatch(const CountProgress& progress) {
    if (stream || progress.lines == linesShown) return;
    const LineTally before = tally;
    tally = start;
    addLines(tally, progress.lines, progress.emptyLines);
    showPasses(before, tally, linesShown > 0 || !progress.firstLineEmpty);
    linesShown = progress.lines;
    options.batchFormed(tally);
  }
};

// Units read and summed up by reading threads (or, where none could start, by this thread),
// taken in file order a batch at a time. In stream mode the passes go to the forming threads
// where they started, and are all written by the time this returns.
CountProgress countWithReadingThreads(ParallelScan& scan, ShownPasses& shown,
                                      StreamForming* formedApart) {
  CountProgress progress;
  PassWriter writer(shown.tally, formedApart);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + shown.options.batchTime;
    progress = shown.stream ? advanceParallelScan(scan, deadline, writePasses, &writer)
                            : advanceParallelScan(scan, deadline);
    shown.showBatch(progress);
    if (progress.end != CountEnd::none) break;
    refreshIfDue();
  }
  if (formedApart) writeStreamLines(*formedApart);
  return progress;
}

// Bytes of a mapped window, copied once where two readings of some of them differed (another
// process rewrites the file in place), so that the block is summed up from one reading of them;
// the room for the copy is made the first time it is needed.
const std::uint8_t* copyOfWindow(const std::uint8_t* bytes, std::size_t size,
                                 std::unique_ptr<std::uint8_t[]>& room) {
  if (!room) room = std::make_unique_for_overwrite<std::uint8_t[]>(mappedWindowSize);
  std::memcpy(room.get(), bytes, size);
  return room.get();
}

// The reader's own blocks, each taken as a unit in turn: a mapped window spares the copy that
// a positioned read makes, and from the disk the reader's windows stream in order. A fetch that
// fails raises its error from where the line read would fetch: the end test at a line start,
// the line read inside a line; the passes of the lines before it are formed by then.
CountProgress countInReadersBlocks(int fileNumber, ShownPasses& shown, UnitSummary& summary) {
  CountProgress progress;
  PassWriter writer(shown.tally);
  std::uint64_t offset = 0;  // from where the count began
  std::unique_ptr<std::uint8_t[]> copyRoom;
  while (progress.end == CountEnd::none) {
    const bool atLineStart = !progress.state.started && !progress.state.pendingCr;
    enterCall(atLineStart ? CallSite::countAtEnd : CallSite::countReadLine);
    const FileBlock block = nextBlock(fileNumber);
    if (block.size == 0) {
      static constexpr std::uint8_t none = 0;
      summarizeUnit(&none, 0, offset, UnitEnd::endOfData, 0, summary);
    } else {
      const std::uint8_t* bytes = block.bytes;
      const auto size = static_cast<std::uint32_t>(block.size);
      // Copied before the reader is asked how many bytes the host held, which then covers the
      // copy too.
      if (!summarizeUnit(bytes, size, offset, UnitEnd::full, 0, summary) && block.mapped)
        bytes = copyOfWindow(block.bytes, size, copyRoom);
      // The host may have lost some of the bytes while they were taken: only those it held
      // count, up to the file's new end or to a lost page, which the next block reads again.
      const auto held = static_cast<std::uint32_t>(passBlock(fileNumber));
      if (held < size || bytes != block.bytes) {
        const bool oneReading = summarizeUnit(bytes, held, offset, UnitEnd::full, 0, summary);
        if (!oneReading && block.mapped && bytes == block.bytes)
          summarizeUnit(copyOfWindow(bytes, held, copyRoom), held, offset, UnitEnd::full, 0,
                        summary);
      }
      offset += held;
    }
    if (shown.stream)
      takeUnit(progress, summary, writePasses, &writer);
    else
      takeUnit(progress, summary);
    // Each block's lines are shown before the next fetch, whose error stands on them.
    shown.showBatch(progress);
    refreshIfDue();
  }
  return progress;
}

}  // namespace

UnitCounting countInUnits(int fileNumber, LineTally& tally) {
  static const CountingOptions runCounting{.threadsLeftToExit = true};
  return countInUnits(fileNumber, tally, runCounting);
}

UnitCounting countInUnits(int fileNumber, LineTally& tally, const CountingOptions& options) {
  UnitCounting counting;
  if (!readsInBlocks(fileNumber)) return counting;
  ShownPasses shown{tally, options};
  CountProgress progress;
  ParallelScanHandle scan;
  unsigned readingThreads = 0;
  // A large file in the host's cache is read by threads of its own, in a mapping of the file or
  // with positioned reads, when the reader has fetched nothing of it yet.
  if (const int handle = untouchedRegularFile(fileNumber); handle >= 0) {
    const std::optional<std::uint64_t> regularSize = regularFileSize(handle);
    const bool regular = regularSize.has_value();
    const std::uint64_t size = regularSize.value_or(0);
    ParallelScanSettings settings;
    settings.source = options.source;
    settings.unitSize = options.unitSize;
    settings.mappedUnitSize = options.mappedUnitSize;
    settings.lineOrder = shown.stream;
    if (options.threads >= 0)
      settings.threads = static_cast<unsigned>(options.threads);
    else if (regular && size >= options.smallestThreadedFile)
      settings.threads =
          readingThreadsFor(size, usableProcessors(), settings.unitSize, settings.lineOrder);
    // From the disk the reader's windows, one after another, keep the host's readahead
    // streaming as fast as the disk goes.
    if (regular && settings.threads > 0 && options.source.cachedAt(handle, 0))
      scan = startParallelScan(handle, CountProgress{}, settings);
    readingThreads = settings.threads;
  }
  // In stream mode the lines are wanted in order: room for the emptiness of every line of the
  // largest block. Without it the line read takes the file, which needs none.
  UnitSummary blockSummary;
  if (!scan && shown.stream) {
    try {
      keepLineOrder(blockSummary, std::max(mappedWindowSize, fileBlockSize));
    } catch (const std::bad_alloc&) {
      return counting;
    }
  }
  counting.counted = true;
  if (scan) {
    StreamFormingHandle formedApart;
    if (shown.stream && options.formingThreads != 0)
      formedApart = startStreamForming(
          {.threads = options.formingThreads > 0 ? static_cast<unsigned>(options.formingThreads)
                                                 : readingThreads,
           .linesPerChunk = options.linesPerFormedChunk});
    if (formedApart) counting.formingThreads = streamFormingThreads(*formedApart);
    progress = countWithReadingThreads(*scan, shown, formedApart.get());
    counting.threads = parallelScanActivity(*scan).threads;
    // The run's own count, at the end of its data, leaves its threads to the process exit
    // (OrderedRing::leaveToExit says when that is safe), with the file's handle, which they
    // read: its close leaves it open. Every chunk is written by now. A count that fails joins
    // them before its error is raised, as does every other caller.
    const bool failed = progress.end == CountEnd::longLine || progress.end == CountEnd::readError;
    if (options.threadsLeftToExit && !failed) {
      leaveHandleToExit(fileNumber);
      leaveParallelScanToExit(std::move(scan));
      leaveStreamFormingToExit(std::move(formedApart));
    }
    scan.reset();
    formedApart.reset();
  } else {
    progress = countInReadersBlocks(fileNumber, shown, blockSummary);
  }
  if (progress.end == CountEnd::longLine || progress.end == CountEnd::readError)
    raiseWhereTheLineReadWould(progress);
  endData(fileNumber);
  return counting;
}

}  // namespace paginum
