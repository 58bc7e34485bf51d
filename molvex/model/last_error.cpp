/*
 * Keeps the last result code in the run-state slot named by kSlot.
 */
#include "molvex/model/last_error.h"

#include "molvex/platform/run_state.h"

namespace {

struct LastErrorPart {
  static constexpr RunPart kSlot = RunPart::kLastError;
  uint16_t code = 0;
};

}  // namespace

uint16_t& LastError() { return RunPartOf<LastErrorPart>().code; }
