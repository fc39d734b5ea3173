// closing_reader BYTES PROGRAM [ARGUMENT...]: starts PROGRAM with its standard output to an
// anonymous pipe (CreatePipe, as cmd's `|` and most Windows programs make one) and its standard
// error to another, reads BYTES bytes of the output, closes the reading end and waits for the
// program's end. Prints "status N" and the program's standard error as hexadecimal bytes
// ("stderr 0d0a..."), for the end-to-end tests of a reader that goes away. Run in a console,
// which the program then shares, as the programs of `paginum BIG | more` share one, it prints
// the console's input and output modes and output code page before the start and once the
// bytes are read, while the program runs ("console before 1f7 3 437", "console during ...").
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The command line of the arguments, each quoted (the tests' names hold no quote).
std::wstring commandLine(int count, wchar_t** arguments) {
  std::wstring line;
  for (int i = 0; i < count; ++i) {
    if (i > 0) line += L' ';
    line += L'"';
    line += arguments[i];
    line += L'"';
  }
  return line;
}

// The console's input mode, output mode and output code page, or empty without a console.
std::string consoleState() {
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE output =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD inputMode = 0, outputMode = 0;
  std::string state;
  if (GetConsoleMode(input, &inputMode) && GetConsoleMode(output, &outputMode)) {
    char text[64];
    std::snprintf(text, sizeof text, "%lx %lx %u", static_cast<unsigned long>(inputMode),
                  static_cast<unsigned long>(outputMode), GetConsoleOutputCP());
    state = text;
  }
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  return state;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: closing_reader BYTES PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const long wanted = std::wcstol(argv[1], nullptr, 10);
  const std::string before = consoleState();
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE outputRead, outputWrite, errorRead, errorWrite;
  if (!CreatePipe(&outputRead, &outputWrite, &inherited, 0) ||
      !CreatePipe(&errorRead, &errorWrite, &inherited, 0))
    return 3;
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nothing;
  start.hStdOutput = outputWrite;
  start.hStdError = errorWrite;
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine(argc - 2, argv + 2);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process))
    return 4;
  CloseHandle(outputWrite);
  CloseHandle(errorWrite);
  CloseHandle(nothing);

  char bytes[4096];
  for (long got = 0; got < wanted;) {
    DWORD read = 0;
    const DWORD asked = static_cast<DWORD>(wanted - got < 4096 ? wanted - got : 4096);
    if (!ReadFile(outputRead, bytes, asked, &read, nullptr) || read == 0) break;
    got += static_cast<long>(read);
  }
  const std::string during = consoleState();
  CloseHandle(outputRead);

  // The report, if any, is short: the pipe holds it while the program ends.
  std::string errorText;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(errorRead, bytes, sizeof bytes, &read, nullptr) || read == 0) break;
    errorText.append(bytes, read);
  }
  DWORD status = 0;
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    std::puts("status timeout");
    return 0;
  }
  GetExitCodeProcess(process.hProcess, &status);
  std::printf("status %lu\nstderr ", static_cast<unsigned long>(status));
  for (const char c : errorText) std::printf("%02x", static_cast<unsigned char>(c));
  std::puts("");
  if (!before.empty())
    std::printf("console before %s\nconsole during %s\n", before.c_str(), during.c_str());
  return 0;
}
