#include "services/files/line_scan.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "services/runtime/limits.h"

// How the line rules become bit operations on 64-byte words. Within a run of alternating CR
// and LF bytes the first byte decides everything: a run that starts with CR makes each of its
// CRs a line end and each of its LFs the LF taken with that end; a run that starts with LF
// makes all of them line bytes (every CR there directly follows an LF of the same line). A
// run is found by adding a seed just after its first byte to the mask of "differs from the
// byte before" positions, so the carry runs to the end of the run. The same trick, over the
// NUL mask from each line start, tells which line ends have stored nothing.

namespace paginum {
namespace {

constexpr std::size_t blockWords = 16;  // words sorted into masks per kernel call
constexpr std::uint8_t cr = 0x0D, lf = 0x0A, nul = 0x00, endMarker = 0x1A;

// Byte masks of one block of words: bit i of word w is byte 64 * w + i.
struct BlockMasks {
  std::uint64_t cr[blockWords];
  std::uint64_t lf[blockWords];
  std::uint64_t nul[blockWords];
  std::uint64_t marker[blockWords];
};

using SortBytes = bool (*)(const std::uint8_t* bytes, std::size_t words, BlockMasks& masks);

__attribute__((target("avx2"))) bool sortBytesAvx2(const std::uint8_t* bytes, std::size_t words,
                                                   BlockMasks& masks) {
  const __m256i crs = _mm256_set1_epi8(cr);
  const __m256i lfs = _mm256_set1_epi8(lf);
  const __m256i nuls = _mm256_setzero_si256();
  const __m256i markers = _mm256_set1_epi8(endMarker);
  bool marked = false;
  for (std::size_t w = 0; w < words; ++w, bytes += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    auto join = [](int lowBits, int highBits) {
      return std::uint64_t{static_cast<std::uint32_t>(lowBits)} |
             std::uint64_t{static_cast<std::uint32_t>(highBits)} << 32;
    };
    masks.cr[w] = join(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, crs)),
                       _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, crs)));
    masks.lf[w] = join(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lfs)),
                       _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lfs)));
    // NUL and 0x1A are rare: one test for both spares their masks in almost every word.
    const __m256i lowNul = _mm256_cmpeq_epi8(low, nuls);
    const __m256i highNul = _mm256_cmpeq_epi8(high, nuls);
    const __m256i lowMarker = _mm256_cmpeq_epi8(low, markers);
    const __m256i highMarker = _mm256_cmpeq_epi8(high, markers);
    const __m256i rare =
        _mm256_or_si256(_mm256_or_si256(lowNul, highNul), _mm256_or_si256(lowMarker, highMarker));
    if (_mm256_testz_si256(rare, rare)) {
      masks.nul[w] = 0;
      masks.marker[w] = 0;
    } else {
      masks.nul[w] = join(_mm256_movemask_epi8(lowNul), _mm256_movemask_epi8(highNul));
      masks.marker[w] = join(_mm256_movemask_epi8(lowMarker), _mm256_movemask_epi8(highMarker));
      marked |= masks.marker[w] != 0;
    }
  }
  return marked;
}

// Plain CR LF text is almost all "simple" blocks: no NUL, no 0x1A, and every LF directly after
// a CR. Entered outside an LF run, such a block makes every CR a line end and every LF the LF
// taken with it, so its lines are its CRs, and a line is empty where the CR's previous byte
// ended a line: counts that vector compares give without any per-word bookkeeping.
constexpr std::size_t simpleBlockBytes = 512;

struct SimpleBlock {
  std::uint64_t lines;
  std::uint64_t emptyLines;
};

__attribute__((target("avx2"))) inline std::uint64_t sumOfLanes(__m256i sums) {
  const __m128i pairs =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pairs)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(pairs, 1));
}

// The offset of the last CR or LF of a simple block that has one.
[[gnu::noinline]] std::size_t lastLineEndIn(const std::uint8_t* block) {
  std::size_t end = simpleBlockBytes - 1;
  while (block[end] != cr && block[end] != lf) --end;
  return end;
}

// Counts the block at bytes, whose previous byte bytes[-1] is readable, unless it is not simple.
__attribute__((target("avx2"), always_inline)) inline bool countSimpleBlock(
    const std::uint8_t* bytes, SimpleBlock& block) {
  const __m256i crs = _mm256_set1_epi8(cr);
  const __m256i lfs = _mm256_set1_epi8(lf);
  // A byte equals its entry here, looked up by its low four bits, only if it is NUL or 0x1A.
  const __m256i rareBytes =
      _mm256_setr_epi8(0, 0, 1, 1, 1, 1, 1, 1, 1, 1, endMarker, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1,
                       1, 1, 1, endMarker, 1, 1, 1, 1, 1);
  __m256i lineBytes = _mm256_setzero_si256();
  __m256i emptyBytes = _mm256_setzero_si256();
  __m256i unusual = _mm256_setzero_si256();
  for (std::size_t at = 0; at < simpleBlockBytes; at += 32) {
    // The page cache is not in the caches, and the processor's own prefetch stops at each
    // page's end: asking a page ahead keeps the loads from waiting on memory.
    if (at % 64 == 0) _mm_prefetch(reinterpret_cast<const char*>(bytes + at + 4096), _MM_HINT_T0);
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at - 1));
    const __m256i crHere = _mm256_cmpeq_epi8(here, crs);
    const __m256i lfHere = _mm256_cmpeq_epi8(here, lfs);
    const __m256i crBefore = _mm256_cmpeq_epi8(before, crs);
    const __m256i endBefore = _mm256_or_si256(crBefore, _mm256_cmpeq_epi8(before, lfs));
    const __m256i rare = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(rareBytes, here), here);
    unusual =
        _mm256_or_si256(unusual, _mm256_or_si256(rare, _mm256_andnot_si256(crBefore, lfHere)));
    lineBytes = _mm256_sub_epi8(lineBytes, crHere);
    emptyBytes = _mm256_sub_epi8(emptyBytes, _mm256_and_si256(crHere, endBefore));
  }
  if (!_mm256_testz_si256(unusual, unusual)) return false;
  const __m256i zero = _mm256_setzero_si256();
  block.lines = sumOfLanes(_mm256_sad_epu8(lineBytes, zero));
  block.emptyLines = sumOfLanes(_mm256_sad_epu8(emptyBytes, zero));
  return true;
}

constexpr std::uint64_t everyByte(std::uint8_t value) {
  return 0x0101010101010101ull * value;
}

// One bit per byte of an 8-byte group that equals the pattern's byte.
inline std::uint64_t equalBytes(std::uint64_t group, std::uint64_t pattern) {
  const std::uint64_t differ = group ^ pattern;
  const std::uint64_t nonZero =
      ((differ & everyByte(0x7F)) + everyByte(0x7F)) | differ;  // high bit set where unequal
  const std::uint64_t hits = (~nonZero & everyByte(0x80)) >> 7;
  return (hits * 0x0102040810204080ull) >> 56;  // gathers byte k's flag into bit k
}

bool sortBytesPortable(const std::uint8_t* bytes, std::size_t words, BlockMasks& masks) {
  bool marked = false;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t crBits = 0, lfBits = 0, nulBits = 0, markerBits = 0;
    for (unsigned g = 0; g < 8; ++g, bytes += 8) {
      std::uint64_t group;
      std::memcpy(&group, bytes, sizeof group);
      if constexpr (std::endian::native == std::endian::big) group = __builtin_bswap64(group);
      const unsigned shift = 8 * g;
      crBits |= equalBytes(group, everyByte(cr)) << shift;
      lfBits |= equalBytes(group, everyByte(lf)) << shift;
      nulBits |= equalBytes(group, everyByte(nul)) << shift;
      markerBits |= equalBytes(group, everyByte(endMarker)) << shift;
    }
    masks.cr[w] = crBits;
    masks.lf[w] = lfBits;
    masks.nul[w] = nulBits;
    masks.marker[w] = markerBits;
    marked |= markerBits != 0;
  }
  return marked;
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
  std::uint64_t maxLines;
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
[[gnu::noinline]] std::uint64_t storedBetween(const std::uint8_t* data, std::size_t from,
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
                                            std::size_t base, unsigned settled, unsigned present,
                                            bool nearLimit) {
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
  std::uint64_t ends = crBits & ~inLfRun & bitsBelow(settled);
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
    const std::uint64_t stored = ~(nulBits | lineEnds) & data;
    const std::uint64_t firstLineStored =
        scan.watchedStored + std::popcount(stored & ~ends & (ends - 1));  // all when none
    if (firstLineStored > longestLine) {
      scan.consumed = lineUnderWay(scan);
      scan.stop = ScanStop::longLine;
      return true;
    }
    scan.watching = lineEnds == 0;
    scan.watchedStored = firstLineStored;
  }

  if (nearLimit) [[unlikely]] {
    const std::uint64_t room = scan.maxLines - scan.lines;
    if (static_cast<std::uint64_t>(std::popcount(ends)) >= room) {
      std::uint64_t kept = 0;
      for (std::uint64_t k = 0; k < room; ++k) {
        kept |= ends & (~ends + 1);
        ends &= ends - 1;
      }
      const unsigned last = 63 - std::countl_zero(kept);
      scan.lines += room;
      scan.emptyLines += std::popcount(kept & nothingStored);
      if (withSink) scan.sink(scan.context, base, kept, kept & nothingStored);
      const std::size_t after = base + last + 1;  // settled, so inside the range
      scan.consumed = after + (scan.data[after] == lf ? 1 : 0);
      scan.stop = ScanStop::lineLimit;
      return true;
    }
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

ScanResult finish(WordScan& scan, ScanStop stop) {
  scan.stop = stop;
  scan.consumed = lineUnderWay(scan);
  return ScanResult{scan.lines, scan.emptyLines, scan.consumed, scan.stop};
}

ScanResult stopped(const WordScan& scan) {
  return ScanResult{scan.lines, scan.emptyLines, scan.consumed, scan.stop};
}

std::uint64_t simpleBlocksTaken = 0;

// Takes the simple block at base, if it is one and the scan may, and leaves the word scan's
// state as the word logic would have left it after the block.
__attribute__((target("avx2"))) bool takeSimpleBlock(WordScan& scan, std::size_t base,
                                                     std::size_t lastByte) {
  // Inside an LF run, after a NUL (which may have kept the line empty), while watching a long
  // line, or with the range's last byte in the block, only the word logic knows.
  if (base == 0 || scan.lfRunCarry || scan.watching || lastByte - base < simpleBlockBytes ||
      scan.data[base - 1] == nul || base + simpleBlockBytes - scan.lastEndBase > longestLine)
    return false;
  SimpleBlock block;
  if (!countSimpleBlock(scan.data + base, block)) return false;
  ++simpleBlocksTaken;
  scan.lines += block.lines;
  scan.emptyLines += block.emptyLines;
  const std::uint8_t last = scan.data[base + simpleBlockBytes - 1];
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
  return true;
}

// simpleBlocks: count plain CR LF blocks whole where they can (only without a sink and a line
// limit, which need every line end in order).
template <bool withSink, bool simpleBlocks>
[[gnu::always_inline]] inline ScanResult scanWith(SortBytes sortBytes, const std::uint8_t* data,
                                                  std::size_t size, std::uint64_t maxLines,
                                                  LineWordSink sink, void* context) {
  WordScan scan{data, maxLines, sink, context};
  if (maxLines == 0) return finish(scan, ScanStop::lineLimit);
  if (size == 0) return finish(scan, ScanStop::rangeEnd);
  const std::size_t lastByte = size - 1;  // a CR here waits for the byte after it
  BlockMasks masks;
  std::size_t base = 0;
  while (lastByte - base >= 64) {
    std::size_t words = std::min(blockWords, (lastByte - base) / 64);
    if constexpr (simpleBlocks) {
      if (takeSimpleBlock(scan, base, lastByte)) {
        base += simpleBlockBytes;
        continue;
      }
      // The word logic takes one block's worth, then the next block may be simple again.
      words = std::min(words, simpleBlockBytes / 64);
    }
    const bool marked = sortBytes(data + base, words, masks);
    const bool nearLimit = scan.maxLines - scan.lines <= 64 * words;
    for (std::size_t w = 0; w < words; ++w, base += 64) {
      if (marked && masks.marker[w]) {
        const unsigned marker = std::countr_zero(masks.marker[w]);
        if (scanWord<withSink>(scan, masks.cr[w], masks.lf[w], masks.nul[w], base, marker, marker,
                               nearLimit))
          return stopped(scan);
        return finish(scan, ScanStop::endMarker);
      }
      if (scanWord<withSink>(scan, masks.cr[w], masks.lf[w], masks.nul[w], base, 64, 64, nearLimit))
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
  if (scanWord<withSink>(scan, masks.cr[0], masks.lf[0], masks.nul[0], base, settled, present,
                         true))
    return stopped(scan);
  return finish(scan, marked ? ScanStop::endMarker : ScanStop::rangeEnd);
}

// The whole scan once more for processors with AVX2, so that the bit counts and scans of the
// word logic also use their instructions.
__attribute__((target("avx2,bmi,lzcnt"))) ScanResult scanAvx2(const std::uint8_t* data,
                                                              std::size_t size,
                                                              std::uint64_t maxLines,
                                                              LineWordSink sink, void* context) {
  if (sink) return scanWith<true, false>(sortBytesAvx2, data, size, maxLines, sink, context);
  if (maxLines != noLineLimit)
    return scanWith<false, false>(sortBytesAvx2, data, size, maxLines, sink, context);
  return scanWith<false, true>(sortBytesAvx2, data, size, maxLines, sink, context);
}

ScanResult scanPortable(const std::uint8_t* data, std::size_t size, std::uint64_t maxLines,
                        LineWordSink sink, void* context) {
  if (sink) return scanWith<true, false>(sortBytesPortable, data, size, maxLines, sink, context);
  return scanWith<false, false>(sortBytesPortable, data, size, maxLines, sink, context);
}

// Not every compiler knows "lzcnt" as a feature name, so ask the processor itself: extended
// leaf 0x80000001, ECX bit 5.
bool lzcntAvailable() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 5)) != 0;
}

bool avx2Available() {
  static const bool available =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && lzcntAvailable();
  return available;
}

}  // namespace

std::uint64_t simpleBlocksCounted() {
  return simpleBlocksTaken;
}

bool scanKernelAvailable(ScanKernel kernel) {
  return kernel == ScanKernel::portable || avx2Available();
}

ScanResult scanLineWordsWith(ScanKernel kernel, const std::uint8_t* data, std::size_t size,
                             std::uint64_t maxLines, LineWordSink sink, void* context) {
  return kernel == ScanKernel::avx2 ? scanAvx2(data, size, maxLines, sink, context)
                                    : scanPortable(data, size, maxLines, sink, context);
}

ScanResult scanLineWords(const std::uint8_t* data, std::size_t size, std::uint64_t maxLines,
                         LineWordSink sink, void* context) {
  return scanLineWordsWith(avx2Available() ? ScanKernel::avx2 : ScanKernel::portable, data, size,
                           maxLines, sink, context);
}

ScanResult scanCompleteLines(const std::uint8_t* data, std::size_t size, std::uint64_t maxLines) {
  return scanLineWords(data, size, maxLines, nullptr, nullptr);
}

}  // namespace paginum
