#include "zordel/scheduler.h"

#include <cstdlib>
#include <cstring>

#include "pc/param_args.h"
#include "pc/paths.h"
#include "pc/schedule.h"
#include "pc/standalone/drv_standalone.h"
#include "pc/unique_lock.h"

namespace {

constexpr uint32_t kRealMsecPerSecond = 1000;
constexpr uint64_t kWaitSlice = 60u * 1000u;

uint32_t g_msec_per_second = kRealMsecPerSecond;

void SchedulerSleep(uint64_t milliseconds) {
  uint64_t scaled = milliseconds / kRealMsecPerSecond * g_msec_per_second;
  while (scaled > 0) {
    uint64_t slice = scaled < kWaitSlice ? scaled : kWaitSlice;
    drvWait(static_cast<uint32_t>(slice));
    scaled -= slice;
  }
}

}  // namespace

void zordel_SetMsecPerSecond(uint32_t ms) { g_msec_per_second = ms <= kRealMsecPerSecond ? ms : kRealMsecPerSecond; }

uint32_t zordel_MsecPerSecond() { return g_msec_per_second; }

extern "C" int ZordelMain(int argc, char* argv[]) {
  // The program folder is known before the lock is taken so that a lock file
  // that cannot be opened is reported in our own log, not in the caller's folder.
  char program_folder[kPccMaxPath + 1];
  pcc_FillCurrentPath(program_folder);
  pcc_SetPath(PathToProgram, program_folder);

  int lock = pcc_isUniqueApplication(kSchedulerLockFile, 0);
  if (lock == 0) return -1;  // another scheduler runs; it says nothing

  pcc_GetParamArgs(argc, argv);

  pcc_SetScheduleSleeper(SchedulerSleep);
  pcc_ScheduleIniFileCommandBy(kScheduledProgram);
  pcc_SetScheduleSleeper(nullptr);

  pcc_CloseUniqueControlFile(lock);
  return 0;
}
