#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#include <windows.h>

#include "services/files/devices.h"
#include "services/files/wide_names_windows.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"

// Windows has the old system's devices itself: the names lead to them under their Windows
// names, the console to its input.
namespace paginum {

namespace {

constexpr HostDevice deviceTable[] = {
    {"COM1", "\\\\.\\COM1"}, {"COM2", "\\\\.\\COM2"}, {"COM3", "\\\\.\\COM3"},
    {"COM4", "\\\\.\\COM4"}, {"AUX", "\\\\.\\COM1"},  {"LPT1", "\\\\.\\LPT1"},
    {"LPT2", "\\\\.\\LPT2"}, {"LPT3", "\\\\.\\LPT3"}, {"PRN", "\\\\.\\LPT1"},
    {"NUL", "NUL"},          {"CON", "CONIN$"},
};

BYTE parityCode(char parity) {
  switch (parity) {
    case 'E':
      return EVENPARITY;
    case 'O':
      return ODDPARITY;
    case 'S':
      return SPACEPARITY;
    case 'M':
      return MARKPARITY;
    default:
      return NOPARITY;
  }
}

}  // namespace

const std::span<const HostDevice> hostDevices = deviceTable;

HostInput openSerialPort(const char* path, const SerialSettings& settings) {
  if (!path) raiseError(ErrorNumber::deviceUnavailable);
  // Share mode 0, since a serial port cannot be opened shared.
  const HANDLE port = CreateFileW(widened(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    // Fetched before any other call can replace the last error.
    const int error = lastHostError();
    raiseError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? ErrorNumber::deviceUnavailable
                   : programErrorFor(error, HostRequest::open, true));
  }
  DCB line{};
  // GetCommState needs the length filled in. It then loads the port's present state, so fields not
  // set below keep their values.
  line.DCBlength = sizeof line;
  if (!GetCommState(port, &line)) {
    CloseHandle(port);
    raiseError(ErrorNumber::deviceUnavailable);  // not a serial port: the unit does not exist
  }
  // Raw input with the settings, without flow control: a byte is there when it arrives.
  line.BaudRate = static_cast<DWORD>(settings.speed);
  line.ByteSize = static_cast<BYTE>(settings.dataBits);
  line.Parity = parityCode(settings.parity);
  line.fParity = settings.parity != 'N';
  line.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  line.fBinary = TRUE;
  line.fOutxCtsFlow = line.fOutxDsrFlow = line.fDsrSensitivity = FALSE;
  line.fOutX = line.fInX = FALSE;
  line.fNull = FALSE;
  line.fAbortOnError = FALSE;
  // Zero in all fields turns the time-outs off.
  COMMTIMEOUTS waits{};  // a read waits for its byte
  if (!SetCommState(port, &line) || !SetCommTimeouts(port, &waits)) {
    CloseHandle(port);
    raiseError(ErrorNumber::deviceIoError);
  }
  HostInput input;
  // On success the descriptor owns the port, and closing it closes the handle too, so CloseHandle
  // is right only on failure. _O_BINARY keeps the C runtime from translating line ends or taking
  // 0x1A as the end.
  input.handle = _open_osfhandle(reinterpret_cast<intptr_t>(port), _O_RDONLY | _O_BINARY);
  if (input.handle < 0) {
    CloseHandle(port);
    raiseError(ErrorNumber::tooManyFiles);
  }
  return input;
}

}  // namespace paginum
