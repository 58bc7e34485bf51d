// The simulator's clock for waits and transcript times: milliseconds on the
// monotonic clock, which a change of the wall clock does not move.
#pragma once

#include <chrono>
#include <cstdint>

namespace pinpadsim {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace pinpadsim
