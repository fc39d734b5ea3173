/*
 * Turns a name such as "COM1:9600,N,8,1" into an opened input, with what each device allows kept
 * in a constant table. A caller gets a row from findNamedDevice, then hands it with the same name
 * to openNamedDevice, which raises the row's error, gives standard input, or parses the text after
 * the colon and opens the port at the path the host's own list holds for the row's name.
 */
#include "services/files/devices.h"

#include <charconv>

#include "services/runtime/run_time_error.h"
#include "services/text/naming_rules.h"

namespace paginum {

namespace {

constexpr std::size_t deviceNameLength = 4;  // the colon follows

// findNamedDevice compares exactly four characters, so a row with a device needs a name of that
// length. A row with a device and no error must be one openNamedDevice can open: it takes whatever
// is not the keyboard for a serial port.
constexpr DeviceRow deviceTable[] = {
    {"KYBD", NamedDevice::keyboard, {}},
    {"SCRN", NamedDevice::screen, ErrorNumber::badFileMode},
    {"CONS", NamedDevice::consoleOutput, ErrorNumber::badFileMode},
    {"COM1", NamedDevice::serialPort, {}},
    {"COM2", NamedDevice::serialPort, {}},
    {"LPT1", NamedDevice::printer, ErrorNumber::badFileMode},
    {"LPT2", NamedDevice::printer, ErrorNumber::badFileMode},
    {"LPT3", NamedDevice::printer, ErrorNumber::badFileMode},
    {"PIPE", NamedDevice::pipe, ErrorNumber::featureRemoved},
    // Names of host devices alone, which no device with a colon goes by.
    {"NUL", {}, {}},
    {"CON", {}, {}},
    {"AUX", {}, {}},
    {"COM3", {}, {}},
    {"COM4", {}, {}},
    {"PRN", {}, {}},
};

// The speeds a serial port may be set to.
constexpr int serialSpeeds[] = {75,   110,  150,  300,   600,   1200,  1800,
                                2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Blanks alone come out empty, so "9600, ,8" keeps the default parity just as "9600,,8" does.
std::string_view trimBlanks(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return field;
}

// The whole field must be the number: for "96x" from_chars stores 96 and stops at the x, so the
// result is false though value has changed.
bool wholeNumber(std::string_view field, int& value) {
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

bool knownSpeed(int speed) {
  for (int known : serialSpeeds)
    if (known == speed) return true;
  return false;
}

// The fields of the options, in the order they are written.
enum class SerialField { speed, parity, dataBits, stopBits };

// Reads a field that is not empty into the settings; false when its text is not one it knows.
bool readField(SerialField field, std::string_view text, SerialSettings& settings) {
  switch (field) {
    case SerialField::speed:
      return wholeNumber(text, settings.speed) && knownSpeed(settings.speed);
    case SerialField::parity:
      // The text is not empty here, so it has a first character. "EVEN" stores E, then fails on
      // its length, and the caller raises.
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
  // "COM3:" finds a row, but one without a device, and so is refused here.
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
    // The comma alone is enough: "300,E,7,1," raises though nothing follows it. This also keeps
    // the step below within the enumeration.
    if (field == SerialField::stopBits) raiseError(ErrorNumber::badFileName);  // a fifth field
    field = static_cast<SerialField>(static_cast<int>(field) + 1);
    options.remove_prefix(comma + 1);
  }
}

const char* hostDevicePath(std::string_view upperCaseName) {
  for (const HostDevice& device : hostDevices)
    if (device.name == upperCaseName) return device.path;
  return nullptr;
}

HostInput keyboardInput() {
  constexpr int standardInput = 0;
  HostInput keyboard;
  keyboard.handle = standardInput;
  keyboard.calls = borrowedHandleCalls;
  return keyboard;
}

HostInput openNamedDevice(const DeviceRow& row, std::string_view name) {
  if (row.openInputError) raiseError(*row.openInputError);
  if (row.device == NamedDevice::keyboard) {
    return keyboardInput();
  }
  // The colon is at index 4, so the options start at 5; for "COM1:" they are empty and the port
  // gets 300,E,7,1.
  const SerialSettings settings = parseSerialOptions(name.substr(deviceNameLength + 1));
  return openSerialPort(hostDevicePath(row.name), settings);
}

}  // namespace paginum
