#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace paginum {

// The place at which the main routine counts as loaded; every report shows it.
inline constexpr std::uint16_t errorSegment = 0x1E5A;

// Text of an error number; numbers without a message give "Unprintable error".
std::string_view messageFor(int number);

// The report bytes: CR LF, message, " in ", "module ", "PAGINUM ", " at address ", SSSS:OOOO, CR
// LF.
std::string errorReport(int number, std::uint16_t segment, std::uint16_t offset);

// The report without its two line ends.
std::string errorReportLine(int number, std::uint16_t segment, std::uint16_t offset);

// The bare text written for an error raised before the services are ready.
std::string_view startUpFailureText(int number);

// The main routine marks the service call under way; an error raised anywhere inside that
// call reports this offset.
void setCallSite(std::uint16_t offset);
std::uint16_t currentCallSite();

// Reports the error and ends the run with exit status 255. Never returns. Before the services
// are ready it writes only the bare start-up text.
[[noreturn]] void raiseError(int number);

// Unit tests install a trap that throws, so that services can be driven to their errors
// without ending the test process. The trap must not return.
using ErrorTrap = void (*)(int number);
void setErrorTrap(ErrorTrap trap);

// What a trap in the unit tests throws.
struct RaisedError {
  int number;
  std::uint16_t offset;
};

}  // namespace paginum
