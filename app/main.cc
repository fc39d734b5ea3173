#include <new>
#ifdef _WIN32
#include <string>
#include <vector>

#include "services/runtime/wide_text_windows.h"
#endif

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
          startScreen(takeTerminalStart());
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

// The whole run, from the arguments in UTF-8 (the program's name first). It never returns:
// every way out ends the process itself (std::_Exit, in termination.cc), since a return from
// main would run the static destructors under threads still at work.
[[noreturn]] void runFromCommandLine(int argc, char** argv);

}  // namespace paginum

void paginum::runFromCommandLine(int argc, char** argv) {
  // A run-time error abandons whatever was under way and ends the run here, with its report.
  try {
    startServices(argc, argv, programHooks);
    runProgram();
  } catch (const RunTimeError& error) {
    endWithError(error);
  } catch (const ReaderGone&) {
    endAfterReaderLeft();
  } catch (const std::bad_alloc&) {
    endWithError({ErrorNumber::outOfMemory, currentCallSite()});
  }
}

#ifdef _WIN32
// main would get the arguments in the ANSI code page, where a name with any character outside
// it (a Euro sign in code page 932, Japanese in 1252) arrives as question marks; wmain has them
// as typed, and they go on in UTF-8, the form a POSIX host gives them in, so that both builds
// turn the same name into the same bytes. (Linked with -municode.)
extern "C" int wmain(int argc, wchar_t** wideArgv) {
  static std::vector<std::string> arguments;
  static std::vector<char*> argv;
  for (int i = 0; i < argc; ++i) arguments.push_back(paginum::narrowed(wideArgv[i]));
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  paginum::runFromCommandLine(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  paginum::runFromCommandLine(argc, argv);
}
#endif
