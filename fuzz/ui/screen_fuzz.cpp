// Screens from arbitrary parameter records and requests. The input is a run
// of TLV items: screens (0xFF24), details (0xFF2D), hardware overrides
// (0xFF2C) and messages (0xFF10) become the parameter records; an item 0xC0
// is the run-screen request; an item 0xC1 holds keys. The screen is loaded,
// started and stepped with the keys; a laid-out screen keeps every control
// on the display, and nothing may hang.
//
// With an item 0xC2 the request also runs whole, as the PIN pad's command
// does: a modal screen typed the keys while it waits, then left alone with
// its clock running fast under a time-out of one second; it must end, and
// its reply must hold one well-formed record per parameter.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/byte_order.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/platform/system.h"
#include "molvex/platform/run_state.h"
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
  // The harness moves the clock itself: a modal screen's waits between
  // passes need not last.
  drvSkipIdleWaitsForTests(true);
  return dynamic_cast<IKeyboard*>(ISystem::Instance()->GetDevice(DEVICE_KEYBOARD));
}

constexpr int kMaxModalPasses = 2000;
// The clock moves 1.5 s a pass at first, then by more than any timer a
// request can set (2^32 ms), so that every timer is due on every pass: a
// one-time animation, however slow the PIN pad asked it to be, ends within
// a pass per frame, and only a screen that truly never ends fails.
constexpr int kShortClockPasses = 40;
constexpr int64_t kClockStepMs = 1500;
constexpr int64_t kLongClockStepMs = int64_t{1} << 32;

uint32_t BigEndian(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The reply of a modal request: the result, then per parameter its
// identifier, flags, eight zero bytes, the edited text of an editable field
// with its zero (the screen-operation record is none), and a closing zero.
void CheckModalReply(const std::vector<uint8_t>& reply, const T_Screen_Options& options) {
  Check(reply.size() >= 4);
  size_t at = 4;
  for (const T_Param_Msg& p : options.params) {
    Check(reply.size() - at >= 17);
    Check(BigEndian(reply.data() + at) == p.id && BigEndian(reply.data() + at + 4) == p.flags);
    for (size_t i = 8; i < 16; ++i) Check(reply[at + i] == 0);
    at += 16;
    if ((p.flags & kParamEditable) != 0 && p.id != kScreenOperationRecordId) {
      size_t end = at;
      while (end < reply.size() && reply[end] != 0) ++end;
      Check(end < reply.size() && end - at < kEditBuffer);
      at = end + 1;
    }
    Check(at < reply.size() && reply[at] == 0);
    ++at;
  }
  Check(at == reply.size());
}

void RunModal(std::vector<uint8_t> request, const std::vector<uint8_t>& keys, IKeyboard* keyboard) {
  // A time-out of one second, whatever the request said.
  common::DWORD_HSB_B(1, request.data() + kScreenRequestTimeoutAt);
  uint32_t number = 0;
  bool background = false;
  T_Screen_Options options;
  Check(DecodeScreenRequest(request.data(), request.size(), number, options, background) && !background);
  size_t typed = 0;
  int passes = 0;
  int64_t offset = 0;
  drvSetIdleHook([&] {
    Check(++passes < kMaxModalPasses + static_cast<int>(keys.size()));  // a screen that never ends
    if (typed < keys.size() && keyboard != nullptr) {
      keyboard->SetKeyPress(keys[typed++]);
    } else {
      offset += passes < kShortClockPasses + static_cast<int>(keys.size()) ? kClockStepMs : kLongClockStepMs;
      drvSetClockOffsetForTests(offset);
    }
  });
  std::vector<uint8_t> reply;
  Check(termScreenRequest(request.data(), request.size(), reply) == 0);
  drvSetIdleHook(nullptr);
  drvSetClockOffsetForTests(0);
  CheckModalReply(reply, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunState run;  // every input runs as a run of its own
  std::vector<uint8_t> bytes(data, data + size);
  TMemoryParamRecords records;
  std::vector<uint8_t> request, keys;
  bool modal = false;
  for (auto& [tag, value] : tlvbytes::Items(bytes)) {
    switch (tag) {
      case kTagScreen:
      case kTagScreenDetails:
      case kTagHardwareOverride:
      case kTagMessage: records.Add(tag, value); break;
      case 0xC0: request = value; break;
      case 0xC1: keys = value; break;
      case 0xC2: modal = true; break;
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
        Check(c.left >= 0 && c.left < nDisplayWidth() && c.right >= 0 && c.right < nDisplayWidth());
        Check(c.top >= 0 && c.top < nDisplayHeight() && c.bottom >= 0 && c.bottom < nDisplayHeight());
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
    if (modal) {
      RunState modal_run;  // the whole request as the next run, with the same records
      termSetParamRecords(&records);
      RunModal(request, keys, Keyboard());
    }
  }
  termSetParamRecords(nullptr);
  return 0;
}
