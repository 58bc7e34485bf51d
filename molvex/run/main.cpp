#include "molvex/platform/run_state.h"
#include "molvex/run/molvex_main.h"

#ifdef MOLVEX_TEST_WAIT_DIVISOR
#include "molvex/protocol/protocol_timings.h"
#endif

int main(int argc, char** argv) {
  // Everything the run keeps lives in this object and goes with it.
  RunState run;
#ifdef MOLVEX_TEST_WAIT_DIVISOR
  // Only the test build "molvex-shortwaits" gets here: the end-to-end tests
  // cannot sit through the heartbeat and reboot waits. The shipped program has
  // no way at all to shorten them.
  ScaleProtocolTimings(MOLVEX_TEST_WAIT_DIVISOR);
#endif
  return MolvexMain(argc, argv);
}
