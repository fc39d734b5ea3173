#include "services/files/unit_summary.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "services/files/line_bytes.h"
#include "services/files/line_scan.h"
#include "services/runtime/limits.h"

namespace paginum {

namespace {

constexpr std::uint8_t cr = carriageReturn, lf = lineFeed;

// CR LF pairs, and one CR more so that the LF-first pattern starts at its second byte.
constexpr std::uint32_t patternBlock = 1024;
constexpr auto alternatingPattern = [] {
  std::array<std::uint8_t, patternBlock + 1> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 2 == 0 ? cr : lf;
  return bytes;
}();

// The length of the run at bytes[0] in which CR and LF take turns, following the pattern that
// `first`, as bytes[0] was read, starts. A unit of empty lines is one such run from end to end:
// whole blocks are compared with the pattern by memcmp, which uses the processor's widest
// compares, and from the block that differs on the bytes are looked through in 8-byte groups.
// Each byte's place in the run is decided by one reading of it, the last.
std::uint32_t alternatingRun(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t first) {
  if (first != cr && first != lf) return 0;
  const std::uint8_t second = first == cr ? lf : cr;
  const std::uint8_t* pattern = alternatingPattern.data() + (first == lf);
  std::uint32_t at = 0;
  // A block is of even length: the pattern after it starts with `first` again.
  while (length - at >= patternBlock && std::memcmp(bytes + at, pattern, patternBlock) == 0)
    at += patternBlock;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t group = 0x0001000100010001ull * (first | second << 8);
    for (; length - at >= 8; at += 8) {
      std::uint64_t bytesThere;
      std::memcpy(&bytesThere, bytes + at, sizeof bytesThere);
      if (const std::uint64_t differ = bytesThere ^ group; differ != 0)
        return at + static_cast<std::uint32_t>(std::countr_zero(differ) / 8);
    }
  }
  for (; at < length; ++at)
    if (bytes[at] != (at % 2 == 0 ? first : second)) break;
  return at;
}

// The bytes of a unit may change while they are read: those of a shared mapping of a file that
// another process rewrites in place do. So everything learnt of a byte comes from one reading
// of it. The run at the start is read where it lies, as is the bulk the scanner counts; the
// first line after the run, and the line under way at the end, are looked through a stretch at
// a time: a stretch that one pass finds plain (no CR, LF or 0x1A) counts its NULs from that
// pass alone, and any other is copied into memory of this thread's own and looked at there as
// often as need be. A look whose bytes are not as the scanner or the run read them says that
// the readings differed.
constexpr std::uint32_t firstStretch = 256;  // most first lines end within it
constexpr std::uint32_t stretchSize = 4096;

// Whether bytes[0..size) hold no CR, LF or 0x1A, and their NULs, written so that the compiler
// takes whole blocks with vector compares. Each block's count comes from one pass over it: a
// first that finds it all NUL, as a sparse file's units are (one line that never ends), or else
// a second that tells its NULs from its line bytes.
bool plainStretch(const std::uint8_t* bytes, std::size_t size, std::size_t& nuls) {
  std::uint8_t lineBytes = 0;
  std::size_t counted = 0;
  std::size_t at = 0;
  for (; size - at >= 64; at += 64) {
    std::uint8_t any = 0;
    for (int i = 0; i < 64; ++i) any |= bytes[at + i];
    if (any == 0) {
      counted += 64;
      continue;
    }
    unsigned block = 0;
    for (int i = 0; i < 64; ++i) {
      const std::uint8_t byte = bytes[at + i];
      block += byte == 0;
      lineBytes |= (byte == cr) | (byte == lf) | (byte == endMarkerByte);
    }
    counted += block;
  }
  for (; at < size; ++at) {
    const std::uint8_t byte = bytes[at];
    counted += byte == 0;
    lineBytes |= (byte == cr) | (byte == lf) | (byte == endMarkerByte);
  }
  nuls = counted;
  return lineBytes == 0;
}

// What one reading of a line's bytes tells: where the line ends (the first CR that does not
// directly follow an LF) or the data do (the first 0x1A), whichever comes first, and the bytes
// the line stores before that; or that it stores more than the line read lets it before
// either, where nothing after them matters.
struct LineLook {
  enum Stop : std::uint8_t { rangeEnd, lineEnd, endMarker, tooLong } stop = rangeEnd;
  std::uint32_t at = 0;  // of the CR or the 0x1A; the range's end
  std::uint32_t stored = 0;
  // The first byte looked at, and the one before `at` (the one before the look when none is),
  // or in a plain stretch a NUL in their place: what matters of them is whether each is a CR or
  // an LF.
  std::uint8_t first = 0;
  std::uint8_t last = 0;
};

// Looks through bytes[from..to); `before` is the byte before `from` (an LF makes a CR there a
// byte of the line), if any.
LineLook lookAtLine(const std::uint8_t* bytes, std::uint32_t from, std::uint32_t to,
                    std::uint8_t before) {
  LineLook look;
  look.last = before;
  look.at = to;
  std::uint8_t copy[stretchSize];
  for (std::uint32_t offset = from, wanted = firstStretch; offset < to;
       offset += wanted, wanted = stretchSize) {
    const std::uint32_t size = std::min(wanted, to - offset);
    std::size_t nuls = 0;
    if (plainStretch(bytes + offset, size, nuls)) {
      look.stored += static_cast<std::uint32_t>(size - nuls);
      look.last = 0;
      if (offset == from) look.first = 0;
    } else {
      std::memcpy(copy, bytes + offset, size);
      if (offset == from) look.first = copy[0];
      const void* marker = std::memchr(copy, endMarkerByte, size);
      const std::uint32_t markerAt =
          marker ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(marker) - copy)
                 : size;
      std::uint32_t stop = markerAt;
      for (std::uint32_t search = 0; search < markerAt;) {
        const void* found = std::memchr(copy + search, cr, markerAt - search);
        if (!found) break;
        const auto at = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - copy);
        if ((at == 0 ? look.last : copy[at - 1]) != lf) {
          stop = at;
          break;
        }
        search = at + 1;
      }
      look.stored += static_cast<std::uint32_t>(storedBytes(copy, stop));
      if (stop > 0) look.last = copy[stop - 1];
      if (stop < size) {
        look.stop = stop == markerAt ? LineLook::endMarker : LineLook::lineEnd;
        look.at = offset + stop;
        return look;
      }
    }
    if (look.stored > longestLine) {
      look.stop = LineLook::tooLong;
      look.at = offset + size;
      return look;
    }
  }
  return look;
}

// The state at `end` of the line from tailStart, as one look at its bytes tells, where the
// scanner found no line end before end - 1 and a 0x1A only where it says; none when the look
// finds the bytes otherwise, or the line longer than the scanner would have let it be.
std::optional<LineState> lineTail(const std::uint8_t* bytes, std::uint32_t tailStart,
                                  std::uint32_t length, bool markerMet, std::uint32_t& end) {
  const LineLook look = lookAtLine(bytes, tailStart, length, 0);  // no LF before a line start
  // The scanner, which read the same bytes, lets no line grow too long.
  if (look.stored > longestLine) return std::nullopt;
  LineState state;
  switch (look.stop) {
    case LineLook::lineEnd:
      // Only a CR that is the last byte may wait, for the byte after it.
      if (markerMet || look.at != length - 1) return std::nullopt;
      state.pendingCr = true;
      state.pendingEmpty = look.stored == 0;
      end = length;
      return state;
    case LineLook::endMarker:
      if (!markerMet) return std::nullopt;
      end = look.at;
      break;
    case LineLook::rangeEnd:
      if (markerMet) return std::nullopt;
      end = length;
      break;
    case LineLook::tooLong:
      return std::nullopt;
  }
  if (end > tailStart) {
    state.started = true;
    state.afterLf = look.last == lf;
    state.stored = look.stored;
  }
  return state;
}

// Every count's first line comes through here: the bulk counts of a unit come after a line
// that ends before them. The counts here are whole and unbounded; the counters' own arithmetic
// and limit (services/runtime/numbers.h) apply where they are added to the tally.
void takeLine(CountProgress& progress, bool empty) {
  if (!progress.firstLineTaken) {
    progress.firstLineTaken = true;
    progress.firstLineEmpty = empty;
  }
  ++progress.lines;
  progress.emptyLines += empty;
}

// Adds bytes that the line under way stores; false when it grows too long for the line read.
bool storeInLine(CountProgress& progress, std::uint64_t count) {
  LineState& state = progress.state;
  if (state.stored + count > longestLine) {
    progress.end = CountEnd::longLine;
    return false;
  }
  state.stored += static_cast<std::uint32_t>(count);
  return true;
}

// The emptiness of each line of a word, in line order, after those of the words before.
void keepEmptyBits(void* context, std::size_t, std::uint64_t lineEnds,
                   std::uint64_t emptyLineEnds) {
  UnitSummary& summary = *static_cast<UnitSummary*>(context);
  std::vector<std::uint64_t>& bits = summary.emptyBits;
  std::uint64_t line = summary.lines;  // lines kept so far, counted here as they come
  for (; lineEnds; lineEnds &= lineEnds - 1, ++line) {
    if (line % 64 == 0) bits.push_back(0);  // within the capacity made for the unit
    if (emptyLineEnds & lineEnds & (~lineEnds + 1)) bits.back() |= std::uint64_t{1} << (line % 64);
  }
  summary.lines = line;
}

// Hands a sink `count` lines, the first empty as `firstEmpty` says and the rest empty.
void sinkRun(LineSink sink, void* context, std::uint64_t count, bool firstEmpty) {
  if (!sink || count == 0) return;
  constexpr std::uint64_t allEmpty = ~std::uint64_t{0};
  std::uint64_t first = allEmpty;
  if (!firstEmpty) first &= ~std::uint64_t{1};
  const unsigned head = static_cast<unsigned>(std::min<std::uint64_t>(count, 64));
  sink(context, first, head);
  for (count -= head; count > 0;) {
    const unsigned part = static_cast<unsigned>(std::min<std::uint64_t>(count, 64));
    sink(context, allEmpty, part);
    count -= part;
  }
}

// Hands a sink the local lines of a unit, from its bits.
void sinkLocalLines(LineSink sink, void* context, const UnitSummary& unit) {
  if (!sink) return;
  for (std::uint64_t done = 0; done < unit.lines; done += 64) {
    const unsigned part = static_cast<unsigned>(std::min<std::uint64_t>(unit.lines - done, 64));
    sink(context, unit.emptyBits[done / 64], part);
  }
}

}  // namespace

std::size_t storedBytes(const std::uint8_t* bytes, std::size_t size) {
  // Written so that the compiler counts whole blocks with vector compares.
  std::size_t nuls = 0;
  std::size_t at = 0;
  for (; size - at >= 64; at += 64) {
    unsigned block = 0;
    for (int i = 0; i < 64; ++i) block += bytes[at + i] == 0;
    nuls += block;
  }
  for (; at < size; ++at) nuls += bytes[at] == 0;
  return size - nuls;
}

std::size_t leadingNuls(const std::uint8_t* bytes, std::size_t size) {
  std::size_t at = 0;
  // Whole blocks are tested with vector compares; the first block that is not all NUL is
  // looked through byte by byte.
  for (; size - at >= 64; at += 64) {
    std::uint8_t any = 0;
    for (int i = 0; i < 64; ++i) any |= bytes[at + i];
    if (any) break;
  }
  while (at < size && bytes[at] == 0) ++at;
  return at;
}

void keepLineOrder(UnitSummary& summary, std::size_t unitSize) {
  summary.lineOrder = true;
  summary.emptyBits.reserve(unitSize / 64 + 1);
}

bool summarizeUnit(const std::uint8_t* bytes, std::uint32_t readLength, std::uint64_t offset,
                   UnitEnd end, int error, UnitSummary& summary) {
  std::vector<std::uint64_t> emptyBits = std::move(summary.emptyBits);
  emptyBits.clear();
  const bool lineOrder = summary.lineOrder;
  summary = UnitSummary{};
  summary.lineOrder = lineOrder;
  summary.emptyBits = std::move(emptyBits);
  summary.offset = offset;
  summary.end = end;
  summary.error = error;
  summary.length = readLength;
  if (readLength == 0) return true;

  // The run at the start, then the first line after it, up to its line end or a 0x1A. The
  // run holds no 0x1A, being CR and LF bytes only.
  const std::uint8_t first = bytes[0];
  const std::uint8_t second = first == cr ? lf : cr;
  const std::uint32_t run = alternatingRun(bytes, readLength, first);
  // The run read byte 0 again where `first` is a CR or an LF, and the look reads the byte the
  // run stopped at: each must find its byte as the other did.
  if (run == 0 && (first == cr || first == lf)) return false;
  const std::uint8_t runLast = run == 0 ? 0 : run % 2 == 1 ? first : second;
  const LineLook look = lookAtLine(bytes, run, readLength, runLast);
  if (run < readLength && (run == 0 ? look.first == cr || look.first == lf
                                    : look.first == (run % 2 == 0 ? first : second)))
    return false;
  summary.firstByte = run > 0 ? first : look.first;
  summary.runLength = run;
  summary.runReturns = first == cr ? (run + 1) / 2 : run / 2;
  summary.lastByte = look.last;
  summary.storedBefore = look.stored;
  if (look.stop == LineLook::endMarker) {
    summary.length = look.at;
    summary.end = UnitEnd::endMarker;
    summary.error = 0;
  }
  // A line too long before its end ends the count here, whatever the rest of the unit holds.
  if (look.stop != LineLook::lineEnd) return true;
  summary.firstLineEnd = look.at;
  if (look.at + 1 == readLength) {
    summary.lastByte = cr;  // the line end waits for the next unit's first byte
    return true;
  }

  // The unit's own lines, from the line end's LF test on: the scanner reads that byte.
  const std::uint32_t local = look.at + 1;
  summary.localStart = local;
  summary.lastByte = 0;  // not needed: the tail says how the data end
  const ScanResult scan =
      summary.lineOrder
          ? scanLineWords(bytes + local, readLength - local, keepEmptyBits, &summary, true)
          : scanCompleteLines(bytes + local, readLength - local, true);
  summary.lines = scan.lines;
  summary.emptyLines = scan.emptyLines;
  summary.tailStart = local + static_cast<std::uint32_t>(scan.consumed);
  if (scan.stop == ScanStop::longLine) {
    // Its stored bytes were counted by reading them again.
    summary.longLine = true;
    return false;
  }
  const bool markerMet = scan.stop == ScanStop::endMarker;
  std::uint32_t dataEnd = readLength;
  const std::optional<LineState> tail =
      lineTail(bytes, summary.tailStart, readLength, markerMet, dataEnd);
  if (!tail) return false;
  summary.tail = *tail;
  summary.length = dataEnd;
  if (markerMet) {
    summary.end = UnitEnd::endMarker;
    summary.error = 0;
  }
  return true;
}

namespace {

// One unit taken into the counts, in the steps of docs/line-rules.md ("A unit at a time"): the
// run at its start, the line under way up to the first line end after it, the unit's own lines,
// and the end of its data. A step that meets a line too long for the line read ends the count
// there and returns false.
struct UnitTake {
  CountProgress& progress;
  const UnitSummary& unit;
  LineSink sink;
  void* context;

  LineState& state() { return progress.state; }

  void countOne(bool empty) {
    takeLine(progress, empty);
    sinkRun(sink, context, 1, empty);
  }

  // The line end that waited for this unit's first byte: an LF there goes with it.
  void pendingLineEnd() {
    countOne(state().pendingEmpty);
    state() = LineState{};
    progress.lineStart = unit.offset + (unit.firstByte == lf);
  }

  // A run whose every CR ends a line, every LF taken with the CR before it; the first CR ends
  // the line under way, empty as underWayEmpty says. A CR that is the unit's last byte waits for
  // the next unit's first byte.
  void runOfLineEnds(bool underWayEmpty) {
    const std::uint64_t base = unit.offset;
    const std::uint32_t run = unit.runLength;
    const bool lastPending = run == unit.length && unit.lastByte == cr;
    const std::uint32_t counted = unit.runReturns - lastPending;
    if (counted > 0) {
      takeLine(progress, underWayEmpty);
      progress.emptyLines += counted - 1;
      progress.lines += counted - 1;
      progress.lineStart = base + run;
      sinkRun(sink, context, counted, underWayEmpty);
    }
    state() = LineState{};
    if (lastPending) {
      state().pendingCr = true;
      state().pendingEmpty = counted > 0 || underWayEmpty;
      if (counted > 0) progress.lineStart = base + run - 1;
    }
  }

  // Step 1: the run of alternating CR and LF bytes at the start. Either every CR of it ends a
  // line and every LF is taken with the CR before it, or all of it is bytes of the line under
  // way: the state it is entered in decides.
  bool startRun() {
    const std::uint32_t run = unit.runLength;
    if (state().pendingCr) {
      pendingLineEnd();
      if (run > 0) runOfLineEnds(true);
      return true;
    }
    if (run == 0) return true;
    if (unit.firstByte == cr && !state().afterLf) {
      runOfLineEnds(state().stored == 0);
      return true;
    }
    // An LF starts the run, or the line under way ends in one: the run's CRs follow LFs.
    state().started = true;
    state().afterLf = unit.lastByte == lf;  // what follows the run in the unit says anew
    return storeInLine(progress, run);
  }

  // Step 3: the lines the unit counted on its own, and the line under way at its end.
  bool localLines() {
    progress.lines += unit.lines;
    progress.emptyLines += unit.emptyLines;
    sinkLocalLines(sink, context, unit);
    progress.lineStart = unit.offset + unit.tailStart;
    if (unit.longLine) {
      progress.end = CountEnd::longLine;
      return false;
    }
    state() = unit.tail;
    return true;
  }

  // Step 2: the bytes after the run up to the first line end are the line under way's; the CR
  // there ends it, whatever came before.
  bool lineUnderWay() {
    if (!storeInLine(progress, unit.storedBefore)) return false;
    if (unit.firstLineEnd == noLineEnd) {
      state().started = true;
      state().afterLf = unit.lastByte == lf;
      return true;
    }
    const bool empty = state().stored == 0;
    state() = LineState{};
    if (unit.localStart == 0) {
      state().pendingCr = true;  // the CR is the last data byte
      state().pendingEmpty = empty;
      return true;
    }
    countOne(empty);
    return localLines();
  }

  // Step 4: how the unit's data end.
  void dataEnd() {
    progress.position = unit.offset + unit.length;
    switch (unit.end) {
      case UnitEnd::full:
        return;
      case UnitEnd::endOfData:
      case UnitEnd::endMarker:
        // The end of the data ends the line under way, and the pending line's LF test finds no
        // LF.
        if (state().pendingCr || state().started) {
          countOne(state().pendingCr ? state().pendingEmpty : state().stored == 0);
          progress.lineStart = progress.position;
        }
        progress.end = unit.end == UnitEnd::endMarker ? CountEnd::endMarker : CountEnd::endOfData;
        state() = LineState{};
        return;
      case UnitEnd::readError:
        progress.end = CountEnd::readError;
        progress.error = unit.error;
        progress.errorAtLineStart = !state().pendingCr && !state().started;
        return;
    }
  }
};

}  // namespace

void takeUnit(CountProgress& progress, const UnitSummary& unit, LineSink sink, void* context) {
  UnitTake take{progress, unit, sink, context};
  if (unit.length > 0) {
    if (!take.startRun()) return;
    if (unit.runLength < unit.length && !take.lineUnderWay()) return;
  }
  take.dataEnd();
}

}  // namespace paginum
