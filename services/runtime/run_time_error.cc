#include "services/runtime/run_time_error.h"

#include <unistd.h>

#include "services/runtime/termination.h"
#include "services/screen/display.h"
#include "services/screen/text_screen.h"

namespace paginum {

// STUB: to be completed with the full message table and report output.
namespace {
std::uint16_t callSite = 0;
ErrorTrap errorTrap = nullptr;
}  // namespace

std::string_view messageFor(int number) {
  switch (number) {
    case 53:
      return "File not found";
    default:
      return "Unprintable error";
  }
}

std::string errorReport(int number, std::uint16_t segment, std::uint16_t offset) {
  static const char hex[] = "0123456789ABCDEF";
  std::string report = "\r\n";
  report += messageFor(number);
  report += " in module PAGINUM  at address ";
  for (int shift = 12; shift >= 0; shift -= 4) report += hex[(segment >> shift) & 15];
  report += ':';
  for (int shift = 12; shift >= 0; shift -= 4) report += hex[(offset >> shift) & 15];
  report += "\r\n";
  return report;
}

void setCallSite(std::uint16_t offset) { callSite = offset; }
std::uint16_t currentCallSite() { return callSite; }
void setErrorTrap(ErrorTrap trap) { errorTrap = trap; }

void raiseError(int number) {
  if (errorTrap) errorTrap(number);
  exitStatus = 255;
  flushStream();
  refreshDisplay();
  std::string report = errorReport(number, errorSegment, callSite);
  if (startUpFlags.outputIsConsole) {
    writeConsoleText(report);
  } else {
    [[maybe_unused]] ssize_t ignored = write(1, report.data(), report.size());
  }
  endRun(true);
}

}  // namespace paginum
