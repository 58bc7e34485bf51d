/*
 * Drives the wallpaper screen from the idle hook. On every fifteenth call, when the screen layer
 * reports idle work, it moves the wallpaper on. It then turns a choice made on a shown wallpaper
 * into a terminate flag for the current operation.
 */
#include "molvex/protocol/idle_processing.h"

#include "molvex/protocol/terminating.h"
#include "common/result_codes.h"
#include "molvex/platform/hook.h"
#include "molvex/platform/run_state.h"

namespace {

Hook<const WallpaperHooks*> g_hooks{"protocol: wallpaper", HookNeed::kRequired};
struct IdleCalls {
  static constexpr RunPart kSlot = RunPart::kIdleCalls;
  uint32_t count = 0;
};
// Work is done on calls 15, 30, 45 and so on; the count lives in run state.
constexpr uint32_t kEveryCall = 15;

// Any code not listed maps to kTerminateNone, which leaves the current operation alone.
uint8_t FlagOfAction(uint32_t action) {
  switch (action) {
    case kResultInterrupted: return kTerminateAbort;
    case 1008: return kTerminateManual;
    case 1089: return kTerminateBiometry;
    case 1087: return kTerminateLoan;
    default: return kTerminateNone;
  }
}

}  // namespace

void SetWallpaperHooks(const WallpaperHooks* hooks) { g_hooks.Set(hooks); }

void DoIdleProcessing() {
  if (!g_hooks) return;
  const WallpaperHooks* hooks = g_hooks.get();
  // The counter advances only once hooks are installed, since the check above returns first.
  if (++RunPartOf<IdleCalls>().count % kEveryCall != 0) return;
  if (hooks->hasIdleWork == nullptr || !hooks->hasIdleWork()) return;
  if (hooks->update != nullptr) hooks->update();
  if (hooks->isShown == nullptr || !hooks->isShown() || hooks->action == nullptr) return;
  uint8_t flag = FlagOfAction(hooks->action());
  if (flag != kTerminateNone) TerminatingController::instance().setCurrentOperation(flag, 0);
  // The action is rearmed after each check of a shown wallpaper, whether or not its code ended the
  // operation.
  if (hooks->rearmAction != nullptr) hooks->rearmAction();
}

