/*
 * Keeps one process-wide terminal environment, created on first use as a TDavizEnvironment and
 * dropped by ResetForTest so the next use rebuilds it. It also builds the server path suffix from
 * CONFIG.INI's URL key, falling back to PROFILE.INI's URL.
 */
#include "environment.h"

#include "config_keys.h"

namespace {
std::unique_ptr<ITerminalEnvironment>& Holder() {
  static std::unique_ptr<ITerminalEnvironment> holder;
  return holder;
}
}  // namespace

ITerminalEnvironment& ITerminalEnvironment::Instance() {
  auto& holder = Holder();
  // The first call creates the instance; later calls return the same object until it is reset.
  if (!holder) holder = std::make_unique<TDavizEnvironment>();
  return *holder;
}

void ITerminalEnvironment::ResetForTest() { Holder().reset(); }

std::string ITerminalEnvironment::GetServerURLsuffix() {
  const std::string profile = ConfigText(ConfigKey::kProfileURL);
  // With no URL in CONFIG.INI and none in PROFILE.INI, the suffix is "/block1".
  return "/" + ConfigText(GetConfigFile(), ConfigKey::kURL, profile);
}
