/*
 * Opens a POSIX serial line for raw reading and lists the paths that the device names lead to.
 * openSerialPort opens without blocking, copies the modes it finds, puts the new settings in force
 * through applySerialSettings, and only then makes the handle blocking. Once the port is open,
 * each failure releases it before raising.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "services/files/devices.h"
#include "services/files/devices_posix.h"
#include "services/files/host_input_posix.h"
#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"
#include "services/runtime/terminal_modes_posix.h"

// The host side of the device names: the devices they lead to, and opening a serial port.
namespace paginum {

namespace {

// AUX shares COM1's path and PRN shares LPT1's, so either name reaches the same device.
constexpr HostDevice deviceTable[] = {
    {"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"}, {"COM3", "/dev/ttyS2"}, {"COM4", "/dev/ttyS3"},
    {"AUX", "/dev/ttyS0"},  {"LPT1", "/dev/lp0"},   {"LPT2", "/dev/lp1"},   {"LPT3", "/dev/lp2"},
    {"PRN", "/dev/lp0"},    {"NUL", "/dev/null"},   {"CON", "/dev/tty"},
};

// Each speed that parseSerialOptions lets through has a case here. One added to its list alone
// would come out as B0, which in termios asks the line to hang up.
speed_t speedCode(int speed) {
  switch (speed) {
    case 75:
      return B75;
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

}  // namespace

const std::span<const HostDevice> hostDevices = deviceTable;

HostInput openSerialPort(const char* path, const SerialSettings& settings) {
  if (!path) raiseError(ErrorNumber::deviceUnavailable);
  HostInput port;
  // Without O_NONBLOCK the open would wait for the carrier.
  port.handle = openHostPath(path, O_NONBLOCK);
  if (port.handle < 0) {
    const int error = errno;
    raiseError(error == ENOENT ? ErrorNumber::deviceUnavailable
                               : programErrorFor(error, HostRequest::open, true));
  }
  termios modes{};
  if (tcgetattr(port.handle, &modes) != 0) {
    releaseHostInput(port);
    raiseError(ErrorNumber::deviceUnavailable);  // not a serial port: the unit does not exist
  }
#if !PAGINUM_HAVE_CMSPAR
  // Mark and space parity: a setting that this host cannot make.
  if (settings.parity == 'M' || settings.parity == 'S') {
    releaseHostInput(port);
    raiseError(ErrorNumber::deviceIoError);
  }
#endif
  const termios before = modes;
  applySerialSettings(modes, settings);
  if (tcsetattr(port.handle, TCSANOW, &modes) != 0) {
    releaseHostInput(port);
    raiseError(ErrorNumber::deviceIoError);
  }
  // The port goes back to what it was before these settings, not to them.
  keepModes(port.savedModes, before);
  // Recorded only after tcsetattr has succeeded, so that the failures above release a port with no
  // changed modes noted.
  port.modesChanged = true;
  // CLOCAL is now set, so the port can block without a carrier: a read waits for a byte instead of
  // failing with EAGAIN. The other flags are written back as they were read.
  const int flags = fcntl(port.handle, F_GETFL);
  if (flags < 0 || fcntl(port.handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    releaseHostInput(port);
    raiseError(ErrorNumber::deviceIoError);
  }
  return port;
}

void applySerialSettings(termios& modes, const SerialSettings& settings) {
#if PAGINUM_HAVE_CMSPAR
  constexpr tcflag_t stickParity = CMSPAR;
#else
  constexpr tcflag_t stickParity = 0;  // never asked for: openSerialPort refuses it
#endif
  makeRaw(modes);
  modes.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | stickParity | CSTOPB | CRTSCTS);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  // The sizes are values of one field, which is why CSIZE was cleared first. dataBits must be 5 to
  // 8: 7 takes index 2, CS7.
  modes.c_cflag |= sizes[settings.dataBits - 5] | CREAD | CLOCAL;
  switch (settings.parity) {
    case 'E':
      modes.c_cflag |= PARENB;
      break;
    case 'O':
      modes.c_cflag |= PARENB | PARODD;
      break;
    // With stick parity, PARODD makes the mark and its absence the space. With stickParity 0 these
    // two cases would come out as plain even and odd, hence the refusal.
    case 'S':
      modes.c_cflag |= PARENB | stickParity;
      break;
    case 'M':
      modes.c_cflag |= PARENB | stickParity | PARODD;
      break;
    default:
      break;
  }
  if (settings.parity != 'N') modes.c_iflag |= INPCK;
  if (settings.stopBits == 2) modes.c_cflag |= CSTOPB;
  cfsetispeed(&modes, speedCode(settings.speed));
  cfsetospeed(&modes, speedCode(settings.speed));
}

}  // namespace paginum
