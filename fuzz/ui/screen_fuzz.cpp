// Screens from arbitrary parameter records and requests. The input is a run
// of TLV items: screens (0xFF24), details (0xFF2D), hardware overrides
// (0xFF2C) and messages (0xFF10) become the parameter records; an item 0xC0
// is the run-screen request; an item 0xC1 holds keys. The screen is loaded,
// started and stepped with the keys; a laid-out screen keeps every control
// on the display, and nothing may hang.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "molvex/platform/system.h"
#include "molvex/ui/display_adapter.h"
#include "molvex/ui/param_records.h"
#include "molvex/ui/screens.h"
#include "molvex/ui/ui_registration.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

IKeyboard* Keyboard() {
  static bool registered = [] {
    RegisterUiDevices();
    return true;
  }();
  (void)registered;
  return dynamic_cast<IKeyboard*>(ISystem::Instance()->GetDevice(DEVICE_KEYBOARD));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  TMemoryParamRecords records;
  std::vector<uint8_t> request, keys;
  for (auto& [tag, value] : tlvbytes::Items(bytes)) {
    switch (tag) {
      case kTagScreen:
      case kTagScreenDetails:
      case kTagHardwareOverride:
      case kTagMessage: records.Add(tag, value); break;
      case 0xC0: request = value; break;
      case 0xC1: keys = value; break;
      default: break;
    }
  }
  termSetParamRecords(&records);
  IKeyboard* keyboard = Keyboard();

  uint32_t number = 0;
  bool background = false;
  T_Screen_Options options;
  if (DecodeScreenRequest(request.data(), request.size(), number, options, background)) {
    std::unique_ptr<UScreen> screen;
    if (UScreen::Load(number, &options, screen) == 0 && screen->Start() == kScrKeepRunning) {
      for (const UControl& c : screen->controls()) {
        Check(c.left >= 0 && c.left < nDisplayWidth && c.right >= 0 && c.right < nDisplayWidth);
        Check(c.top >= 0 && c.top < nDisplayHeight && c.bottom >= 0 && c.bottom < nDisplayHeight);
      }
      for (uint8_t key : keys) {
        if (keyboard != nullptr) keyboard->SetKeyPress(key);
        screen->Step(false);
      }
    }
    // Background requests answer at once whatever the screen does.
    if (background) {
      std::vector<uint8_t> reply;
      Check(termScreenRequest(request.data(), request.size(), reply) == 0 && reply.size() == 4);
      termUpdateWallpaper();
    }
  }
  termResetScreensForTests();
  termSetParamRecords(nullptr);
  return 0;
}
