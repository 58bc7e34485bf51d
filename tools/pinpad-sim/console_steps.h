// The [console] part of a case: what the cashier sees on molvex's console
// and what they type, played in order while molvex runs. Rows and columns
// are counted from 0 at the top left; a text's place is that of its first
// showing (the top row, then the left).
#pragma once

#include <string>

#include "tools/pinpad-sim/case_checks.h"
#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/tmux_console.h"

namespace pinpadsim {

class ConsoleSteps {
 public:
  explicit ConsoleSteps(TmuxConsole& console) : console_(console) {}

  // One step through the keyword table; false with what was expected and found.
  bool Play(const Step& step, Finding* finding);
  // The console as the last step saw it.
  const std::string& lastScreen() const { return screen_; }

  // The keywords of the table (keywords.cpp).
  bool Wait(const Step& step, Finding* finding);
  bool Gone(const Step& step, Finding* finding);
  bool See(const Step& step, Finding* finding);
  bool Absent(const Step& step, Finding* finding);
  bool Reversed(const Step& step, Finding* finding);
  bool Frame(const Step& step, Finding* finding);
  bool Press(const Step& step, Finding* finding);

 private:
  // Reads the console until holds is true of it, at most within= ms.
  template <typename Holds>
  bool Await(const Step& step, Holds holds);

  TmuxConsole& console_;
  std::string screen_;
};

}  // namespace pinpadsim
