#include "app/threaded_counting.h"

#include <sys/stat.h>

#include "app/call_sites.h"
#include "app/stream_tally.h"
#include "app/tally_display.h"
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

// Redirected output gets the pass of every line, in order, as the units are taken.
void streamLines(void* tally, std::uint64_t emptyLines, unsigned count) {
  streamPasses(*static_cast<LineTally*>(tally), emptyLines, count);
}

}  // namespace

bool countWithThreads(int fileNumber, LineTally& tally, const CountingOptions& options) {
  const int handle = untouchedRegularFile(fileNumber);
  if (handle < 0) return false;
  struct stat status {};
  if (fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size < options.smallestFile) return false;

  ParallelScanSettings settings;
  settings.source = options.source;
  settings.unitSize = options.unitSize;
  settings.threads = options.threads >= 0
                         ? static_cast<unsigned>(options.threads)
                         : readingThreadsFor(size, usableProcessors(), settings.unitSize);
  // On one processor, or for a file that few threads would read, the reader's own mapped
  // windows cost less than units copied into buffers.
  if (options.threads < 0 && settings.threads == 0) return false;
  // From the disk, the reader's mapped windows keep it streaming in order, as fast as it can.
  if (!options.source.cachedAt(handle, 0)) return false;
  const bool stream = inStreamMode();
  settings.lineOrder = stream;
  ParallelScanHandle scan = startParallelScan(handle, CountProgress{}, settings);
  if (!scan) return false;

  // On the screen the passes of the lines taken so far are formed into the picture they leave,
  // a batch at a time; the terminal catches up on the clock.
  const LineTally start = tally;
  std::uint64_t linesShown = 0;
  CountProgress progress;
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + options.batchTime;
    progress = stream ? advanceParallelScan(*scan, deadline, streamLines, &tally)
                      : advanceParallelScan(*scan, deadline);
    if (!stream && progress.lines != linesShown) {
      const LineTally before = tally;
      tally = start;
      addLines(tally, progress.lines, progress.emptyLines);
      showPasses(before, tally, linesShown > 0 || !progress.firstLineEmpty);
      linesShown = progress.lines;
      options.batchFormed(tally);
    }
    if (progress.end != CountEnd::none) break;
    refreshIfDue();
  }
  scan.reset();  // the threads are gone before anything is raised or closed
  if (progress.end == CountEnd::longLine || progress.end == CountEnd::readError)
    raiseWhereTheLineReadWould(progress);
  endData(fileNumber);
  return true;
}

}  // namespace paginum
