#include "services/files/devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"
#include "services/text/naming_rules.h"

namespace paginum {

namespace {

constexpr std::size_t deviceNameLength = 4;  // the colon follows

constexpr DeviceRow deviceTable[] = {
    {"KYBD", NamedDevice::keyboard, {}, nullptr},
    {"SCRN", NamedDevice::screen, ErrorNumber::badFileMode, nullptr},
    {"CONS", NamedDevice::consoleOutput, ErrorNumber::badFileMode, nullptr},
    {"COM1", NamedDevice::serialPort, {}, "/dev/ttyS0"},
    {"COM2", NamedDevice::serialPort, {}, "/dev/ttyS1"},
    {"LPT1", NamedDevice::printer, ErrorNumber::badFileMode, "/dev/lp0"},
    {"LPT2", NamedDevice::printer, ErrorNumber::badFileMode, "/dev/lp1"},
    {"LPT3", NamedDevice::printer, ErrorNumber::badFileMode, "/dev/lp2"},
    {"PIPE", NamedDevice::pipe, ErrorNumber::featureRemoved, nullptr},
    // Names of host devices alone, which no device with a colon goes by.
    {"NUL", {}, {}, "/dev/null"},
    {"CON", {}, {}, "/dev/tty"},
    {"AUX", {}, {}, "/dev/ttyS0"},
    {"COM3", {}, {}, "/dev/ttyS2"},
    {"COM4", {}, {}, "/dev/ttyS3"},
    {"PRN", {}, {}, "/dev/lp0"},
};

std::string_view trimBlanks(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return field;
}

bool wholeNumber(std::string_view field, int& value) {
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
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

// The fields of the options, in the order they are written.
enum class SerialField { speed, parity, dataBits, stopBits };

// Reads a field that is not empty into the settings; false when its text is not one it knows.
bool readField(SerialField field, std::string_view text, SerialSettings& settings) {
  switch (field) {
    case SerialField::speed:
      return wholeNumber(text, settings.speed) && speedCode(settings.speed) != B0;
    case SerialField::parity:
      settings.parity = upperCase(text[0]);
      return text.size() == 1 && std::string_view("NEOSM").find(settings.parity) != text.npos;
    case SerialField::dataBits:
      return wholeNumber(text, settings.dataBits) && settings.dataBits >= 5 &&
             settings.dataBits <= 8;
    case SerialField::stopBits:
      return wholeNumber(text, settings.stopBits) &&
             (settings.stopBits == 1 || settings.stopBits == 2);
  }
  return false;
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

std::optional<DeviceRow> findDeviceName(std::string_view upperCaseName) {
  for (const DeviceRow& row : deviceTable)
    if (row.name == upperCaseName) return row;
  return std::nullopt;
}

std::optional<DeviceRow> findNamedDevice(std::string_view name) {
  if (name.size() <= deviceNameLength || name[deviceNameLength] != ':') return std::nullopt;
  const std::optional<DeviceRow> row =
      findDeviceName(upperCase(std::string(name.substr(0, deviceNameLength))));
  if (!row || !row->device) return std::nullopt;
  return row;
}

SerialSettings parseSerialOptions(std::string_view options) {
  SerialSettings settings;
  SerialField field = SerialField::speed;
  for (;;) {
    const std::size_t comma = options.find(',');
    const std::string_view text = trimBlanks(options.substr(0, comma));
    if (!text.empty() && !readField(field, text, settings)) raiseError(ErrorNumber::badFileName);
    if (comma == std::string_view::npos) return settings;
    if (field == SerialField::stopBits) raiseError(ErrorNumber::badFileName);  // a fifth field
    field = static_cast<SerialField>(static_cast<int>(field) + 1);
    options.remove_prefix(comma + 1);
  }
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
  const SerialSettings settings = parseSerialOptions(name.substr(deviceNameLength + 1));
  return openSerialPort(row.hostPath, settings);
}

}  // namespace paginum
