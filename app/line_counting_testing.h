#pragma once

// What only tests and benchmarks reach of the counting loop: the count with settings of their
// own.

#include "app/line_counting.h"
#include "app/unit_counting.h"

namespace paginum {

// countLines, its units counted as the settings say.
void countLines(LineTally& tally, const CountingOptions& options);

}  // namespace paginum
