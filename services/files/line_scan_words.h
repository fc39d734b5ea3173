#pragma once

// The word logic that every scanning kernel shares; each kernel's file supplies the sorting of
// bytes into masks for its processor. Everything here has internal linkage on purpose: each
// kernel's file compiles its own copy with its own processor features, and the linker must not
// take a copy built for one kernel's instructions for another kernel.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "services/files/line_bytes.h"
#include "services/files/line_scan.h"
#include "services/runtime/limits.h"

// How the line rules become bit operations on 64-byte words. Within a run of alternating CR
// and LF bytes the first byte decides everything: a run that starts with CR makes each of its
// CRs a line end and each of its LFs the LF taken with that end; a run that starts with LF
// makes all of them line bytes (every CR there directly follows an LF of the same line). A
// run is found by adding a seed just after its first byte to the mask of "differs from the
// byte before" positions, so the carry runs to the end of the run. The same trick, over the
// NUL mask from each line start, tells which line ends have stored nothing.
// docs/line-rules.md sets out the rules, with a worked byte string for each, and works one
// word through these masks.

namespace paginum {

// Plain CR LF text is almost all "simple" blocks: no NUL, no 0x1A, and every LF directly after
// a CR. Entered outside an LF run, such a block makes every CR a line end and every LF the LF
// taken with it, so its lines are its CRs, and a line is empty where the CR's previous byte
// ended a line: counts that vector compares give without any per-word bookkeeping. A block of
// 2 KiB counts a GiB in 31 ms, one of 512 bytes in 34 (its per-block steps showed).
constexpr std::size_t simpleBlockBytes = 2048;

struct SimpleBlock {
  std::uint64_t lines;
  std::uint64_t emptyLines;
  // As the count read it: the block's bytes may change under the scan (a file rewritten in place
  // under its mapping), and the byte the word logic goes on from must be the one counted.
  std::uint8_t lastByte;
};

namespace {

// Words sorted into masks per kernel call: a simple block's worth, so that the blocks after a
// stretch of word logic start where they would have without it.
constexpr std::size_t blockWords = simpleBlockBytes / 64;
constexpr std::uint8_t cr = carriageReturn, lf = lineFeed, nul = 0x00, endMarker = endMarkerByte;

// Byte masks of one block of words: bit i of word w is byte 64 * w + i.
struct BlockMasks {
  std::uint64_t cr[blockWords];
  std::uint64_t lf[blockWords];
  std::uint64_t nul[blockWords];
  std::uint64_t marker[blockWords];
};

using SortBytes = bool (*)(const std::uint8_t* bytes, std::size_t words, BlockMasks& masks);

// The offset of the last CR or LF of a simple block, which had one and no NUL when it was
// counted. The bytes of a mapped file may change under the scan: those of a file cut short
// meanwhile read as zeros from some byte to the end of the mapping. A block that has changed so
// gives its last byte, so that the search stays in the block and none of its lines, counted
// already, is taken again.
[[gnu::noinline]] inline std::size_t lastLineEndIn(const std::uint8_t* block) {
  for (std::size_t end = simpleBlockBytes - 1;; --end) {
    if (block[end] == cr || block[end] == lf) return end;
    if (block[end] == nul || end == 0) return simpleBlockBytes - 1;
  }
}

inline std::uint64_t bitsBelow(unsigned count) {
  const std::uint64_t low = (std::uint64_t{1} << (count & 63)) - 1;
  return count >= 64 ? ~std::uint64_t{0} : low;
}

// A line that has had no line end for this many bytes may be near the longest: from there on
// its stored bytes are counted exactly. Below it, no line can be too long.
constexpr std::size_t longWatch = longestLine - 64;

// What one scan carries from word to word.
struct WordScan {
  const std::uint8_t* data;
  LineWordSink sink;
  void* context;
  std::uint64_t crBefore = 0;    // bit 0: the byte before the word is a CR
  std::uint64_t lfBefore = 0;    // bit 0: the byte before the word is an LF
  std::uint64_t lfRunCarry = 0;  // bit 0: a run that started with LF goes on into the word
  std::uint64_t emptyCarry = 1;  // bit 0: the line under way has stored nothing yet
  // The last word that ended a line (or took its LF), and those ends; none: the range start.
  std::size_t lastEndBase = 0;
  std::uint64_t lastLineEnds = 0;
  // The last line end is the last CR or LF of the simple block at lastEndBase, looked up only
  // when needed: an unpredictable search per block costs more than counting it.
  bool lastEndInBlock = false;
  bool watching = false;            // the line under way is long enough to count exactly
  std::uint64_t watchedStored = 0;  // its stored bytes before the word, while watching
  std::uint64_t lines = 0;
  std::uint64_t emptyLines = 0;
  std::size_t consumed = 0;
  ScanStop stop = ScanStop::rangeEnd;
};

inline std::size_t lineUnderWay(const WordScan& scan) {
  if (scan.lastEndInBlock)
    return scan.lastEndBase + lastLineEndIn(scan.data + scan.lastEndBase) + 1;
  if (scan.lastLineEnds == 0) return scan.lastEndBase;
  return scan.lastEndBase + 64 - std::countl_zero(scan.lastLineEnds);
}

// Stored bytes from `from` up to `to`, where no line end lies between.
[[gnu::noinline]] inline std::uint64_t storedBetween(const std::uint8_t* data, std::size_t from,
                                                     std::size_t to) {
  std::uint64_t stored = 0;
  for (std::size_t at = from; at < to; ++at) stored += data[at] != nul;
  return stored;
}

// Takes the word at base whose bytes below `present` are data; a CR below `settled` has its
// following byte in the range. Returns true when the scan ends in this word.
template <bool withSink>
[[gnu::always_inline]] inline bool scanWord(WordScan& scan, std::uint64_t crBits,
                                            std::uint64_t lfBits, std::uint64_t nulBits,
                                            std::size_t base, unsigned settled, unsigned present) {
  const std::uint64_t data = bitsBelow(present);
  crBits &= data;
  lfBits &= data;
  nulBits &= data;

  const std::uint64_t alternating =
      (crBits & ((lfBits << 1) | scan.lfBefore)) | (lfBits & ((crBits << 1) | scan.crBefore));
  const std::uint64_t lfRunStarts = lfBits & ~alternating;
  std::uint64_t runCarried;
  const bool runOverflow =
      __builtin_add_overflow(alternating, (lfRunStarts << 1) | scan.lfRunCarry, &runCarried);
  const std::uint64_t inLfRun = lfRunStarts | (alternating & ~runCarried);
  const std::uint64_t ends = crBits & ~inLfRun & bitsBelow(settled);
  const std::uint64_t lineEnds = (ends | (lfBits & ~inLfRun)) & bitsBelow(settled + 1);
  scan.crBefore = crBits >> 63;
  scan.lfBefore = lfBits >> 63;
  scan.lfRunCarry = (lfRunStarts >> 63) | std::uint64_t{runOverflow};

  // Positions reached from a line start through NULs alone: the line has stored nothing there.
  const std::uint64_t lineStarts = (lineEnds << 1) | scan.emptyCarry;
  std::uint64_t nothingStored = lineStarts;
  std::uint64_t emptyCarry = lineEnds >> 63;
  if (nulBits) [[unlikely]] {
    std::uint64_t nulCarried;
    emptyCarry |= __builtin_add_overflow(nulBits, lineStarts & nulBits, &nulCarried);
    nothingStored |= nulCarried ^ nulBits;
  }
  scan.emptyCarry = emptyCarry;

  if (base - scan.lastEndBase > longWatch) [[unlikely]] {
    if (!scan.watching) {
      scan.watchedStored = storedBetween(scan.data, lineUnderWay(scan), base);
      scan.watching = true;
    }
    // A CR that is no line byte ends the line even as the range's last byte, where the byte
    // after it, and so the line end, is not settled yet: it is never one of the stored bytes.
    const std::uint64_t returns = crBits & ~inLfRun;
    const std::uint64_t stored = ~(nulBits | lineEnds | returns) & data;
    const std::uint64_t firstLineStored =
        scan.watchedStored + std::popcount(stored & ~returns & (returns - 1));  // all when none
    if (firstLineStored > longestLine) {
      scan.consumed = lineUnderWay(scan);
      scan.stop = ScanStop::longLine;
      return true;
    }
    scan.watching = lineEnds == 0;
    scan.watchedStored = firstLineStored;
  }

  scan.lines += std::popcount(ends);
  scan.emptyLines += std::popcount(ends & nothingStored);
  if (withSink && ends) scan.sink(scan.context, base, ends, ends & nothingStored);
  // Without branches, which line ends would make unpredictable.
  const std::uint64_t endedHere = std::uint64_t{0} - (lineEnds != 0);
  scan.lastEndBase = (base & endedHere) | (scan.lastEndBase & ~endedHere);
  scan.lastLineEnds = lineEnds | (scan.lastLineEnds & ~endedHere);
  scan.lastEndInBlock = scan.lastEndInBlock && lineEnds == 0;
  return false;
}

inline ScanResult finish(WordScan& scan, ScanStop stop) {
  scan.stop = stop;
  scan.consumed = lineUnderWay(scan);
  return ScanResult{scan.lines, scan.emptyLines, scan.consumed, scan.stop};
}

inline ScanResult stopped(const WordScan& scan) {
  return ScanResult{scan.lines, scan.emptyLines, scan.consumed, scan.stop};
}

// Counts the simple block at base, if it is one and the scan may, leaving the scan's state as
// the word logic would have left it after the block; true when it did.
using TakeSimpleBlock = bool (*)(WordScan& scan, std::size_t base, std::size_t lastByte);

// Whether the block at base may be counted whole, if its bytes are simple. Inside an LF run,
// after a NUL (which may have kept the line empty), while watching a long line, or with the
// range's last byte in the block, only the word logic knows.
inline bool simpleBlockMayStart(const WordScan& scan, std::size_t base, std::size_t lastByte) {
  return base != 0 && !scan.lfRunCarry && !scan.watching && lastByte - base >= simpleBlockBytes &&
         scan.data[base - 1] != nul && base + simpleBlockBytes - scan.lastEndBase <= longestLine;
}

// Takes the simple block at base, counted, into the scan: its state as the word logic would
// have left it after the block.
inline void takeCountedBlock(WordScan& scan, std::size_t base, const SimpleBlock& block) {
  scan.lines += block.lines;
  scan.emptyLines += block.emptyLines;
  const std::uint8_t last = block.lastByte;
  scan.crBefore = last == cr;
  scan.lfBefore = last == lf;
  scan.emptyCarry = last == cr || last == lf;
  if (block.lines) {
    scan.lastEndBase = base;
    scan.lastEndInBlock = true;
  } else if (scan.data[base] == lf) {  // taken with the CR just before the block
    scan.lastEndBase = base;
    scan.lastLineEnds = 1;
    scan.lastEndInBlock = false;
  }
}

// takeSimpleBlock, where a kernel has one, counts plain CR LF blocks whole where they can (only
// without a sink, which needs every line end in order).
template <bool withSink, TakeSimpleBlock takeSimpleBlock = nullptr>
[[gnu::always_inline]] inline ScanResult scanWith(SortBytes sortBytes, const std::uint8_t* data,
                                                  std::size_t size, LineWordSink sink,
                                                  void* context, bool afterLineEnd) {
  WordScan scan{data, sink, context};
  // The CR before the range has ended a line: an LF first in it is that line end's, and a CR
  // first in it ends an empty line.
  scan.crBefore = afterLineEnd;
  if (size == 0) return finish(scan, ScanStop::rangeEnd);
  const std::size_t lastByte = size - 1;  // a CR here waits for the byte after it
  BlockMasks masks;
  std::size_t base = 0;
  while (lastByte - base >= 64) {
    std::size_t words = std::min(blockWords, (lastByte - base) / 64);
    if constexpr (takeSimpleBlock != nullptr) {
      if (takeSimpleBlock(scan, base, lastByte)) {
        base += simpleBlockBytes;
        continue;
      }
      // The word logic takes one block's worth, then the next block may be simple again.
      words = std::min(words, simpleBlockBytes / 64);
    }
    const bool marked = sortBytes(data + base, words, masks);
    for (std::size_t w = 0; w < words; ++w, base += 64) {
      if (marked && masks.marker[w]) {
        const unsigned marker = std::countr_zero(masks.marker[w]);
        if (scanWord<withSink>(scan, masks.cr[w], masks.lf[w], masks.nul[w], base, marker, marker))
          return stopped(scan);
        return finish(scan, ScanStop::endMarker);
      }
      if (scanWord<withSink>(scan, masks.cr[w], masks.lf[w], masks.nul[w], base, 64, 64))
        return stopped(scan);
    }
  }
  // The last word, padded with a byte that is no line end, NUL or marker.
  alignas(32) std::uint8_t tail[64];
  std::memset(tail, 'x', sizeof tail);
  std::memcpy(tail, data + base, size - base);
  const bool marked = sortBytes(tail, 1, masks);
  unsigned present = static_cast<unsigned>(size - base);
  unsigned settled = static_cast<unsigned>(lastByte - base);
  if (marked) {
    const unsigned marker = std::countr_zero(masks.marker[0]);
    present = marker;
    settled = std::min(settled, marker);
  }
  if (scanWord<withSink>(scan, masks.cr[0], masks.lf[0], masks.nul[0], base, settled, present))
    return stopped(scan);
  return finish(scan, marked ? ScanStop::endMarker : ScanStop::rangeEnd);
}

}  // namespace
}  // namespace paginum
