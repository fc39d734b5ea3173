#include "services/files/unit_summary.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// The length of the run at bytes[0] in which CR and LF take turns: it follows the pattern of
// its first two bytes. A unit of empty lines is one such run from end to end: whole blocks are
// compared with the pattern by memcmp, which uses the processor's widest compares, and the
// block that differs is looked through in 8-byte groups.
std::uint32_t alternatingRun(const std::uint8_t* bytes, std::uint32_t length) {
  if (length == 0 || (bytes[0] != cr && bytes[0] != lf)) return 0;
  const std::uint8_t first = bytes[0];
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

// The first CR from `from` on that does not directly follow an LF; the byte before `from` is
// no LF that could make the CR at `from` a line byte.
std::uint32_t firstReturnNotAfterLf(const std::uint8_t* bytes, std::uint32_t from,
                                    std::uint32_t length) {
  while (from < length) {
    const void* found = std::memchr(bytes + from, cr, length - from);
    if (!found) break;
    const auto at = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - bytes);
    if (at == 0 || bytes[at - 1] != lf) return at;
    from = at + 1;
  }
  return noLineEnd;
}

// The state at `length` of a line that starts at `start` and has no line end before length - 1
// (every LF in it is one of its bytes, so a last CR is a line end unless an LF comes just before).
LineState lineTail(const std::uint8_t* bytes, std::uint32_t start, std::uint32_t length) {
  LineState state;
  if (start == length) return state;
  const std::uint8_t last = bytes[length - 1];
  if (last == cr && (length - 1 == start || bytes[length - 2] != lf)) {
    state.pendingCr = true;
    state.pendingEmpty = storedBytes(bytes + start, length - 1 - start) == 0;
    return state;
  }
  state.started = true;
  state.afterLf = last == lf;
  state.stored = static_cast<std::uint32_t>(storedBytes(bytes + start, length - start));
  return state;
}

// The run at the start, the first line end after it and the bytes stored before that, for the
// data bytes[0..length).
void summarizeStart(const std::uint8_t* bytes, std::uint32_t length, UnitSummary& summary) {
  summary.length = length;
  summary.firstByte = length ? bytes[0] : 0;
  summary.lastByte = length ? bytes[length - 1] : 0;
  summary.runLength = alternatingRun(bytes, length);
  summary.runReturns =
      summary.firstByte == cr ? (summary.runLength + 1) / 2 : summary.runLength / 2;
  summary.firstLineEnd = firstReturnNotAfterLf(bytes, summary.runLength, length);
  summary.localStart = 0;
  if (summary.firstLineEnd != noLineEnd && summary.firstLineEnd + 1 < length)
    summary.localStart = summary.firstLineEnd + 1 + (bytes[summary.firstLineEnd + 1] == lf);
}

std::uint32_t markerIn(const std::uint8_t* bytes, std::uint32_t from, std::uint32_t to) {
  const void* found = std::memchr(bytes + from, endMarkerByte, to - from);
  return found ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - bytes)
               : noLineEnd;
}

// Every count's first line comes through here: the bulk counts of a unit come after a line
// that ends before them.
void countLine(CountProgress& progress, bool empty) {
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

void summarizeUnit(const std::uint8_t* bytes, std::uint32_t readLength, std::uint64_t offset,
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
  summarizeStart(bytes, readLength, summary);
  // A 0x1A before the local part ends the data there; the scanner finds those after it. The
  // run at the start holds none, being CR and LF bytes only.
  const std::uint32_t startEnd = summary.localStart ? summary.localStart : readLength;
  if (const std::uint32_t marker = markerIn(bytes, summary.runLength, startEnd);
      marker != noLineEnd) {
    summary.end = UnitEnd::endMarker;
    summary.error = 0;
    summarizeStart(bytes, marker, summary);
  }
  const std::uint32_t length = summary.length;
  const std::uint32_t beforeEnd = summary.firstLineEnd == noLineEnd ? length : summary.firstLineEnd;
  summary.storedBefore = static_cast<std::uint32_t>(
      storedBytes(bytes + summary.runLength, beforeEnd - summary.runLength));
  if (summary.localStart == 0) return;

  const std::uint32_t local = summary.localStart;
  const ScanResult scan = summary.lineOrder ? scanLineWords(bytes + local, length - local,
                                                            noLineLimit, keepEmptyBits, &summary)
                                            : scanCompleteLines(bytes + local, length - local);
  summary.lines = scan.lines;
  summary.emptyLines = scan.emptyLines;
  summary.tailStart = local + static_cast<std::uint32_t>(scan.consumed);
  if (scan.stop == ScanStop::longLine) {
    summary.longLine = true;
    return;
  }
  if (scan.stop == ScanStop::endMarker) {
    summary.length = markerIn(bytes, summary.tailStart, length);
    summary.lastByte = summary.length ? bytes[summary.length - 1] : 0;
    summary.end = UnitEnd::endMarker;
    summary.error = 0;
  }
  summary.tail = lineTail(bytes, summary.tailStart, summary.length);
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
    countLine(progress, empty);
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
      countLine(progress, underWayEmpty);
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
