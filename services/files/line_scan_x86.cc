#include "services/files/line_scan_x86.h"

#include <cpuid.h>
#include <immintrin.h>

#include "services/files/line_scan_testing.h"
#include "services/files/line_scan_words.h"

// The AVX2 and AVX-512 kernels: built for x86-64 only, run only where the processor has the
// instructions.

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

// The page cache is not in the processor's caches, and the processor's own prefetch stops at
// each page's end: the simple-block counts ask for the bytes this far ahead, so that the loads
// do not wait on memory. Without it a count on one processor took 2.4 x the one-thread limit;
// two pages ahead took 0.90 to 0.95 of the time one page ahead took (AVX-512 and AVX2 alike),
// and three or four pages no less.
constexpr std::size_t prefetchAhead = 8192;

// Counts the block at bytes, whose previous byte bytes[-1] is readable, unless it is not simple.
__attribute__((target("avx2"), always_inline)) inline bool countSimpleBlockAvx2(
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
    if (at % 64 == 0)
      _mm_prefetch(reinterpret_cast<const char*>(bytes + at + prefetchAhead), _MM_HINT_T0);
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

__attribute__((target("avx2"))) bool takeSimpleBlockAvx2(WordScan& scan, std::size_t base,
                                                         std::size_t lastByte) {
  SimpleBlock block;
  if (!simpleBlockMayStart(scan, base, lastByte) || !countSimpleBlockAvx2(scan.data + base, block))
    return false;
  takeCountedBlock(scan, base, block);
  return true;
}

// What the AVX-512 kernel is built for: the word logic uses BMI, LZCNT and POPCNT there too.
#define PAGINUM_AVX512_FEATURES "avx512f,avx512bw,bmi,lzcnt,popcnt"

__attribute__((target(PAGINUM_AVX512_FEATURES))) bool sortBytesAvx512(const std::uint8_t* bytes,
                                                                      std::size_t words,
                                                                      BlockMasks& masks) {
  const __m512i crs = _mm512_set1_epi8(cr);
  const __m512i lfs = _mm512_set1_epi8(lf);
  const __m512i markers = _mm512_set1_epi8(endMarker);
  std::uint64_t marked = 0;
  for (std::size_t w = 0; w < words; ++w, bytes += 64) {
    const __m512i here = _mm512_loadu_si512(bytes);
    masks.cr[w] = _mm512_cmpeq_epi8_mask(here, crs);
    masks.lf[w] = _mm512_cmpeq_epi8_mask(here, lfs);
    masks.nul[w] = _mm512_testn_epi8_mask(here, here);
    masks.marker[w] = _mm512_cmpeq_epi8_mask(here, markers);
    marked |= masks.marker[w];
  }
  return marked != 0;
}

// The simple-block count in AVX-512, with one load a word: its compares give the word's CR and
// LF masks, and those masks shifted by one byte, the last word's top bits carried in, are the
// bytes before. 512-bit operations cost this processor nearly two of 256 bits, and moving masks
// to the general registers costs too: each of the forms tried takes 6 cycles a word, give or
// take one, and this one reads no byte twice (two loads a word and the tests in masks: as fast
// within the noise of a shared machine). A block that is not simple is read whole before the
// word logic reads it again, as in the AVX2 form: stopping at the first 512 bytes that show it
// was no faster on text in UTF-16, every other byte a NUL (82 to 85 ms a GiB from the cache
// either way), where the word logic's own work is the cost.
__attribute__((target(PAGINUM_AVX512_FEATURES), always_inline)) inline bool countSimpleBlockAvx512(
    const std::uint8_t* bytes, SimpleBlock& block) {
  const __m512i crs = _mm512_set1_epi8(cr);
  const __m512i lfs = _mm512_set1_epi8(lf);
  // As in the AVX2 form: a byte equals its entry, looked up by its low four bits, only if it is
  // NUL or 0x1A. (Broadcast and extracted with masks: the plain forms leave lanes undefined,
  // which GCC 12 warns of.)
  const __m512i rareBytes = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_setr_epi8(0, 0, 1, 1, 1, 1, 1, 1, 1, 1, endMarker, 1, 1, 1, 1, 1));
  const std::uint8_t previous = bytes[-1];
  std::uint64_t crBefore = previous == cr;
  std::uint64_t endBefore = previous == cr || previous == lf;
  std::uint64_t lines = 0, emptyLines = 0, unusual = 0;
  __m512i here = _mm512_setzero_si512();
  for (std::size_t at = 0; at < simpleBlockBytes; at += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(bytes + at + prefetchAhead), _MM_HINT_T0);
    here = _mm512_loadu_si512(bytes + at);
    const std::uint64_t crHere = _mm512_cmpeq_epi8_mask(here, crs);
    const std::uint64_t lfHere = _mm512_cmpeq_epi8_mask(here, lfs);
    const std::uint64_t rare = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(rareBytes, here), here);
    const std::uint64_t endHere = crHere | lfHere;
    unusual |= rare | (lfHere & ~(crHere << 1 | crBefore));
    lines += std::popcount(crHere);
    emptyLines += std::popcount(crHere & (endHere << 1 | endBefore));
    crBefore = crHere >> 63;
    endBefore = endHere >> 63;
  }
  if (unusual) return false;
  block.lines = lines;
  block.emptyLines = emptyLines;
  block.lastByte = static_cast<std::uint8_t>(
      _mm_extract_epi8(_mm512_maskz_extracti32x4_epi32(0xF, here, 3), 15));
  return true;
}

__attribute__((target(PAGINUM_AVX512_FEATURES))) bool takeSimpleBlockAvx512(WordScan& scan,
                                                                            std::size_t base,
                                                                            std::size_t lastByte) {
  SimpleBlock block;
  if (!simpleBlockMayStart(scan, base, lastByte) ||
      !countSimpleBlockAvx512(scan.data + base, block))
    return false;
  takeCountedBlock(scan, base, block);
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
// 5, LZCNT extended leaf 0x80000001's ECX bit 5. AVX-512 needs those and the opmask and ZMM
// states saved too (XCR0 bits 5 to 7), with AVX512F and AVX512BW (leaf 7's EBX bits 16 and 30)
// and POPCNT (CPUID 1's ECX bit 23).
X86Kernels x86KernelsThatRun() {
  static const X86Kernels kernels = [] {
    X86Kernels found;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return found;
    constexpr unsigned popcnt = 1u << 23, osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & (osxsave | avx)) != (osxsave | avx)) return found;
    const bool hasPopcnt = (ecx & popcnt) != 0;
    const std::uint64_t states = savedRegisterStates();
    if ((states & 6) != 6) return found;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return found;
    constexpr unsigned bmi1 = 1u << 3, avx2 = 1u << 5, avx512f = 1u << 16, avx512bw = 1u << 30;
    if ((ebx & (bmi1 | avx2)) != (bmi1 | avx2)) return found;
    const bool hasAvx512 = (ebx & (avx512f | avx512bw)) == (avx512f | avx512bw);
    if (!__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) || (ecx & (1u << 5)) == 0) return found;
    found.avx2 = true;
    found.avx512 = hasAvx512 && hasPopcnt && (states & 0xE6) == 0xE6;
    return found;
  }();
  return kernels;
}

// The whole scan once more for each kernel, so that the bit counts and scans of the word logic
// also use the processor's instructions.
__attribute__((target("avx2,bmi,lzcnt"))) ScanResult scanLineWordsAvx2(const std::uint8_t* data,
                                                                       std::size_t size,
                                                                       LineWordSink sink,
                                                                       void* context,
                                                                       bool afterLineEnd) {
  if (sink) return scanWith<true>(sortBytesAvx2, data, size, sink, context, afterLineEnd);
  return scanWith<false, takeSimpleBlockAvx2>(sortBytesAvx2, data, size, sink, context,
                                              afterLineEnd);
}

__attribute__((target(PAGINUM_AVX512_FEATURES))) ScanResult scanLineWordsAvx512(
    const std::uint8_t* data, std::size_t size, LineWordSink sink, void* context,
    bool afterLineEnd) {
  if (sink) return scanWith<true>(sortBytesAvx512, data, size, sink, context, afterLineEnd);
  return scanWith<false, takeSimpleBlockAvx512>(sortBytesAvx512, data, size, sink, context,
                                                afterLineEnd);
}

namespace {
__attribute__((target("avx2"))) bool simpleBlockAvx2(const std::uint8_t* bytes,
                                                     SimpleBlock& block) {
  return countSimpleBlockAvx2(bytes, block);
}
__attribute__((target(PAGINUM_AVX512_FEATURES))) bool simpleBlockAvx512(const std::uint8_t* bytes,
                                                                        SimpleBlock& block) {
  return countSimpleBlockAvx512(bytes, block);
}
}  // namespace

bool countSimpleBlockWith(ScanKernel kernel, const std::uint8_t* bytes, SimpleBlock& block) {
  const X86Kernels run = x86KernelsThatRun();
  if (kernel == ScanKernel::avx512 && run.avx512) return simpleBlockAvx512(bytes, block);
  if (kernel == ScanKernel::avx2 && run.avx2) return simpleBlockAvx2(bytes, block);
  return false;
}

}  // namespace paginum
