#include "services/runtime/console_modes_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "services/files/wide_names_windows.h"

namespace paginum {
namespace {

// A console of two handles whose words the tests read; `refusedFlag` makes a mode word with
// that flag fail as an older console's does, `droppedFlag` is taken but left out of the word.
struct StandInConsole {
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  UINT codePage = 0;
  DWORD refusedFlag = 0;
  DWORD droppedFlag = 0;
  std::vector<std::string> calls;
};

StandInConsole* console = nullptr;
const HANDLE inputHandle = reinterpret_cast<HANDLE>(0x10);
const HANDLE outputHandle = reinterpret_cast<HANDLE>(0x20);

DWORD& wordOf(HANDLE handle) {
  return handle == inputHandle ? console->inputMode : console->outputMode;
}

const ConsoleCalls standInCalls = {
    [](HANDLE handle, DWORD* mode) -> BOOL {
      *mode = wordOf(handle);
      return TRUE;
    },
    [](HANDLE handle, DWORD mode) -> BOOL {
      console->calls.push_back(handle == inputHandle ? "input" : "output");
      if (mode & console->refusedFlag) return FALSE;
      wordOf(handle) = mode & ~console->droppedFlag;
      return TRUE;
    },
    [] { return console->codePage; },
    [](UINT codePage) -> BOOL {
      console->codePage = codePage;
      return TRUE;
    },
};

// The words a Windows 10 console gives a cmd window: QuickEdit and insert mode on, with the
// extended flags; wrap at the last column on.
constexpr DWORD cmdInput = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                           ENABLE_MOUSE_INPUT | ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE |
                           ENABLE_EXTENDED_FLAGS | ENABLE_AUTO_POSITION;
constexpr DWORD cmdOutput = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

class ConsoleModes : public ::testing::Test {
 protected:
  void SetUp() override {
    stand.inputMode = cmdInput;
    stand.outputMode = cmdOutput;
    stand.codePage = 437;
    console = &stand;
  }
  void TearDown() override { console = nullptr; }
  OwnConsoleModes saved() { return saveConsoleModes(standInCalls, inputHandle, outputHandle); }

  StandInConsole stand;
};

// The run's words: sequences interpreted, no wrap, UTF-8; keys plain, without echo, line
// editing, Ctrl-C as an event, mouse or QuickEdit; then every word as it was.
TEST_F(ConsoleModes, RunModesSetThenPutBack) {
  const OwnConsoleModes own = saved();
  ASSERT_TRUE(own.inputSaved && own.outputSaved);
  ASSERT_EQ(applyRunModes(standInCalls, own), RunModes::applied);
  EXPECT_TRUE(stand.outputMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  EXPECT_FALSE(stand.outputMode & ENABLE_WRAP_AT_EOL_OUTPUT);
  EXPECT_FALSE(stand.outputMode & DISABLE_NEWLINE_AUTO_RETURN);
  EXPECT_EQ(stand.codePage, static_cast<UINT>(CP_UTF8));
  for (const DWORD off : {ENABLE_PROCESSED_INPUT, ENABLE_LINE_INPUT, ENABLE_ECHO_INPUT,
                          ENABLE_MOUSE_INPUT, ENABLE_WINDOW_INPUT, ENABLE_QUICK_EDIT_MODE})
    EXPECT_FALSE(stand.inputMode & off) << std::hex << off;
  EXPECT_TRUE(stand.inputMode & ENABLE_EXTENDED_FLAGS) << "QuickEdit changes only with it";
  EXPECT_TRUE(stand.inputMode & ENABLE_VIRTUAL_TERMINAL_INPUT);
  EXPECT_TRUE(stand.inputMode & ENABLE_INSERT_MODE) << "left as the user had it";

  putBackConsoleModes(standInCalls, own);
  EXPECT_EQ(stand.inputMode, cmdInput);
  EXPECT_EQ(stand.outputMode, cmdOutput);
  EXPECT_EQ(stand.codePage, 437u);
}

// A console whose word said nothing of the extended flags gets QuickEdit back as the word
// told it: off stays off.
TEST_F(ConsoleModes, QuickEditPutBackAsItWas) {
  stand.inputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  const OwnConsoleModes own = saved();
  applyRunModes(standInCalls, own);
  putBackConsoleModes(standInCalls, own);
  EXPECT_EQ(stand.inputMode & ~static_cast<DWORD>(ENABLE_EXTENDED_FLAGS), own.inputMode);
  EXPECT_FALSE(stand.inputMode & ENABLE_QUICK_EDIT_MODE);
}

// A console without virtual-terminal input keeps plain keys; the output is still the run's.
TEST_F(ConsoleModes, KeysWithoutVirtualTerminalInput) {
  stand.refusedFlag = ENABLE_VIRTUAL_TERMINAL_INPUT;
  ASSERT_EQ(applyRunModes(standInCalls, saved()), RunModes::applied);
  EXPECT_FALSE(stand.inputMode & (ENABLE_VIRTUAL_TERMINAL_INPUT | ENABLE_QUICK_EDIT_MODE |
                                  ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
}

// A console that refuses virtual-terminal output, by failing the word or by dropping the flag
// from it, is refused, and every word and the code page are as they were.
TEST_F(ConsoleModes, NoVirtualTerminalOutputIsRefusedAndChangesNothing) {
  for (const bool dropped : {false, true}) {
    SetUp();
    (dropped ? stand.droppedFlag : stand.refusedFlag) = ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    EXPECT_EQ(applyRunModes(standInCalls, saved()), RunModes::noVirtualTerminal) << dropped;
    EXPECT_EQ(stand.outputMode, cmdOutput) << dropped;
    EXPECT_EQ(stand.inputMode, cmdInput) << dropped;
    EXPECT_EQ(stand.codePage, 437u) << dropped;
    for (const std::string& call : stand.calls) EXPECT_EQ(call, "output") << dropped;
  }
}

// Handles that are no console's: nothing to save, set or put back.
TEST_F(ConsoleModes, NoConsole) {
  const OwnConsoleModes own =
      saveConsoleModes(standInCalls, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  EXPECT_EQ(applyRunModes(standInCalls, own), RunModes::noConsole);
  putBackConsoleModes(standInCalls, own);
  EXPECT_TRUE(stand.calls.empty());
}

CONSOLE_SCREEN_BUFFER_INFO bufferWith(SHORT windowTop, SHORT cursorRow, SHORT cursorColumn) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  info.dwSize = {120, 9001};
  info.srWindow = {0, windowTop, 79, static_cast<SHORT>(windowTop + 24)};
  info.dwCursorPosition = {cursorColumn, cursorRow};
  return info;
}

// The cursor in the window, rows from 1, where a write would put the window: a window
// scrolled back above the cursor comes down to it (the cursor on its last row), one scrolled
// past it comes up (the cursor on its first row).
TEST(ConsoleCursor, InTheWindowThatAWriteShows) {
  const struct {
    const char* what;
    SHORT windowTop, cursorRow, cursorColumn;
    int row, column;
    bool outside;
    SHORT newTop;
  } cases[] = {
      {"window at the cursor", 300, 310, 4, 11, 5, false, 300},
      {"cursor on the last row", 300, 324, 0, 25, 1, false, 300},
      {"scrolled back a little", 290, 320, 2, 25, 3, true, 296},
      {"scrolled back to the top", 0, 5000, 0, 25, 1, true, 4976},
      {"scrolled past the cursor", 400, 310, 7, 1, 8, true, 310},
      {"a fresh console", 0, 0, 0, 1, 1, false, 0},
      {"cursor right of the window", 300, 310, 100, 11, 80, true, 300},
  };
  for (const auto& c : cases) {
    const CONSOLE_SCREEN_BUFFER_INFO info = bufferWith(c.windowTop, c.cursorRow, c.cursorColumn);
    // The terminal's size is the window's wherever it stands, not the buffer's 120 x 9001.
    EXPECT_EQ(windowSize(info).width, 80) << c.what;
    EXPECT_EQ(windowSize(info).height, 25) << c.what;
    const WindowCursor cursor = cursorInWindow(info);
    EXPECT_EQ(cursor.row, c.row) << c.what;
    EXPECT_EQ(cursor.column, c.column) << c.what;
    EXPECT_EQ(cursor.outsideWindow, c.outside) << c.what;
    const SMALL_RECT window = windowOverCursor(info);
    EXPECT_EQ(window.Top, c.newTop) << c.what;
    EXPECT_EQ(window.Bottom - window.Top, 24) << c.what;
    EXPECT_EQ(window.Right - window.Left, 79) << c.what;
    EXPECT_EQ(c.cursorRow - window.Top + 1, c.row) << c.what;
  }
}

// A current directory's path cut at its root: a drive's, a network share's, and neither.
TEST(CurrentDirectory, CutAtItsRoot) {
  const struct {
    const wchar_t* path;
    const wchar_t* root;
    std::vector<std::wstring> components;
  } cases[] = {
      {L"C:\\", L"C:\\", {}},
      {L"D:\\Letters\\2024", L"D:\\", {L"Letters", L"2024"}},
      {L"\\\\server\\share", L"\\\\server\\share\\", {}},
      {L"\\\\server\\share\\", L"\\\\server\\share\\", {}},
      {L"\\\\server\\share\\Letters\\Old", L"\\\\server\\share\\", {L"Letters", L"Old"}},
      {L"\\\\server", L"", {}},
      {L"\\\\\\share", L"", {}},
      {L"\\\\.\\COM1", L"", {}},
      {L"relative", L"", {}},
  };
  for (const auto& c : cases) {
    const SplitDirectory split = splitDirectory(c.path);
    EXPECT_EQ(split.root, c.root) << narrowed(c.path);
    EXPECT_EQ(split.components, c.components) << narrowed(c.path);
  }
  EXPECT_EQ(hostPathForCalls("\\\\server\\share\\a.txt"), L"\\\\?\\UNC\\server\\share\\a.txt");
  EXPECT_EQ(hostPathForCalls("D:\\a.txt"), L"\\\\?\\D:\\a.txt");
  EXPECT_EQ(hostPathForCalls("\\\\.\\COM1"), L"\\\\.\\COM1");
}

}  // namespace
}  // namespace paginum
