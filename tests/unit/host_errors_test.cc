#include "services/runtime/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace paginum {
namespace {

// Each errno at an open, a read and a close of a file and of a character device.
TEST(HostErrors, OpensReadsAndCloses) {
  using enum ErrorNumber;
  const struct {
    int hostErrno;
    ErrorNumber open, readOrClose, deviceOpen, deviceReadOrClose;
  } cases[] = {
      {ENOENT, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
      {ENOTDIR, pathNotFound, pathNotFound, pathNotFound, pathNotFound},
      {EACCES, pathFileAccessError, pathFileAccessError, pathFileAccessError, pathFileAccessError},
      {EPERM, pathFileAccessError, pathFileAccessError, pathFileAccessError, pathFileAccessError},
      {EMFILE, tooManyFiles, tooManyFiles, tooManyFiles, tooManyFiles},
      {ENFILE, tooManyFiles, tooManyFiles, tooManyFiles, tooManyFiles},
      {EBUSY, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
      {ETXTBSY, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
      {EAGAIN, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
      {EDEADLK, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
      {ENOLCK, permissionDenied, permissionDenied, permissionDenied, permissionDenied},
      {ENOMEM, outOfMemory, outOfMemory, outOfMemory, outOfMemory},
      {EIO, deviceIoError, deviceIoError, deviceIoError, deviceIoError},
      {ENXIO, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable},
      {ENODEV, deviceUnavailable, deviceUnavailable, deviceUnavailable, deviceUnavailable},
      {ETIMEDOUT, deviceIoError, deviceIoError, deviceTimeout, deviceTimeout},
      {ENOSPC, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
      {EFBIG, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
      {EINVAL, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
      {0, fileNotFound, pathFileAccessError, fileNotFound, deviceIoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostErrno);
    EXPECT_EQ(programErrorFor(c.hostErrno, HostRequest::open, false), c.open);
    EXPECT_EQ(programErrorFor(c.hostErrno, HostRequest::read, false), c.readOrClose);
    EXPECT_EQ(programErrorFor(c.hostErrno, HostRequest::close, false), c.readOrClose);
    EXPECT_EQ(programErrorFor(c.hostErrno, HostRequest::open, true), c.deviceOpen);
    EXPECT_EQ(programErrorFor(c.hostErrno, HostRequest::read, true), c.deviceReadOrClose);
    EXPECT_EQ(programErrorFor(c.hostErrno, HostRequest::close, true), c.deviceReadOrClose);
  }
}

// Linux's own errno values for a drive without a disk and a medium of an unknown kind.
TEST(HostErrors, MissingAndUnknownMedia) {
#if !PAGINUM_HAVE_MEDIUM_ERRNO
  GTEST_SKIP() << "ENOMEDIUM and EMEDIUMTYPE: Linux's, and this build's host has neither";
#else
  for (const HostRequest request : {HostRequest::open, HostRequest::read, HostRequest::close})
    for (const bool device : {false, true}) {
      EXPECT_EQ(programErrorFor(ENOMEDIUM, request, device), ErrorNumber::diskNotReady);
      EXPECT_EQ(programErrorFor(EMEDIUMTYPE, request, device), ErrorNumber::diskMediaError);
    }
#endif
}

// A write: a full disk, a file too large or a failing medium is a write fault, the rest 57.
TEST(HostErrors, WriteFaultsAndTheRest) {
  const struct {
    int error;
    ErrorNumber number;
  } cases[] = {
      {ENOSPC, ErrorNumber::deviceFault},  {EDQUOT, ErrorNumber::deviceFault},
      {EFBIG, ErrorNumber::deviceFault},   {EIO, ErrorNumber::deviceFault},
      {EBADF, ErrorNumber::deviceIoError}, {EINVAL, ErrorNumber::deviceIoError},
      {ENXIO, ErrorNumber::deviceIoError}, {EACCES, ErrorNumber::deviceIoError},
      {EPERM, ErrorNumber::deviceIoError}, {0, ErrorNumber::deviceIoError},
  };
  for (const auto& c : cases)
    EXPECT_EQ(programErrorFor(c.error, HostRequest::write), c.number) << c.error;
}

// The codes that generic code names are errno's, and the last one is errno itself.
TEST(HostErrors, NamedCodesAndTheLastOne) {
  EXPECT_EQ(hostReadFault, EIO);
  EXPECT_EQ(hostInterrupted, EINTR);
  errno = EBUSY;
  EXPECT_EQ(lastHostError(), EBUSY);
}

}  // namespace
}  // namespace paginum
