#pragma once

// The scanning kernels for x86-64 processors: AVX2 (with BMI and LZCNT) and AVX-512BW; built on
// x86-64 only, run only where the processor has their instructions.

#include <cstddef>
#include <cstdint>

#include "services/files/line_scan.h"

namespace paginum {

// Which of the kernels this processor runs, asked of it once.
struct X86Kernels {
  bool avx2 = false;
  bool avx512 = false;
};
X86Kernels x86KernelsThatRun();

// scanLineWords with each kernel, which count simple blocks whole when they have no sink.
ScanResult scanLineWordsAvx2(const std::uint8_t* data, std::size_t size, LineWordSink sink,
                             void* context, bool afterLineEnd);
ScanResult scanLineWordsAvx512(const std::uint8_t* data, std::size_t size, LineWordSink sink,
                               void* context, bool afterLineEnd);

}  // namespace paginum
