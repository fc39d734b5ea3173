#include "services/files/devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "services/files/host_errors.h"
#include "services/files/naming_rules.h"
#include "services/runtime/run_time_error.h"

namespace paginum {

namespace {

constexpr DeviceRow deviceTable[] = {
    {"KYBD", NamedDevice::keyboard, {}},
    {"SCRN", NamedDevice::screen, ErrorNumber::badFileMode},
    {"CONS", NamedDevice::consoleOutput, ErrorNumber::badFileMode},
    {"COM1", NamedDevice::serial1, {}},
    {"COM2", NamedDevice::serial2, {}},
    {"LPT1", NamedDevice::printer, ErrorNumber::badFileMode},
    {"LPT2", NamedDevice::printer, ErrorNumber::badFileMode},
    {"LPT3", NamedDevice::printer, ErrorNumber::badFileMode},
    {"PIPE", NamedDevice::pipe, ErrorNumber::featureRemoved},
};

std::string_view trimBlanks(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return field;
}

int wholeNumber(std::string_view field) {
  int value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size())
    raiseError(ErrorNumber::badFileName);
  return value;
}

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

HostInput openSerialPort(const char* path, const SerialSettings& settings) {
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
  const termios before = modes;
  applySerialSettings(modes, settings);
  if (tcsetattr(port.handle, TCSANOW, &modes) != 0) {
    releaseHostInput(port);
    raiseError(ErrorNumber::deviceIoError);
  }
  // The port goes back to what it was before these settings, not to them.
  port.savedModes = before;
  port.modesChanged = true;
  const int flags = fcntl(port.handle, F_GETFL);
  if (flags < 0 || fcntl(port.handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    releaseHostInput(port);
    raiseError(ErrorNumber::deviceIoError);
  }
  return port;
}

}  // namespace

std::optional<DeviceRow> findNamedDevice(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return std::nullopt;
  const std::string upper = upperCase(std::string(name.substr(0, 4)));
  for (const DeviceRow& row : deviceTable)
    if (row.name == upper) return row;
  return std::nullopt;
}

SerialSettings parseSerialOptions(std::string_view options) {
  SerialSettings settings;
  int field = 0;
  for (;;) {
    const std::size_t comma = options.find(',');
    std::string_view text = trimBlanks(options.substr(0, comma));
    if (!text.empty()) {
      switch (field) {
        case 0:
          settings.speed = wholeNumber(text);
          if (speedCode(settings.speed) == B0) raiseError(ErrorNumber::badFileName);
          break;
        case 1:
          if (text.size() != 1) raiseError(ErrorNumber::badFileName);
          settings.parity = upperCase(text[0]);
          if (std::string_view("NEOSM").find(settings.parity) == std::string_view::npos)
            raiseError(ErrorNumber::badFileName);
          break;
        case 2:
          settings.dataBits = wholeNumber(text);
          if (settings.dataBits < 5 || settings.dataBits > 8) raiseError(ErrorNumber::badFileName);
          break;
        case 3:
          settings.stopBits = wholeNumber(text);
          if (settings.stopBits != 1 && settings.stopBits != 2)
            raiseError(ErrorNumber::badFileName);
          break;
        default:
          raiseError(ErrorNumber::badFileName);
      }
    }
    if (comma == std::string_view::npos) break;
    if (++field > 3) raiseError(ErrorNumber::badFileName);
    options.remove_prefix(comma + 1);
  }
  return settings;
}

void applySerialSettings(termios& modes, const SerialSettings& settings) {
  makeRaw(modes);
  modes.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  modes.c_cflag |= sizes[settings.dataBits - 5] | CREAD | CLOCAL;
  switch (settings.parity) {
    case 'E':
      modes.c_cflag |= PARENB;
      break;
    case 'O':
      modes.c_cflag |= PARENB | PARODD;
      break;
    case 'S':
      modes.c_cflag |= PARENB | CMSPAR;
      break;
    case 'M':
      modes.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    default:
      break;
  }
  if (settings.parity != 'N') modes.c_iflag |= INPCK;
  if (settings.stopBits == 2) modes.c_cflag |= CSTOPB;
  cfsetispeed(&modes, speedCode(settings.speed));
  cfsetospeed(&modes, speedCode(settings.speed));
}

HostInput openNamedDevice(const DeviceRow& row, std::string_view name) {
  if (row.openInputError) raiseError(*row.openInputError);
  if (row.device == NamedDevice::keyboard) {
    HostInput keyboard;
    keyboard.handle = STDIN_FILENO;
    keyboard.calls = borrowedHandleCalls;
    return keyboard;
  }
  const SerialSettings settings = parseSerialOptions(name.substr(5));
  return openSerialPort(row.device == NamedDevice::serial1 ? "/dev/ttyS0" : "/dev/ttyS1", settings);
}

}  // namespace paginum
