// Whether a hook that a higher layer installs has been installed. Each layer
// with such hooks lists its own, so that the program can check its wiring.
#pragma once

#include <string>

struct HookState {
  std::string name;
  bool installed;
};
