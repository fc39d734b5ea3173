#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "services/files/host_input.h"
#include "services/runtime/error_number.h"

namespace paginum {

// The old system's device names: the devices named with a colon ("KYBD:", "COM1:9600,N,8,1")
// and what opening one for input gives, and the names that lead to a host device as the last
// component of a file name ("NUL", "COM1.TXT").
enum class NamedDevice { keyboard, screen, consoleOutput, serialPort, printer, pipe };

struct DeviceRow {
  std::string_view name;                      // upper case
  std::optional<NamedDevice> device;          // none when the name is no device with a colon
  std::optional<ErrorNumber> openInputError;  // none when the device opens for input
};

// The row of a device name as the table spells it ("COM1", "NUL").
std::optional<DeviceRow> findDeviceName(std::string_view upperCaseName);

// The row that a name as typed names as a device with a colon: at least five characters, the
// fifth ":", the first four (a to z read as A to Z) one of those devices' names.
std::optional<DeviceRow> findNamedDevice(std::string_view name);

// Opens the device of the row for input, as the row says: the keyboard reads standard input,
// a serial port opens with the line settings written after the colon of the name; the other
// devices raise their error.
HostInput openNamedDevice(const DeviceRow& row, std::string_view name);

// Line settings of a serial port, written after the colon as
// "[speed][,[parity][,[data bits][,[stop bits]]]]"; an empty field keeps its default.
struct SerialSettings {
  int speed = 300;
  char parity = 'E';  // N none, E even, O odd, S space, M mark
  int dataBits = 7;   // 5 to 8
  int stopBits = 1;   // 1 or 2
};

// Raises 64 "Bad file name" for a field it does not know.
SerialSettings parseSerialOptions(std::string_view options);

// The host device that a device name of the table leads to (a serial port's too), or null.
const char* hostDevicePath(std::string_view upperCaseName);

// Standard input, read as the keyboard and left open at the close.
HostInput keyboardInput();

// The host's side of the device names: each host has its own.

// The host devices that the old device names lead to.
struct HostDevice {
  std::string_view name;
  const char* path;
};
extern const std::span<const HostDevice> hostDevices;

// Opens the serial port at a host device path (null: the host has no such port, 68) with the
// line settings. Raises what the open raises; a device that is no serial port is 68.
HostInput openSerialPort(const char* path, const SerialSettings& settings);

}  // namespace paginum
