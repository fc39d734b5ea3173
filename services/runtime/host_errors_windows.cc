#include <windows.h>

#include "services/runtime/host_error_rows.h"
#include "services/runtime/host_errors.h"

// Codes of Windows' antivirus interface that MinGW's headers lack.
#ifndef ERROR_VIRUS_INFECTED
#define ERROR_VIRUS_INFECTED 225L
#endif
#ifndef ERROR_VIRUS_DELETED
#define ERROR_VIRUS_DELETED 226L
#endif

namespace paginum {

namespace {

using enum ErrorNumber;

// Windows keeps the old system's error codes and its device failures (19 to 34) as codes of
// their own, so most rows say what the old system said: a path not found is 76, no free handle
// 67, access denied 75 and a sharing or lock violation 70; a drive or unit that does not exist
// is 68; a write-protected medium 70, a printer out of paper 27 and a write fault 25 wherever
// they are met; a drive without a disk 71, but a character device that is not ready (or a
// timeout) 24; a medium of an unknown kind 72; the other failures of a medium (data, seek,
// sector, read fault, general failure) 57. A file not found is any other code: the lookup has
// found a missing parent (76) before the open. A character device that refuses access is held
// by another program (a serial port opens for one program at a time): a sharing violation, 70.
// A file that is there but that Windows cannot hand out is an access refused (75): a reparse
// point or cloud file it cannot open (an invalid handle, a file it cannot access) or one that
// the antivirus blocks (a virus found, the file deleted for it); a reparse point that leads to
// a name Windows calls invalid is a path not found, as an invalid path was on the old system.
// A device handle that Windows cannot give is a unit that does not exist: CON without a
// console. A write has a column of its own: a full disk, a file too large or a failing medium
// is a write fault there, and anything else a device failure.
constexpr HostErrorRow hostErrors[] = {
    {ERROR_PATH_NOT_FOUND, pathNotFound, pathNotFound, deviceIoError},
    {ERROR_BAD_PATHNAME, pathNotFound, pathNotFound, deviceIoError},
    {ERROR_DIRECTORY, pathNotFound, pathNotFound, deviceIoError},
    {ERROR_BAD_NETPATH, pathNotFound, pathNotFound, deviceIoError},
    {ERROR_BAD_NET_NAME, pathNotFound, pathNotFound, deviceIoError},
    {ERROR_TOO_MANY_OPEN_FILES, tooManyFiles, tooManyFiles, deviceIoError},
    {ERROR_ACCESS_DENIED, pathFileAccessError, permissionDenied, deviceIoError},
    {ERROR_INVALID_HANDLE, pathFileAccessError, deviceUnavailable, deviceIoError},
    {ERROR_CANT_ACCESS_FILE, pathFileAccessError, pathFileAccessError, deviceIoError},
    {ERROR_VIRUS_INFECTED, pathFileAccessError, pathFileAccessError, deviceIoError},
    {ERROR_VIRUS_DELETED, pathFileAccessError, pathFileAccessError, deviceIoError},
    {ERROR_INVALID_NAME, pathNotFound, pathNotFound, deviceIoError},
    {ERROR_SHARING_VIOLATION, permissionDenied, permissionDenied, deviceIoError},
    {ERROR_LOCK_VIOLATION, permissionDenied, permissionDenied, deviceIoError},
    {ERROR_DRIVE_LOCKED, permissionDenied, permissionDenied, deviceIoError},
    {ERROR_NOT_ENOUGH_MEMORY, outOfMemory, outOfMemory, deviceIoError},
    {ERROR_OUTOFMEMORY, outOfMemory, outOfMemory, deviceIoError},
    {ERROR_INVALID_DRIVE, deviceUnavailable, deviceUnavailable, deviceIoError},
    {ERROR_BAD_UNIT, deviceUnavailable, deviceUnavailable, deviceIoError},
    {ERROR_DEV_NOT_EXIST, deviceUnavailable, deviceUnavailable, deviceIoError},
    {ERROR_DEVICE_NOT_CONNECTED, deviceUnavailable, deviceUnavailable, deviceIoError},
    {ERROR_WRITE_PROTECT, permissionDenied, permissionDenied, permissionDenied},
    {ERROR_OUT_OF_PAPER, outOfPaper, outOfPaper, outOfPaper},
    {ERROR_WRITE_FAULT, deviceFault, deviceFault, deviceFault},
    {ERROR_NOT_READY, diskNotReady, deviceTimeout, deviceIoError},
    {ERROR_NO_MEDIA_IN_DRIVE, diskNotReady, diskNotReady, deviceIoError},
    {ERROR_SEM_TIMEOUT, deviceIoError, deviceTimeout, deviceIoError},
    {ERROR_TIMEOUT, deviceIoError, deviceTimeout, deviceIoError},
    {ERROR_NOT_DOS_DISK, diskMediaError, diskMediaError, deviceIoError},
    {ERROR_UNRECOGNIZED_MEDIA, diskMediaError, diskMediaError, deviceIoError},
    {ERROR_UNRECOGNIZED_VOLUME, diskMediaError, diskMediaError, deviceIoError},
    {ERROR_BAD_COMMAND, deviceIoError, deviceIoError, deviceIoError},
    {ERROR_BAD_LENGTH, deviceIoError, deviceIoError, deviceIoError},
    {ERROR_WRONG_DISK, deviceIoError, deviceIoError, deviceIoError},
    {ERROR_CRC, deviceIoError, deviceIoError, deviceFault},
    {ERROR_SEEK, deviceIoError, deviceIoError, deviceFault},
    {ERROR_SECTOR_NOT_FOUND, deviceIoError, deviceIoError, deviceFault},
    {ERROR_READ_FAULT, deviceIoError, deviceIoError, deviceFault},
    {ERROR_GEN_FAILURE, deviceIoError, deviceIoError, deviceFault},
    {ERROR_IO_DEVICE, deviceIoError, deviceIoError, deviceFault},
    {ERROR_DISK_OPERATION_FAILED, deviceIoError, deviceIoError, deviceFault},
    {ERROR_DISK_FULL, asAnyOther, asAnyOther, deviceFault},
    {ERROR_HANDLE_DISK_FULL, asAnyOther, asAnyOther, deviceFault},
    {ERROR_FILE_TOO_LARGE, asAnyOther, asAnyOther, deviceFault},
};

}  // namespace

const int hostReadFault = ERROR_READ_FAULT;
const int hostInterrupted = 0;  // no signal cuts a request short
const int hostClosedHandle = ERROR_INVALID_HANDLE;

// The reader of a pipe has gone: the pipe is broken (109), being closed (232), or no longer
// has a process at its other end (233), which is what a write meets once `more`, `head` or
// the reading end of an anonymous pipe has gone, under wine as on Windows.
bool meansReaderGone(int hostError) {
  return hostError == ERROR_BROKEN_PIPE || hostError == ERROR_NO_DATA ||
         hostError == ERROR_PIPE_NOT_CONNECTED;
}

int lastHostError() {
  return static_cast<int>(GetLastError());
}

ErrorNumber programErrorFor(int hostError, HostRequest request, bool characterDevice) {
  return errorInRows(hostErrors, hostError, request, characterDevice);
}

}  // namespace paginum
