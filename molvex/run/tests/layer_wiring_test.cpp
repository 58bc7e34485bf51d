// The program's own wiring: after InstallMolvexLayers every required hook of
// the table is filled, so no do-nothing default ships unnoticed. The table
// holds every Hook of the linked layers, so a hook is checked from the day
// it is defined.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "molvex/platform/hook.h"
#include "molvex/run/layer_wiring.h"

namespace {

TEST(LayerWiring, EveryRequiredHookIsInstalled) {
  InstallMolvexLayers();
  std::set<std::string> names;
  size_t required = 0;
  for (const HookEntry& hook : HookTable()) {
    EXPECT_TRUE(names.insert(hook.name).second) << hook.name << " is in the table twice";
    if (hook.need != HookNeed::kRequired) continue;
    ++required;
    EXPECT_TRUE(hook.installed(hook.hook)) << hook.name << " is required and left uninstalled";
  }
  // Every layer defines hooks of its own: a table this small means layers
  // were left out of the link, and their hooks unchecked.
  EXPECT_GE(required, 15u);
}

}  // namespace
