// The program's own wiring: every hook that a higher layer fills is filled by
// InstallMolvexLayers, so no do-nothing default ships unnoticed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "molvex/model/error_messages.h"
#include "molvex/model/response_file.h"
#include "molvex/run/layer_wiring.h"
#include "molvex/link/device_access.h"
#include "molvex/params/params.h"
#include "molvex/platform/idle.h"
#include "molvex/protocol/operation_layers.h"
#include "molvex/services/slave_hooks.h"
#include "molvex/ui/screens.h"

namespace {

// Hooks whose implementations are still to come. Installing one makes this
// test fail until it is taken off the list; the list is to end up empty.
const std::set<std::string> kNotYetBuilt = {
};

std::vector<HookState> AllHookStates() {
  std::vector<HookState> all;
  for (auto part : {drvHookStates(), LinkHookStates(), slvHookStates(), ProtocolHookStates()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  all.push_back({"error message lookup", ErrorMessageLookupInstalled()});
  all.push_back({"response clean-up: end wallpaper", ResponseCleanupInstalled(kCleanupEndWallpaper)});
  all.push_back({"response clean-up: graphic objects", ResponseCleanupInstalled(kCleanupGraphicObjects)});
  all.push_back({"response clean-up: file service", ResponseCleanupInstalled(kCleanupFileService)});
  all.push_back({"parameter load screens", tspGetLoadScreens() != nullptr});
  all.push_back({"screens: end on the POS's request", termScreenStopCheckInstalled()});
  const OperationRunSteps& run = MolvexRunSteps();
  all.push_back({"run: open printer", run.open_printer != nullptr});
  all.push_back({"run: close cheque", run.done_new_check != nullptr});
  all.push_back({"run: console display", run.open_console_display != nullptr});
  all.push_back({"run: load optional parameters",
                 run.has_no_indexed_optional_params != nullptr && run.load_optional_params != nullptr});
  all.push_back({"run: command client", run.create_client != nullptr});
  return all;
}

TEST(LayerWiring, EveryHookIsInstalledOrListedAsNotYetBuilt) {
  InstallMolvexLayers();
  std::set<std::string> seen;
  for (const HookState& hook : AllHookStates()) {
    seen.insert(hook.name);
    if (kNotYetBuilt.count(hook.name) != 0) {
      EXPECT_FALSE(hook.installed) << hook.name << " is installed now: take it off the list";
    } else {
      EXPECT_TRUE(hook.installed) << hook.name << " is left at its do-nothing default";
    }
  }
  for (const std::string& name : kNotYetBuilt) EXPECT_EQ(seen.count(name), 1u) << name << " is no hook";
}

}  // namespace
