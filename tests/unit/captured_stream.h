#pragma once

#include <string>
#include <string_view>

#include "services/screen/redirected_output.h"
#include "tests/unit/concat.h"

namespace paginum {

// The bytes redirected output received, for a sink handed to stream mode.
inline std::string streamed;
inline void collectStream(std::string_view bytes) {
  streamed.append(bytes);
}

// The bytes received so far, those still held in the stream's buffer included; the next take
// starts afresh.
inline std::string takeStreamed() {
  flushStream();
  std::string bytes;
  bytes.swap(streamed);
  return bytes;
}

}  // namespace paginum
