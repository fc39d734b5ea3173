#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// The line rules over a file read in units: what each unit's bytes do to the counts is worked
// out on its own, whatever the bytes before it were, and the units are then taken in file order
// from the true state, so that the counts are those of the line-by-line read at every unit end.
// docs/line-rules.md sets out the rules, the states, and the steps of taking a unit.

namespace paginum {

// Where the line read stands between two bytes of a file.
struct LineState {
  bool started = false;       // the line under way has taken a byte, if only a NUL
  bool afterLf = false;       // its last byte is an LF: a CR next is one of its bytes
  std::uint32_t stored = 0;   // the bytes it stores so far
  bool pendingCr = false;     // a CR has ended a line, and the next byte says if an LF goes with it
  bool pendingEmpty = false;  // that line stores nothing
};

// How the data of a unit end.
enum class UnitEnd : std::uint8_t {
  full,       // every byte asked for came: the file goes on in the next unit
  endOfData,  // the host had no more (a read of 0 bytes), however large the file said it was
  endMarker,  // a 0x1A: the data end there
  readError,  // the host refused the read of the next byte
};

inline constexpr std::uint32_t noLineEnd = std::numeric_limits<std::uint32_t>::max();

// What one unit's bytes do to the counts, for any state they are entered in. Only the start of
// a unit depends on that state: within a run of alternating CR and LF bytes the first byte
// decides the meaning of all, and after that first run the first CR that does not directly
// follow an LF ends a line whatever came before. From the line start after it the unit is
// counted on its own, with the bulk scanner.
struct UnitSummary {
  std::uint64_t offset = 0;  // of the unit's first byte in the file
  std::uint32_t length = 0;  // data bytes: up to a 0x1A or to where the reads stopped
  UnitEnd end = UnitEnd::full;
  int error = 0;  // the host's code (lastHostError), for readError
  std::uint8_t firstByte = 0;
  std::uint8_t lastByte = 0;     // where no line starts after firstLineEnd within the data; else 0
  std::uint32_t runLength = 0;   // the alternating CR and LF bytes at the start
  std::uint32_t runReturns = 0;  // the CRs among them
  // After the run: the first CR that ends a line in any case, and the bytes stored before it
  // (before length when there is none).
  std::uint32_t firstLineEnd = noLineEnd;
  std::uint32_t storedBefore = 0;
  // Counted on their own, when the line start after firstLineEnd lies within the data: the
  // lines from localStart to tailStart, and the state at length of the line from tailStart.
  std::uint32_t localStart = 0;
  std::uint64_t lines = 0;
  std::uint64_t emptyLines = 0;
  std::uint32_t tailStart = 0;
  bool longLine = false;  // the line from tailStart stores more than 32,766 bytes
  LineState tail;
  // When the lines are wanted in order: bit k set when local line k is empty. Its capacity is
  // made once, for the longest unit (every byte a line end), and never grows.
  bool lineOrder = false;
  std::vector<std::uint64_t> emptyBits;
};

// Makes a summary that keeps the order of the lines of units up to unitSize bytes.
void keepLineOrder(UnitSummary& summary, std::size_t unitSize);

// Works out the summary of the bytes[0..readLength) read at offset, whose reads ended as `end`
// says (full, endOfData or readError with the host's code). The bytes are not kept. Returns
// whether everything the summary says of a byte comes from one reading of it: not where some
// bytes read twice differed, as those of a shared mapping of a file rewritten in place meanwhile
// may, nor where a line too long was measured by reading its bytes again. Bytes that hold still
// give the same summary however often they are read; bytes that may change are then to be
// summarized from one copy of them, so that the count never takes a line end or a line's length
// from bytes read apart.
bool summarizeUnit(const std::uint8_t* bytes, std::uint32_t readLength, std::uint64_t offset,
                   UnitEnd end, int error, UnitSummary& summary);

// Why a count in file order ended.
enum class CountEnd : std::uint8_t {
  none,       // not yet: the next unit is wanted
  endOfData,  // the host had no more data
  endMarker,  // a 0x1A ended the data
  longLine,   // the line from lineStart stores more than 32,766 bytes: the line read raises 5
  readError,  // the host refused a read: the line read or the end test raises its error
};

// The counts of a file taken unit by unit in file order, as far as the units reach.
struct CountProgress {
  std::uint64_t lines = 0;
  std::uint64_t emptyLines = 0;
  std::uint64_t lineStart = 0;  // the offset after the last line counted
  std::uint64_t position = 0;   // the offset of the next unit
  LineState state;              // at position
  CountEnd end = CountEnd::none;
  int error = 0;  // the host's code (lastHostError), for readError
  // The read error comes before any byte of a next line: the end test meets it, not the read.
  bool errorAtLineStart = false;
  // Whether the first line this count took was empty, once it has taken one.
  bool firstLineTaken = false;
  bool firstLineEmpty = false;
};

// Receives lines in file order: `count` of them (1 to 64), line k empty when bit k of
// emptyLines is set.
using LineSink = void (*)(void* context, std::uint64_t emptyLines, unsigned count);

// Takes the unit at progress.position into the counts; with a sink, whose summary kept the line
// order, hands it every line taken, in order.
void takeUnit(CountProgress& progress, const UnitSummary& unit, LineSink sink = nullptr,
              void* context = nullptr);

// The bytes of bytes[0..size) that are not NUL: those that a line stores.
std::size_t storedBytes(const std::uint8_t* bytes, std::size_t size);

// The NUL bytes that bytes[0..size) starts with.
std::size_t leadingNuls(const std::uint8_t* bytes, std::size_t size);

}  // namespace paginum
