#include <new>

#include "app/program_flow.h"
#include "app/screen_layout.h"
#include "services/files/line_reader.h"
#include "services/runtime/standard_output.h"
#include "services/runtime/termination.h"
#include "services/screen/redirected_output.h"
#include "services/screen/refresh.h"
#include "services/screen/text_screen.h"

namespace paginum {
namespace {

// What the run-time services need of the screen and the files, wired once here.
const ServiceHooks programHooks = {
    .startScreen =
        [] {
          startScreen(readTerminalStart());
          // A smaller terminal is refused by the clear.
          setLeastDisplay(layoutColumns, layoutRows);
        },
    .enterStreamMode = [] { enterStreamMode(writeStandardOutput); },
    .closeAllFiles = closeAllFiles,
    .restoreScreen = restoreScreen,
    .catchUp =
        [] {
          refreshDisplay();
          flushStream();
        },
    .writeConsoleText = writeConsoleText,
    .followLineEnd = followLineEnd,
    .parkBelowPicture = parkBelowPicture,
};

}  // namespace
}  // namespace paginum

int main(int argc, char** argv) {
  using namespace paginum;
  // A run-time error abandons whatever was under way and ends the run here, with its report.
  try {
    startServices(argc, argv, programHooks);
    // The host's own reads, and reading threads for a large file in its cache, which the
    // process exit ends: the run ends soon after the count.
    runProgram(CountingOptions{.threadsLeftToExit = true});
  } catch (const RunTimeError& error) {
    endWithError(error);
  } catch (const ReaderGone&) {
    endAfterReaderLeft();
  } catch (const std::bad_alloc&) {
    endWithError({ErrorNumber::outOfMemory, currentCallSite()});
  }
}
