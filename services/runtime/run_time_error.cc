#include "services/runtime/run_time_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "services/runtime/termination.h"
#include "services/screen/display.h"
#include "services/screen/terminal.h"
#include "services/screen/text_screen.h"

namespace paginum {

namespace {

struct NumberedMessage {
  int number;
  std::string_view text;
};

// Every number this program can raise; any other number shows as the text of 255.
constexpr NumberedMessage numberedMessages[] = {
    {5, "Illegal function call"},   {7, "Out of memory"},
    {14, "Out of string space"},    {16, "String formula too complex"},
    {24, "Device timeout"},         {25, "Device fault"},
    {27, "Out of paper"},           {52, "Bad file name or number"},
    {53, "File not found"},         {54, "Bad file mode"},
    {55, "File already open"},      {57, "Device I/O error"},
    {62, "Input past end of file"}, {64, "Bad file name"},
    {67, "Too many files"},         {68, "Device unavailable"},
    {70, "Permission denied"},      {71, "Disk not ready"},
    {72, "Disk-media error"},       {75, "Path/File access error"},
    {76, "Path not found"},         {80, "Feature removed"},
    {255, "Unprintable error"},
};

constexpr std::string_view reportIn = " in ";
constexpr std::string_view reportModule = "module ";
constexpr std::string_view moduleName = "PAGINUM ";  // an 8-character field
constexpr std::string_view reportAddress = " at address ";
constexpr std::string_view lineEnd = "\r\n";

std::uint16_t callSite = 0;
ErrorTrap errorTrap = nullptr;

void appendHex4(std::string& text, std::uint16_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 15];
}

// Standard output may be a closed pipe or a full disk: the report is then lost, never retried.
void writeStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(1, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void writeConsoleLineEnd() {
  writeConsoleText(lineEnd);
  followLineEnd();
}

}  // namespace

std::string_view messageFor(int number) {
  for (const NumberedMessage& row : numberedMessages)
    if (row.number == number) return row.text;
  return "Unprintable error";
}

std::string_view startUpFailureText(int number) {
  return number == 7 ? "Out of memory" : "Error during run-time initialization";
}

std::string errorReportLine(int number, std::uint16_t segment, std::uint16_t offset) {
  std::string line(messageFor(number));
  line += reportIn;
  line += reportModule;
  line += moduleName;
  line += reportAddress;
  appendHex4(line, segment);
  line += ':';
  appendHex4(line, offset);
  return line;
}

std::string errorReport(int number, std::uint16_t segment, std::uint16_t offset) {
  std::string report(lineEnd);
  report += errorReportLine(number, segment, offset);
  report += lineEnd;
  return report;
}

void setCallSite(std::uint16_t offset) {
  callSite = offset;
}
std::uint16_t currentCallSite() {
  return callSite;
}
void setErrorTrap(ErrorTrap trap) {
  errorTrap = trap;
}

void raiseError(int number) {
  if (errorTrap) errorTrap(number);
  if (!startUpFlags.servicesReady) {
    // Nothing has been drawn yet: only the bare text, no line ends, no prompt. The run still
    // failed, so the exit status says so.
    exitStatus = 255;
    writeStandardOutput(startUpFailureText(number));
    endRun(false);
  }
  if (endSequenceUnderWay()) {
    // A step of the end itself failed: running the end again could fail the same way.
    exitStatus = 255;
    emergencyRestoreTerminal();
    std::exit(exitStatus);
  }
  const std::uint16_t offset = callSite;
  exitStatus = 255;
  flushStream();
  refreshDisplay();
  if (startUpFlags.outputIsConsole) {
    writeConsoleLineEnd();
    writeConsoleText(errorReportLine(number, errorSegment, offset));
    writeConsoleLineEnd();
  } else {
    writeStandardOutput(errorReport(number, errorSegment, offset));
  }
  endRun(true);
}

}  // namespace paginum
