#pragma once

#include <string_view>

namespace paginum {

// Writes every byte to the descriptor, going on after interruptions and short writes, and
// waiting when a non-blocking descriptor is full. False when the host refused a write (errno
// tells why; GetLastError() on Windows); async-signal-safe.
bool writeAll(int fd, std::string_view bytes);

}  // namespace paginum
