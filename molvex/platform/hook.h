// The seams through which a higher layer of molvex takes part in the work of
// a lower one. Every seam is a Hook defined beside the code that calls it;
// defining one enters it in the table of hooks with its name and whether the
// program must install it:
//   required  the shipped program installs it at start (InstallMolvexLayers);
//             the layer below has no useful behaviour without it.
//   optional  the layer below works without it (a replacement for tests, or
//             a step that may be left out); its comment says what happens.
// The wiring test walks the table after the program's own installation, so a
// new hook is checked the day it is added.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

enum class HookNeed { kRequired, kOptional };

struct HookEntry {
  const char* name;
  HookNeed need;
  bool (*installed)(const void* hook);
  const void* hook;
};

// Every hook of the process, in the order of their definition.
const std::vector<HookEntry>& HookTable();
void AddToHookTable(const HookEntry& entry);
void RemoveFromHookTable(const void* hook);

// One seam. Fn is a function pointer, a std::function or a pointer to a table
// of functions; an empty Fn is "not installed". `complete` says whether an
// installed value is whole; a table of functions (a struct) needs one.
template <class Fn>
class Hook {
 public:
  using Complete = bool (*)(const Fn& fn);

  Hook(const char* name, HookNeed need, Complete complete = nullptr) : complete_(complete) {
    AddToHookTable({name, need, &IsInstalled, this});
  }
  ~Hook() { RemoveFromHookTable(this); }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

  void Set(Fn fn) { fn_ = std::move(fn); }
  const Fn& get() const { return fn_; }
  explicit operator bool() const { return IsInstalled(this); }

  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return fn_(std::forward<Args>(args)...);
  }

 private:
  static bool IsInstalled(const void* hook) {
    const auto* self = static_cast<const Hook*>(hook);
    if constexpr (std::is_constructible_v<bool, const Fn&>) {
      if (!static_cast<bool>(self->fn_)) return false;
    }
    return self->complete_ == nullptr || self->complete_(self->fn_);
  }

  Fn fn_{};
  Complete complete_;
};
