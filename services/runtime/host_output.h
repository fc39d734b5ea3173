#pragma once

#include <string_view>

namespace paginum {

// Writes every byte to the descriptor, going on after interruptions and short writes, and
// waiting when a non-blocking descriptor is full. False when the host refused a write (errno
// tells why; GetLastError() on Windows); async-signal-safe.
bool writeAll(int fd, std::string_view bytes);

// Whether the descriptor stands for no open file at all (a process started without it).
bool descriptorIsClosed(int fd);

// Opens the host's null device (nullDeviceName) on the closed descriptor fd; 0, else the errno
// of the refusal.
int holdOnNullDevice(int fd);
extern const char* const nullDeviceName;

// How a line of text written straight to a descriptor ends: a console without a terminal's
// output modes takes no bare line feed as a new line.
extern const char* const hostLineEnd;

}  // namespace paginum
