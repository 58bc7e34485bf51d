#include "pc/program_profile.h"
#include "zordel/scheduler.h"

int main(int argc, char* argv[]) {
  pcc_SetProgramProfile(kZordelProfile);
#ifdef ZORDEL_TEST_MSEC_PER_SECOND
  // Only the test build "zordel-fastclock": its seconds last this many milliseconds.
  zordel_SetMsecPerSecond(ZORDEL_TEST_MSEC_PER_SECOND);
#endif
  return ZordelMain(argc, argv);
}
