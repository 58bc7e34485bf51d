// A hook enters the table when it is defined and leaves it when it goes; it
// counts as installed only when set and, for a table of functions, whole.
#include <gtest/gtest.h>

#include <functional>

#include "molvex/platform/hook.h"

namespace {

// Two function pointers; the check given to its Hook counts it installed only when both are set.
struct TwoCalls {
  void (*first)() = nullptr;
  void (*second)() = nullptr;
};

// Finds, by address, the table entry that points at the given hook object, or nullptr; the test
// reads each hook's name, need and installed check through it.
const HookEntry* EntryOf(const void* hook) {
  for (const HookEntry& entry : HookTable()) {
    if (entry.hook == hook) return &entry;
  }
  return nullptr;
}

void Nothing() {}

TEST(Hook, EntersTheTableAndTellsWhetherItIsInstalled) {
  const size_t before = HookTable().size();
  {
    Hook<void (*)()> plain{"test: plain", HookNeed::kOptional};
    Hook<std::function<int()>> wrapped{"test: wrapped", HookNeed::kRequired};
    Hook<TwoCalls> table{"test: table", HookNeed::kRequired,
                         [](const TwoCalls& t) { return t.first != nullptr && t.second != nullptr; }};
    ASSERT_EQ(HookTable().size(), before + 3);
    const HookEntry* entries[] = {EntryOf(&plain), EntryOf(&wrapped), EntryOf(&table)};
    for (const HookEntry* entry : entries) {
      ASSERT_NE(entry, nullptr);
      EXPECT_FALSE(entry->installed(entry->hook)) << entry->name;
    }
    EXPECT_EQ(entries[0]->need, HookNeed::kOptional);
    EXPECT_EQ(entries[1]->need, HookNeed::kRequired);

    plain.Set(Nothing);
    wrapped.Set([] { return 7; });
    table.Set(TwoCalls{Nothing, nullptr});
    EXPECT_TRUE(entries[0]->installed(entries[0]->hook));
    EXPECT_TRUE(entries[1]->installed(entries[1]->hook));
    EXPECT_EQ(wrapped(), 7);
    // The first pointer alone does not satisfy the table's check.
    EXPECT_FALSE(entries[2]->installed(entries[2]->hook)) << "half a table is not installed";
    table.Set(TwoCalls{Nothing, Nothing});
    EXPECT_TRUE(entries[2]->installed(entries[2]->hook));
  }
  // Leaving the scope destroys the three hooks, and each takes its entry out, so the table is back
  // to its earlier size.
  EXPECT_EQ(HookTable().size(), before);
}

}  // namespace
