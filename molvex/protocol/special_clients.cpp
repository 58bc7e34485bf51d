/*
 * A factory pointer set through SetSpecialClientMaker makes each special client. When none is set,
 * or the factory yields null, MakeSpecialClient returns UnsupportedClient.
 */
#include "molvex/protocol/special_clients.h"

namespace {
SpecialClientMaker g_maker = nullptr;
}

void SetSpecialClientMaker(SpecialClientMaker maker) { g_maker = maker; }

std::unique_ptr<DavizCommand> MakeSpecialClient(const SpecialClientArgs& args) {
  if (g_maker != nullptr) {
    if (auto client = g_maker(args)) return client;
  }
  return std::make_unique<UnsupportedClient>();
}

bool SpecialClientMakerInstalled() { return g_maker != nullptr; }
