/*
 * A process-wide list of hook entries: adding appends in call order, and removal drops the first
 * entry with that hook pointer.
 */
#include "molvex/platform/hook.h"

namespace {

std::vector<HookEntry>& Entries() {
  static std::vector<HookEntry> entries;
  return entries;
}

}  // namespace

const std::vector<HookEntry>& HookTable() { return Entries(); }

void AddToHookTable(const HookEntry& entry) { Entries().push_back(entry); }

void RemoveFromHookTable(const void* hook) {
  auto& entries = Entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    // Only the first match is removed, and an unknown pointer changes nothing.
    if (it->hook == hook) {
      entries.erase(it);
      return;
    }
  }
}
