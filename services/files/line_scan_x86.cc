#include "services/files/line_scan_x86.h"

#include <cpuid.h>
#include <immintrin.h>

// The AVX2 kernel: built for x86-64 only, run only where the processor has the instructions.

namespace paginum {
namespace {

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

__attribute__((target("avx2"))) inline std::uint64_t sumOfLanes(__m256i sums) {
  const __m128i pairs =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pairs)) +
         static_cast<std::uint64_t>(_mm_extract_epi64(pairs, 1));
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
  std::uint8_t lastByte = 0;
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
    if (at == simpleBlockBytes - 32)
      lastByte = static_cast<std::uint8_t>(_mm256_extract_epi8(here, 31));
  }
  if (!_mm256_testz_si256(unusual, unusual)) return false;
  const __m256i zero = _mm256_setzero_si256();
  block.lines = sumOfLanes(_mm256_sad_epu8(lineBytes, zero));
  block.emptyLines = sumOfLanes(_mm256_sad_epu8(emptyBytes, zero));
  block.lastByte = lastByte;
  return true;
}

__attribute__((target("avx2"))) bool takeSimpleBlock(WordScan& scan, std::size_t base,
                                                     std::size_t lastByte) {
  // Inside an LF run, after a NUL (which may have kept the line empty), while watching a long
  // line, or with the range's last byte in the block, only the word logic knows.
  if (base == 0 || scan.lfRunCarry || scan.watching || lastByte - base < simpleBlockBytes ||
      scan.data[base - 1] == nul || base + simpleBlockBytes - scan.lastEndBase > longestLine)
    return false;
  SimpleBlock block;
  if (!countSimpleBlock(scan.data + base, block)) return false;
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
  return true;
}

// The extended control register that says which register states the system saves.
std::uint64_t savedRegisterStates() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return std::uint64_t{high} << 32 | low;
}

}  // namespace

// Asked of the processor itself, in six CPUID instructions: the compiler's own feature test
// (__builtin_cpu_supports) runs some thirty as the program starts, 3 us each on a virtual
// machine here (0.1 ms of every start). AVX2 needs the system to save the YMM registers
// (CPUID 1: OSXSAVE and AVX, then XCR0 bits 1 and 2); BMI1 and AVX2 are leaf 7's EBX bits 3 and
// 5, LZCNT extended leaf 0x80000001's ECX bit 5.
bool avx2KernelRuns() {
  static const bool available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & (osxsave | avx)) != (osxsave | avx) || (savedRegisterStates() & 6) != 6)
      return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned bmi1 = 1u << 3, avx2 = 1u << 5;
    if ((ebx & (bmi1 | avx2)) != (bmi1 | avx2)) return false;
    if (!__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & (1u << 5)) != 0;
  }();
  return available;
}

// The whole scan once more for processors with AVX2, so that the bit counts and scans of the
// word logic also use their instructions.
__attribute__((target("avx2,bmi,lzcnt"))) ScanResult scanLineWordsAvx2(
    const std::uint8_t* data, std::size_t size, std::uint64_t maxLines, LineWordSink sink,
    void* context, bool afterLineEnd) {
  if (sink) return scanWith<true>(sortBytesAvx2, data, size, maxLines, sink, context, afterLineEnd);
  if (maxLines != noLineLimit)
    return scanWith<false>(sortBytesAvx2, data, size, maxLines, sink, context, afterLineEnd);
  return scanWith<false, takeSimpleBlock>(sortBytesAvx2, data, size, maxLines, sink, context,
                                          afterLineEnd);
}

__attribute__((target("avx2"))) bool countSimpleBlockAvx2(const std::uint8_t* bytes,
                                                          SimpleBlock& block) {
  return countSimpleBlock(bytes, block);
}

}  // namespace paginum
