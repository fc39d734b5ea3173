#include "services/runtime/host_errors.h"

#include <cerrno>

#include "services/runtime/host_error_rows.h"

namespace paginum {

namespace {

using enum ErrorNumber;

// Linux reports one errno where the old system had an error code plus a device failure; each
// errno goes to the row of the file errors or of the device failures that means the same:
// ENOTDIR a file stands where a directory was asked for on the way; EACCES and EPERM access
// denied without a sharing violation; EMFILE and ENFILE no free handle; EBUSY to ENOLCK the
// file is in use, a sharing or lock violation; ENOMEM no memory for the open file; ENOMEDIUM
// a drive without a disk; EMEDIUMTYPE a medium of an unknown kind; EIO a read fault and other
// device failures; ENXIO and ENODEV the addressed unit does not exist; ETIMEDOUT a character
// device that is not ready. ENOENT is any other errno: at an open, the lookup has found a
// missing parent (76) before. A write has a column of its own: a full disk, a file too large
// or a failing medium is a write fault there, and anything else a device failure.
constexpr HostErrorRow hostErrors[] = {
    {ENOTDIR, pathNotFound, pathNotFound, deviceIoError},
    {EACCES, pathFileAccessError, pathFileAccessError, deviceIoError},
    {EPERM, pathFileAccessError, pathFileAccessError, deviceIoError},
    {EMFILE, tooManyFiles, tooManyFiles, deviceIoError},
    {ENFILE, tooManyFiles, tooManyFiles, deviceIoError},
    {EBUSY, permissionDenied, permissionDenied, deviceIoError},
    {ETXTBSY, permissionDenied, permissionDenied, deviceIoError},
    {EAGAIN, permissionDenied, permissionDenied, deviceIoError},
    {EDEADLK, permissionDenied, permissionDenied, deviceIoError},
    {ENOLCK, permissionDenied, permissionDenied, deviceIoError},
    {ENOMEM, outOfMemory, outOfMemory, deviceIoError},
#if PAGINUM_HAVE_MEDIUM_ERRNO  // Linux's own errno values, which other hosts lack
    {ENOMEDIUM, diskNotReady, diskNotReady, deviceIoError},
    {EMEDIUMTYPE, diskMediaError, diskMediaError, deviceIoError},
#endif
    {EIO, deviceIoError, deviceIoError, deviceFault},
    {ENXIO, deviceUnavailable, deviceUnavailable, deviceIoError},
    {ENODEV, deviceUnavailable, deviceUnavailable, deviceIoError},
    {ETIMEDOUT, deviceIoError, deviceTimeout, deviceIoError},
    {ENOSPC, asAnyOther, asAnyOther, deviceFault},
    {EDQUOT, asAnyOther, asAnyOther, deviceFault},
    {EFBIG, asAnyOther, asAnyOther, deviceFault},
};

}  // namespace

const int hostReadFault = EIO;
const int hostInterrupted = EINTR;
const int hostClosedHandle = EBADF;

bool meansReaderGone(int hostError) {
  return hostError == EPIPE;
}

int lastHostError() {
  return errno;
}

ErrorNumber programErrorFor(int hostErrno, HostRequest request, bool characterDevice) {
  return errorInRows(hostErrors, hostErrno, request, characterDevice);
}

}  // namespace paginum
