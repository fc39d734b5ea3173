#include "services/runtime/terminal_end.h"

#include <atomic>

#include "services/runtime/escape_sequences.h"
#include "services/runtime/terminal.h"

namespace paginum {

namespace {

// Where an end by a signal or an event leaves the cursor: 2 x row, plus 1 when a line feed
// from that (bottom) row must make room first; 0 leaves the cursor where it is.
std::atomic<int> parkingPlace{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the handlers may only touch lock-free atomics");

}  // namespace

void parkCursorOnSignal(int row, bool lineFeedFirst) {
  parkingPlace = escape::packedParkingPlace(row, lineFeedFirst);
}

void forgetParking() {
  parkingPlace = 0;
}

void writeEndingBytes(void (*write)(std::string_view bytes)) {
  write(escape::emergencyRestore);
  // Margins are reset by then, so the whole screen moves with the line feed.
  char bytes[escape::parkingMoveRoom];
  const char* const end = escape::writeParkingMove(bytes, parkingPlace);
  if (end != bytes) write(std::string_view(bytes, static_cast<std::size_t>(end - bytes)));
}

}  // namespace paginum
