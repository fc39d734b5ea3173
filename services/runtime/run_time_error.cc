#include "services/runtime/run_time_error.h"

namespace paginum {

namespace {

// Every number that a run of the program can raise (a service through raiseError, or a row of
// a host's error table), with its text. Only these can reach a report.
constexpr NumberedMessage raisedMessages[] = {
    {ErrorNumber::illegalFunctionCall, "Illegal function call"},
    {ErrorNumber::outOfMemory, "Out of memory"},
    {ErrorNumber::outOfStringSpace, "Out of string space"},
    {ErrorNumber::deviceTimeout, "Device timeout"},
    {ErrorNumber::deviceFault, "Device fault"},
    {ErrorNumber::outOfPaper, "Out of paper"},
    {ErrorNumber::badFileNameOrNumber, "Bad file name or number"},
    {ErrorNumber::fileNotFound, "File not found"},
    {ErrorNumber::badFileMode, "Bad file mode"},
    {ErrorNumber::deviceIoError, "Device I/O error"},
    {ErrorNumber::badFileName, "Bad file name"},
    {ErrorNumber::tooManyFiles, "Too many files"},
    {ErrorNumber::deviceUnavailable, "Device unavailable"},
    {ErrorNumber::permissionDenied, "Permission denied"},
    {ErrorNumber::diskNotReady, "Disk not ready"},
    {ErrorNumber::diskMediaError, "Disk-media error"},
    {ErrorNumber::pathFileAccessError, "Path/File access error"},
    {ErrorNumber::pathNotFound, "Path not found"},
    {ErrorNumber::featureRemoved, "Feature removed"},
};

// The rest of the message table: a number that nothing here raises (no service makes
// temporary texts); two that the reader raises only when misused, which the program never does
// (it opens its one file once, and tests for the end before every read); and the text of 255,
// which any number without a row shows.
constexpr NumberedMessage otherMessages[] = {
    {ErrorNumber::stringFormulaTooComplex, "String formula too complex"},
    {ErrorNumber::fileAlreadyOpen, "File already open"},
    {ErrorNumber::inputPastEndOfFile, "Input past end of file"},
    {ErrorNumber::unprintableError, "Unprintable error"},
};

constexpr std::string_view reportIn = " in ";
constexpr std::string_view reportModule = "module ";
// Its trailing blank and the leading one of reportAddress put two blanks before "at".
constexpr std::string_view moduleName = "PAGINUM ";  // an 8-character field
constexpr std::string_view reportAddress = " at address ";
constexpr std::string_view lineEnd = "\r\n";

// Until the first setCallSite, an error carries offset 0, shown as 0000.
std::uint16_t callSite = 0;

void appendHex4(std::string& text, std::uint16_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Takes the highest four bits first and keeps leading zeros: 0x002F gives "002F".
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 15];
}

}  // namespace

std::string_view messageFor(ErrorNumber number) {
  for (const NumberedMessage& row : raisedMessages)
    if (row.number == number) return row.text;
  for (const NumberedMessage& row : otherMessages)
    if (row.number == number) return row.text;
  return "Unprintable error";
}

std::span<const NumberedMessage> raisedErrorMessages() {
  return raisedMessages;
}

std::string_view startUpFailureText(ErrorNumber number) {
  // Only outOfMemory keeps a text of its own here; the messages of the table are not used for
  // other numbers.
  return number == ErrorNumber::outOfMemory ? "Out of memory"
                                            : "Error during run-time initialization";
}

std::string errorReportLine(ErrorNumber number, std::uint16_t segment, std::uint16_t offset) {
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

std::string errorReport(ErrorNumber number, std::uint16_t segment, std::uint16_t offset) {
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
void raiseError(ErrorNumber number) {
  // The offset is copied into the exception, so a later setCallSite cannot change what the report
  // shows.
  throw RunTimeError{number, callSite};
}

}  // namespace paginum
