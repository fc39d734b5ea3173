#include "app/unit_counting.h"

#include <utility>

#include "app/call_sites.h"
#include "app/stream_forming.h"
#include "app/stream_tally.h"
#include "app/tally_display.h"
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

// The engine's units taken in file order a batch at a time. In stream mode the passes go to
// the forming threads where they started, and are all written by the time this returns.
CountProgress countBatches(FileCount& count, ShownPasses& shown, StreamForming* formedApart) {
  CountProgress progress;
  PassWriter writer(shown.tally, formedApart);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + shown.options.batchTime;
    progress = shown.stream ? advanceFileCount(count, deadline, writePasses, &writer)
                            : advanceFileCount(count, deadline);
    shown.showBatch(progress);
    if (progress.end != CountEnd::none) break;
    refreshIfDue();
  }
  if (formedApart) writeStreamLines(*formedApart);
  return progress;
}

}  // namespace

bool countInUnits(int fileNumber, LineTally& tally, const CountingOptions& options) {
  ShownPasses shown{tally, options};
  FileCountSettings settings = options;
  settings.lineOrder = shown.stream;
  FileCountHandle count = startFileCount(fileNumber, settings);
  if (!count) return false;
  const unsigned readingThreads = fileCountThreads(*count);
  const unsigned formingThreads =
      options.formingThreads >= 0 ? static_cast<unsigned>(options.formingThreads) : readingThreads;
  StreamFormingHandle formedApart;
  if (shown.stream && readingThreads > 0 && formingThreads > 0)
    formedApart = startStreamForming(
        {.threads = formingThreads, .linesPerChunk = options.linesPerFormedChunk});
  const CountProgress progress = countBatches(*count, shown, formedApart.get());
  const bool failed = progress.end == CountEnd::longLine || progress.end == CountEnd::readError;
  // The run's own count, at the end of its data, leaves its threads to the process exit
  // (OrderedRing::leaveToExit says when that is safe), with the engine's own handle of the file,
  // which they read. Every chunk is written by now. A count that fails joins them before its
  // error is raised, as does every other caller.
  if (options.threadsLeftToExit && !failed) {
    leaveFileCountToExit(std::move(count));
    leaveStreamFormingToExit(std::move(formedApart));
  }
  count.reset();
  formedApart.reset();
  if (failed) raiseWhereTheLineReadWould(progress);
  return true;
}

}  // namespace paginum
