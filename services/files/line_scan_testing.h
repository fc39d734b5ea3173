#pragma once

#include "services/files/line_scan.h"
#if PAGINUM_SCAN_X86
#include "services/files/line_scan_words.h"
#endif

// What the scanner's tests and benchmarks reach that the program does not: each kernel by name.
namespace paginum {

// The ways of sorting bytes into masks, fastest first; scanLineWords takes the first the
// processor runs. Only the portable kernel is built for every processor; a kernel that
// scanKernelAvailable denies (not built for this processor, or not run by it) is taken as the
// portable one.
enum class ScanKernel { avx512, avx2, portable };
inline constexpr ScanKernel scanKernels[] = {ScanKernel::avx512, ScanKernel::avx2,
                                             ScanKernel::portable};
bool scanKernelAvailable(ScanKernel kernel);
ScanResult scanLineWordsWith(ScanKernel kernel, const std::uint8_t* data, std::size_t size,
                             LineWordSink sink, void* context, bool afterLineEnd = false);

#if PAGINUM_SCAN_X86
// The kernel's own test of a simple block at bytes (bytes[-1] readable), with its counts when
// it is one; false for a kernel without one or one the processor does not run.
bool countSimpleBlockWith(ScanKernel kernel, const std::uint8_t* bytes, SimpleBlock& block);
#endif

inline const char* scanKernelName(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::avx512:
      return "avx512";
    case ScanKernel::avx2:
      return "avx2";
    case ScanKernel::portable:
      return "portable";
  }
  return "?";
}

inline const char* scanStopName(ScanStop stop) {
  switch (stop) {
    case ScanStop::rangeEnd:
      return "rangeEnd";
    case ScanStop::endMarker:
      return "endMarker";
    case ScanStop::longLine:
      return "longLine";
  }
  return "?";
}

}  // namespace paginum
