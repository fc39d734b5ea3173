#include "services/runtime/host_errors.h"

#include <gtest/gtest.h>

#include <vector>

#include "host_cases.h"
#include "services/runtime/host_output.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace paginum {
namespace {

using enum ErrorNumber;

// ENOMEDIUM and EMEDIUMTYPE are Linux's: a POSIX host without them leaves their rows out.
#if defined(_WIN32) || PAGINUM_HAVE_MEDIUM_ERRNO
#define MEDIUM_CODE(posix, windows) ON_HOST(posix, windows)
#else
#define MEDIUM_CODE(posix, windows) noSuchCode
#endif

// What a user meets for each refusal, at an open, a read and a close of a file and of a
// character device: the same rows for every host, each with the host's own code for it.
TEST(HostErrors, OpensReadsAndCloses) {
  const struct {
    const char* what;
    int hostCode;
    ErrorNumber open, readOrClose, deviceOpen, deviceReadOrClose;
  } cases[] = {
      {"no such file", ON_HOST(ENOENT, ERROR_FILE_NOT_FOUND), fileNotFound, pathFileAccessError,
       fileNotFound, deviceIoError},
      {"no such directory on the way", ON_HOST(ENOTDIR, ERROR_PATH_NOT_FOUND), pathNotFound,
       pathNotFound, pathNotFound, pathNotFound},
      {"a name that is no directory", ON_HOST(noSuchCode, ERROR_DIRECTORY), pathNotFound,
       pathNotFound, pathNotFound, pathNotFound},
      // A Windows device that refuses access is held by another program: a serial port in use.
      {"access refused", ON_HOST(EACCES, ERROR_ACCESS_DENIED), pathFileAccessError,
       pathFileAccessError, ON_HOST(pathFileAccessError, permissionDenied),
       ON_HOST(pathFileAccessError, permissionDenied)},
      // Files that Windows cannot hand out: reparse points and cloud files it cannot open,
      // files the antivirus blocks; a device handle it cannot give (CON without a console).
      {"an invalid handle", ON_HOST(noSuchCode, ERROR_INVALID_HANDLE), pathFileAccessError,
       pathFileAccessError, deviceUnavailable, deviceUnavailable},
      {"a file the system cannot access", ON_HOST(noSuchCode, ERROR_CANT_ACCESS_FILE),
       pathFileAccessError, pathFileAccessError, pathFileAccessError, pathFileAccessError},
      // ERROR_VIRUS_INFECTED and ERROR_VIRUS_DELETED, which MinGW's headers lack.
      {"a virus found", ON_HOST(noSuchCode, 225), pathFileAccessError, pathFileAccessError,
       pathFileAccessError, pathFileAccessError},
      {"deleted for a virus", ON_HOST(noSuchCode, 226), pathFileAccessError, pathFileAccessError,
       pathFileAccessError, pathFileAccessError},
      {"an invalid name behind a reparse point", ON_HOST(noSuchCode, ERROR_INVALID_NAME),
       pathNotFound, pathNotFound, pathNotFound, pathNotFound},
      {"not permitted", ON_HOST(EPERM, noSuchCode), pathFileAccessError, pathFileAccessError,
       pathFileAccessError, pathFileAccessError},
      {"too many open files", ON_HOST(EMFILE, ERROR_TOO_MANY_OPEN_FILES), tooManyFiles,
       tooManyFiles, tooManyFiles, tooManyFiles},
      {"too many open files in the system", ON_HOST(ENFILE, noSuchCode), tooManyFiles, tooManyFiles,
       tooManyFiles, tooManyFiles},
      {"in use", ON_HOST(EBUSY, ERROR_SHARING_VIOLATION), permissionDenied, permissionDenied,
       permissionDenied, permissionDenied},
      {"a program running from it", ON_HOST(ETXTBSY, noSuchCode), permissionDenied,
       permissionDenied, permissionDenied, permissionDenied},
      {"not now", ON_HOST(EAGAIN, noSuchCode), permissionDenied, permissionDenied, permissionDenied,
       permissionDenied},
      {"a lock held", ON_HOST(ENOLCK, ERROR_LOCK_VIOLATION), permissionDenied, permissionDenied,
       permissionDenied, permissionDenied},
      {"a lock that would deadlock", ON_HOST(EDEADLK, noSuchCode), permissionDenied,
       permissionDenied, permissionDenied, permissionDenied},
      {"write-protected", ON_HOST(noSuchCode, ERROR_WRITE_PROTECT), permissionDenied,
       permissionDenied, permissionDenied, permissionDenied},
      {"no memory", ON_HOST(ENOMEM, ERROR_NOT_ENOUGH_MEMORY), outOfMemory, outOfMemory, outOfMemory,
       outOfMemory},
      {"no medium", MEDIUM_CODE(ENOMEDIUM, ERROR_NO_MEDIA_IN_DRIVE), diskNotReady, diskNotReady,
       diskNotReady, diskNotReady},
      {"not ready", ON_HOST(noSuchCode, ERROR_NOT_READY), diskNotReady, diskNotReady, deviceTimeout,
       deviceTimeout},
      {"a medium of an unknown kind", MEDIUM_CODE(EMEDIUMTYPE, ERROR_NOT_DOS_DISK), diskMediaError,
       diskMediaError, diskMediaError, diskMediaError},
      {"a read fault", ON_HOST(EIO, ERROR_READ_FAULT), deviceIoError, deviceIoError, deviceIoError,
       deviceIoError},
      {"a bad checksum", ON_HOST(noSuchCode, ERROR_CRC), deviceIoError, deviceIoError,
       deviceIoError, deviceIoError},
      {"a general failure", ON_HOST(noSuchCode, ERROR_GEN_FAILURE), deviceIoError, deviceIoError,
       deviceIoError, deviceIoError},
      {"no such unit", ON_HOST(ENXIO, ERROR_INVALID_DRIVE), deviceUnavailable, deviceUnavailable,
       deviceUnavailable, deviceUnavailable},
      {"no such device", ON_HOST(ENODEV, ERROR_BAD_UNIT), deviceUnavailable, deviceUnavailable,
       deviceUnavailable, deviceUnavailable},
      {"out of paper", ON_HOST(noSuchCode, ERROR_OUT_OF_PAPER), outOfPaper, outOfPaper, outOfPaper,
       outOfPaper},
      {"a write fault", ON_HOST(noSuchCode, ERROR_WRITE_FAULT), deviceFault, deviceFault,
       deviceFault, deviceFault},
      {"timed out", ON_HOST(ETIMEDOUT, ERROR_SEM_TIMEOUT), deviceIoError, deviceIoError,
       deviceTimeout, deviceTimeout},
      // Any other refusal: the file is not found at an open, 75 at a file's read, 57 at a
      // device's.
      {"a full disk", ON_HOST(ENOSPC, ERROR_DISK_FULL), fileNotFound, pathFileAccessError,
       fileNotFound, deviceIoError},
      {"a file too large", ON_HOST(EFBIG, ERROR_FILE_TOO_LARGE), fileNotFound, pathFileAccessError,
       fileNotFound, deviceIoError},
      {"an invalid request", ON_HOST(EINVAL, ERROR_INVALID_PARAMETER), fileNotFound,
       pathFileAccessError, fileNotFound, deviceIoError},
      {"no code at all", 0, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
  };
  for (const auto& c : cases) {
    if (c.hostCode == noSuchCode) continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(programErrorFor(c.hostCode, HostRequest::open, false), c.open);
    EXPECT_EQ(programErrorFor(c.hostCode, HostRequest::read, false), c.readOrClose);
    EXPECT_EQ(programErrorFor(c.hostCode, HostRequest::close, false), c.readOrClose);
    EXPECT_EQ(programErrorFor(c.hostCode, HostRequest::open, true), c.deviceOpen);
    EXPECT_EQ(programErrorFor(c.hostCode, HostRequest::read, true), c.deviceReadOrClose);
    EXPECT_EQ(programErrorFor(c.hostCode, HostRequest::close, true), c.deviceReadOrClose);
  }
}

// A write: a full disk, a file too large or a failing medium is a write fault, a printer out
// of paper 27 and a write-protected medium 70 as everywhere, the rest 57.
TEST(HostErrors, WriteFaultsAndTheRest) {
  const struct {
    const char* what;
    int hostCode;
    ErrorNumber number;
  } cases[] = {
      {"a full disk", ON_HOST(ENOSPC, ERROR_DISK_FULL), deviceFault},
      {"no room left", ON_HOST(EDQUOT, ERROR_HANDLE_DISK_FULL), deviceFault},
      {"a file too large", ON_HOST(EFBIG, ERROR_FILE_TOO_LARGE), deviceFault},
      {"a failing medium", ON_HOST(EIO, ERROR_CRC), deviceFault},
      {"a write fault", ON_HOST(noSuchCode, ERROR_WRITE_FAULT), deviceFault},
      {"out of paper", ON_HOST(noSuchCode, ERROR_OUT_OF_PAPER), outOfPaper},
      {"write-protected", ON_HOST(noSuchCode, ERROR_WRITE_PROTECT), permissionDenied},
      {"no open file", ON_HOST(EBADF, ERROR_INVALID_HANDLE), deviceIoError},
      {"access refused", ON_HOST(EACCES, ERROR_ACCESS_DENIED), deviceIoError},
      {"not permitted", ON_HOST(EPERM, noSuchCode), deviceIoError},
      {"no such unit", ON_HOST(ENXIO, ERROR_NOT_READY), deviceIoError},
      {"an invalid request", ON_HOST(EINVAL, noSuchCode), deviceIoError},
      {"no code at all", 0, deviceIoError},
  };
  for (const auto& c : cases) {
    if (c.hostCode == noSuchCode) continue;
    EXPECT_EQ(programErrorFor(c.hostCode, HostRequest::write), c.number) << c.what;
  }
}

// A write to a descriptor that is open no more is refused with the code the program names a
// closed handle by, which the user meets as 57, as a read fault is.
TEST(HostErrors, NamedCodesAreTheHostsRefusals) {
  const int fd = ON_HOST(dup, _dup)(1);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ON_HOST(close, _close)(fd), 0);
  ASSERT_FALSE(writeAll(fd, "bytes"));
  const int refusal = lastHostError();
  EXPECT_EQ(refusal, hostClosedHandle);
  EXPECT_EQ(programErrorFor(refusal, HostRequest::write), deviceIoError);
  EXPECT_FALSE(meansReaderGone(refusal));
  EXPECT_EQ(programErrorFor(hostReadFault, HostRequest::read), deviceIoError);
  EXPECT_FALSE(meansReaderGone(hostReadFault));
}

// Every code with which a write to a pipe says its reader has gone, and none that says
// anything else.
TEST(HostErrors, TheReaderGoneByEveryCodeThatSaysSo) {
  const std::vector<int> gone =
      ON_HOST((std::vector<int>{EPIPE}),
              (std::vector<int>{ERROR_BROKEN_PIPE, ERROR_NO_DATA, ERROR_PIPE_NOT_CONNECTED}));
  const std::vector<int> other =
      ON_HOST((std::vector<int>{0, EIO, EBADF, ENOSPC, EACCES}),
              (std::vector<int>{0, ERROR_WRITE_FAULT, ERROR_INVALID_HANDLE, ERROR_PIPE_BUSY,
                                ERROR_DISK_FULL, ERROR_ACCESS_DENIED}));
  for (const int code : gone) EXPECT_TRUE(meansReaderGone(code)) << code;
  for (const int code : other) EXPECT_FALSE(meansReaderGone(code)) << code;
}

}  // namespace
}  // namespace paginum
