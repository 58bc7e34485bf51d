#include "molvex/platform/run_state.h"

namespace {

RunState* g_current = nullptr;

}  // namespace

RunState::RunState() : previous_(g_current) { g_current = this; }

RunState::~RunState() {
  // Newest first: a part may still use an older one while it goes.
  while (madeCount_ > 0) {
    Slot& slot = slots_[made_[--madeCount_]];
    void* part = slot.part;
    slot.part = nullptr;
    slot.destroy(part);
  }
  g_current = previous_;
}

void RunState::Adopt(Slot& slot, void* part, void (*destroy)(void*)) {
  slot.part = part;
  slot.destroy = destroy;
  made_[madeCount_++] = static_cast<uint8_t>(&slot - slots_);
}

RunState& CurrentRun() {
  if (g_current == nullptr) {
    // No run was made: the process's own, never destroyed (its parts may be
    // in use by static destructors).
    static RunState* const process_run = new RunState();
    return *process_run;
  }
  return *g_current;
}
