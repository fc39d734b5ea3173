/*
 * Holds the translation of Windows error codes into the program's error numbers to fixed tables.
 * programErrorFor gets a code, the request that failed and, in the first table, whether a
 * character device was involved, and its answer is compared with the row. The other tests cover
 * the constants that generic code uses, the reading of the thread's last error, and
 * meansReaderGone, which picks out the codes of a pipe without a reader. No test relies on state
 * that another leaves behind.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "services/runtime/host_errors.h"

namespace paginum {
namespace {

// Each Windows code at an open, a read and a close of a file and of a character device.
TEST(HostErrors, OpensReadsAndCloses) {
  using enum ErrorNumber;
  // After the code, a row gives the results for a file's open, its read or close, a device's open,
  // and its read or close. ERROR_NOT_READY, for example, is diskNotReady twice for a file, then
  // deviceTimeout twice for a device. The row for 0 has the same four results as
  // ERROR_INVALID_PARAMETER.
  const struct {
    int hostError;
    ErrorNumber open, readOrClose, deviceOpen, deviceReadOrClose;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
      {ERROR_PATH_NOT_FOUND, pathNotFound, pathNotFound, pathNotFound, pathNotFound},
      {ERROR_DIRECTORY, pathNotFound, pathNotFound, pathNotFound, pathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, tooManyFiles, tooManyFiles, tooManyFiles, tooManyFiles},
      {ERROR_ACCESS_DENIED, pathFileAccessError, pathFileAccessError, pathFileAccessError,
       pathFileAccessError},
      {ERROR_SHARING_VIOLATION, permissionDenied, permissionDenied, permissionDenied,
       permissionDenied},
      {ERROR_LOCK_VIOLATION, permissionDenied, permissionDenied, permissionDenied,
       permissionDenied},
      {ERROR_WRITE_PROTECT, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
      {ERROR_NOT_ENOUGH_MEMORY, outOfMemory, outOfMemory, outOfMemory, outOfMemory},
      {ERROR_INVALID_DRIVE, deviceUnavailable, deviceUnavailable, deviceUnavailable,
       deviceUnavailable},
      {ERROR_BAD_UNIT, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable},
      {ERROR_OUT_OF_PAPER, outOfPaper, outOfPaper, outOfPaper, outOfPaper},
      {ERROR_WRITE_FAULT, deviceFault, deviceFault, deviceFault, deviceFault},
      {ERROR_NOT_READY, diskNotReady, diskNotReady, deviceTimeout, deviceTimeout},
      {ERROR_SEM_TIMEOUT, deviceIoError, deviceIoError, deviceTimeout, deviceTimeout},
      {ERROR_NOT_DOS_DISK, diskMediaError, diskMediaError, diskMediaError, diskMediaError},
      {ERROR_CRC, deviceIoError, deviceIoError, deviceIoError, deviceIoError},
      {ERROR_READ_FAULT, deviceIoError, deviceIoError, deviceIoError, deviceIoError},
      {ERROR_GEN_FAILURE, deviceIoError, deviceIoError, deviceIoError, deviceIoError},
      {ERROR_DISK_FULL, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
      {ERROR_INVALID_PARAMETER, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
      {0, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
  };
  for (const auto& c : cases) {
    // The six comparisons do not print the code themselves, so the trace puts it into a failure's
    // message.
    SCOPED_TRACE(c.hostError);
    EXPECT_EQ(programErrorFor(c.hostError, HostRequest::open, false), c.open);
    EXPECT_EQ(programErrorFor(c.hostError, HostRequest::read, false), c.readOrClose);
    // Read and close share one expected column, so giving them different numbers would take
    // another column in the table.
    EXPECT_EQ(programErrorFor(c.hostError, HostRequest::close, false), c.readOrClose);
    EXPECT_EQ(programErrorFor(c.hostError, HostRequest::open, true), c.deviceOpen);
    EXPECT_EQ(programErrorFor(c.hostError, HostRequest::read, true), c.deviceReadOrClose);
    EXPECT_EQ(programErrorFor(c.hostError, HostRequest::close, true), c.deviceReadOrClose);
  }
}

// A write: a full disk, a file too large or a failing medium is a write fault, a printer out
// of paper 27 and a write-protected medium 70 as everywhere, the rest 57.
TEST(HostErrors, WriteFaultsAndTheRest) {
  // The request counts as much as the code: ERROR_CRC is deviceIoError at a read but deviceFault
  // here, and ERROR_ACCESS_DENIED is pathFileAccessError at a file's read but deviceIoError here.
  const struct {
    int error;
    ErrorNumber number;
  } cases[] = {
      {ERROR_DISK_FULL, ErrorNumber::deviceFault},
      {ERROR_HANDLE_DISK_FULL, ErrorNumber::deviceFault},
      {ERROR_FILE_TOO_LARGE, ErrorNumber::deviceFault},
      {ERROR_WRITE_FAULT, ErrorNumber::deviceFault},
      {ERROR_CRC, ErrorNumber::deviceFault},
      {ERROR_OUT_OF_PAPER, ErrorNumber::outOfPaper},
      {ERROR_WRITE_PROTECT, ErrorNumber::permissionDenied},
      {ERROR_INVALID_HANDLE, ErrorNumber::deviceIoError},
      {ERROR_ACCESS_DENIED, ErrorNumber::deviceIoError},
      {ERROR_NOT_READY, ErrorNumber::deviceIoError},
      {0, ErrorNumber::deviceIoError},
  };
  for (const auto& c : cases)
    EXPECT_EQ(programErrorFor(c.error, HostRequest::write), c.number) << c.error;
}

// The codes that generic code names are Windows' own, and the last one is the thread's.
TEST(HostErrors, NamedCodesAndTheLastOne) {
  EXPECT_EQ(hostReadFault, ERROR_READ_FAULT);
  EXPECT_EQ(programErrorFor(hostReadFault, HostRequest::read), ErrorNumber::deviceIoError);
  // Windows uses 0 for success, so no real error code compares equal to this constant.
  EXPECT_EQ(hostInterrupted, 0);
  // The last error belongs to the calling thread and a later Windows call may overwrite it, so the
  // value is read straight after it is set.
  SetLastError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(lastHostError(), ERROR_SHARING_VIOLATION);
}

// Every code with which a write to a pipe says its reader has gone, and none that says
// anything else.
TEST(HostErrors, TheReaderGoneByEveryCodeThatSaysSo) {
  constexpr int gone[] = {ERROR_BROKEN_PIPE, ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED};
  // ERROR_PIPE_BUSY shows that a code about pipes is not enough: it means that the pipe's
  // instances are in use, not that a reader left.
  constexpr int other[] = {0,
                           ERROR_WRITE_FAULT,
                           ERROR_INVALID_HANDLE,
                           ERROR_PIPE_BUSY,
                           ERROR_DISK_FULL,
                           ERROR_ACCESS_DENIED};
  for (const int code : gone) EXPECT_TRUE(meansReaderGone(code)) << code;
  for (const int code : other) EXPECT_FALSE(meansReaderGone(code)) << code;
}

}  // namespace
}  // namespace paginum
