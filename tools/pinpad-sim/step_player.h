// A PIN pad played one step at a time, as the steps are chosen (by a person
// at the browser page), instead of a whole [pinpad] part at once: the serial
// PIN pad and the terminal on TCP both play steps this way.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "tools/pinpad-sim/scenario.h"

namespace pinpadsim {

class StepPlayer {
 public:
  using LogHook = std::function<void(const std::string& line)>;
  virtual ~StepPlayer() = default;
  // Plays one [pinpad] step; false with why when it failed.
  virtual bool PlayStep(const Step& step, std::string* error) = 0;
  // Serves the link for about ms when no step is due: what the PC asks on its
  // own is answered, anything else is logged as unexpected.
  virtual void Idle(int ms) = 0;
  // Whether the PC holds its end of the link.
  virtual bool PeerPresent() = 0;
  // Every transcript line also goes to hook (the page shows them).
  void SetLogHook(LogHook hook) { hook_ = std::move(hook); }

 protected:
  void Hook(const std::string& line) {
    if (hook_) hook_(line);
  }

 private:
  LogHook hook_;
};

}  // namespace pinpadsim
