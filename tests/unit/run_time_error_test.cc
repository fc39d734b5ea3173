#include "services/runtime/run_time_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_output_file.h"
#include "error_trap.h"
#include "services/runtime/termination.h"

namespace paginum {
namespace {

// The message of each number the program raises is held against the manual and the README
// (manual_page_test); a number without a message of its own reports as unprintable.
TEST(ErrorReport, NumberWithoutAMessage) {
  for (int number : {0, 1, 6, 56, 81, 254})
    EXPECT_EQ(errorReportLine(static_cast<ErrorNumber>(number), 0x1E5A, 0x0075),
              "Unprintable error in module PAGINUM  at address 1E5A:0075")
        << number;
}

// Segment and offset are four upper-case hexadecimal digits, padded with zeros: 0x000F is printed
// as 000F.
TEST(ErrorReport, Bytes) {
  const struct {
    int number;
    std::uint16_t segment, offset;
    const char* report;
  } cases[] = {
      {53, 0x1E5A, 0x0075, "\r\nFile not found in module PAGINUM  at address 1E5A:0075\r\n"},
      {71, 0xABCD, 0x02BE, "\r\nDisk not ready in module PAGINUM  at address ABCD:02BE\r\n"},
      {1, 0x0000, 0xFFFF, "\r\nUnprintable error in module PAGINUM  at address 0000:FFFF\r\n"},
      {75, 0x1E5A, 0x000F,
       "\r\nPath/File access error in module PAGINUM  at address 1E5A:000F\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorReport(static_cast<ErrorNumber>(c.number), c.segment, c.offset), c.report);
}

TEST(RaiseError, CarriesTheCallUnderWay) {
  // The offset is not an argument of raiseError: the error carries the call site set here.
  setCallSite(0x02BE);
  try {
    raiseError(ErrorNumber::deviceIoError);
    FAIL() << "raiseError returned";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number, ErrorNumber::deviceIoError);
    EXPECT_EQ(error.offset, 0x02BE);
  }
}

// Ends with an error in a child process with standard output sent to a file; returns what the
// file received.
class RaiseErrorEnd : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no child is started without a file.
  void SetUp() override { ASSERT_FALSE(output.path().empty()); }

  // For a child process only: it replaces descriptor 1 and ends the process.
  void raiseInto(bool servicesReady, int number, std::uint16_t offset) {
    // Truncated each time, as the start-up test sends two reports to the same file and compares
    // each alone.
    const int fd = open(output.path().c_str(), O_WRONLY | O_TRUNC);
    // 99 differs from the 255 the tests expect, so a failed set-up cannot pass for a reported
    // error.
    if (fd < 0 || dup2(fd, 1) < 0) _exit(99);
    startUpFlags = {servicesReady, false, false};
    endWithError({static_cast<ErrorNumber>(number), offset});
  }

  std::string written() const { return output.contents(); }

  const ChildOutputFile output{"report"};
};

TEST_F(RaiseErrorEnd, ReportOnRedirectedOutputAndStatus255) {
  EXPECT_EXIT(raiseInto(true, 76, 0x0075), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(written(), "\r\nPath not found in module PAGINUM  at address 1E5A:0075\r\n");
}

// Before the services are ready only the bare text is written: no line ends, no location.
// The run still failed, so the status is not 0.
TEST_F(RaiseErrorEnd, BareFormDuringStartUp) {
  // Number 7 keeps its own text, while 53 gets a general one instead of "File not found".
  const struct {
    int number;
    const char* text;
  } cases[] = {{7, "Out of memory"}, {53, "Error during run-time initialization"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(raiseInto(false, c.number, 0x0075), ::testing::ExitedWithCode(255), "");
    EXPECT_EQ(written(), c.text);
  }
}

}  // namespace
}  // namespace paginum
