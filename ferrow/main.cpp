// ferrow: the update client of the cash desk.
#include <cstdlib>

#include "updater_app.h"
#ifdef FERROW_TEST_TIMEOUT_MS
#include "system.h"
#endif

int main(int argc, char** argv) {
#ifdef FERROW_TEST_TIMEOUT_MS
  // Only the test build "ferrow-shorttimeouts": network waits cut short.
  SetTestTimeoutCap(FERROW_TEST_TIMEOUT_MS);
#endif
  std::exit(FerrowMain(argc, argv));
}
