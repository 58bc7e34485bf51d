// The platform's test settings of one run: a shifted clock and waits that
// return at once. The shipped program never changes them.
#pragma once

#include <cstdint>

#include "molvex/platform/run_state.h"

struct PlatformSettings {
  static constexpr RunPart kSlot = RunPart::kPlatformClock;
  int64_t clockOffsetMs = 0;
  bool waitsSkipped = false;
};
