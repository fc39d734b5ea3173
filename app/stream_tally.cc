#include "app/stream_tally.h"

namespace paginum {

// STUB: the straightforward form until the incremental writer lands.
void streamTally(const LineTally& tally) { showTally(tally); }

}  // namespace paginum
