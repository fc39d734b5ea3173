#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "services/runtime/error_number.h"

namespace paginum {

// The place at which the main routine counts as loaded; every report shows it.
inline constexpr std::uint16_t errorSegment = 0x1E5A;

// A run-time error on its way to the report: its number and the offset of the main routine's
// service call that was under way when it was raised.
struct RunTimeError {
  ErrorNumber number;
  std::uint16_t offset;
};

// Text of an error number; numbers without a message give "Unprintable error".
std::string_view messageFor(ErrorNumber number);

struct NumberedMessage {
  ErrorNumber number;
  std::string_view text;
};

// The rows of the numbers that something in this program raises, on some host, in number
// order: the errors a user can meet, which the manual page lists.
std::span<const NumberedMessage> raisedErrorMessages();

// The report bytes: CR LF, message, " in ", "module ", "PAGINUM ", " at address ", SSSS:OOOO, CR
// LF.
std::string errorReport(ErrorNumber number, std::uint16_t segment, std::uint16_t offset);

// The report without its two line ends.
std::string errorReportLine(ErrorNumber number, std::uint16_t segment, std::uint16_t offset);

// The bare text written for an error raised before the services are ready.
std::string_view startUpFailureText(ErrorNumber number);

// The main routine marks the service call under way; an error raised anywhere inside that
// call reports this offset.
void setCallSite(std::uint16_t offset);
std::uint16_t currentCallSite();

// Abandons the service call under way: throws RunTimeError with the current call site, which
// the top of the program turns into the report and the end of the run. Never returns.
[[noreturn]] void raiseError(ErrorNumber number);

}  // namespace paginum
