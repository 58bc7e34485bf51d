/*
 * Supplies millisecond clocks and absolute deadlines, based on the monotonic clock plus the
 * current run's test offset, so a test can shift every deadline at once.
 */
#include "molvex/platform/msec_counter.h"

#include <time.h>

#include "molvex/platform/platform_settings.h"

namespace {

uint64_t MonotonicMs() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000) +
         static_cast<uint64_t>(RunPartOf<PlatformSettings>().clockOffsetMs);
}

}  // namespace

uint64_t drvGetTimeMSec64() { return MonotonicMs(); }

extern "C" uint32_t drvGetTimeMSec() {
  uint64_t ms = MonotonicMs();
  // Keeps the seconds modulo 1,000,000 plus the milliseconds. For example, 1,234,567,890 ms gives
  // 234,567 * 1000 + 890 = 234,567,890.
  return static_cast<uint32_t>(((ms / 1000) % 1000000) * 1000 + ms % 1000);
}

extern "C" drv_deadline_t drvSetTimer(uint32_t ms) { return drvGetTimeMSec64() + ms; }
// True only once the clock has strictly passed the deadline.
extern "C" bool drvCheckTimer(drv_deadline_t deadline) { return drvGetTimeMSec64() > deadline; }
extern "C" drv_deadline_t drvAddTimeToTimer(drv_deadline_t deadline, uint32_t ms) { return deadline + ms; }
extern "C" void drvResetTimer() {}

void drvSetClockOffsetForTests(int64_t offset_ms) { RunPartOf<PlatformSettings>().clockOffsetMs = offset_ms; }
