// What the two terminal harnesses share: a session that only counts the
// replies it is given, the choice of the commands they leave out, and waits
// that do not last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/byte_order.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/protocol/ttk_client.h"
#include "molvex/protocol/ttk_wire.h"
#include "molvex/services/ui_calls.h"
#include "molvex/ui/screens.h"

namespace ttkharness {

class SinkEnv : public TtkSessionEnv {
 public:
  void SendCommandReply(const LongMessage& reply) override { replies += reply.msg()->length; }
  HostRelay& relay() override { return relay_; }
  size_t replies = 0;

 private:
  HostRelay relay_;
};

// Readies a terminal message for handling. Commands 19 (it restarts the PC's
// program) and 0xA0 (the slave dispatcher, fuzzed on its own) are left out:
// false. A screen the terminal asks for gets a time-out of one second, as in
// the screen harness: no key ever comes here, and a screen without a time-out
// rightly waits for one for ever.
inline bool PrepareMessage(std::vector<uint8_t>& message) {
  if (TtkMessageKind(message.data(), message.size()) != TtkKind::kCommand) return true;
  uint16_t code = 0;
  TtkCommandCode(message.data(), message.size(), &code);
  if (code == 19 || code == 0xA0) return false;
  size_t dataLength = 0;
  const uint8_t* screenData = TtkFindTag(message.data(), message.size(), kTtkTagCommandData, &dataLength);
  if (code == 0xC0 && screenData != nullptr && dataLength > kScreenRequestTimeoutAt + 3) {
    common::DWORD_HSB_B(1, message.data() + (screenData - message.data()) + kScreenRequestTimeoutAt);
  }
  return true;
}

// A receipt in an answer goes through the print calls without leaving a
// cheque and a spool behind for every input.
inline void QuietPrinting() {
  slvUi().initNewCheck = [] { return 0; };
  slvUi().writeSpoolAndPrint = [](const char*, uint8_t) {};
  slvUi().doneNewCheck = [] {};
}

// While it lives, waits return at once and each pass of a wait moves the
// clock past any timer; a wait that never ends fails the run.
class InstantWaits {
 public:
  InstantWaits() {
    drvSkipIdleWaitsForTests(true);
    drvSetIdleHook([] {
      if (++passes_ > kMaxWaitPasses) std::abort();
      drvSetClockOffsetForTests(passes_ * kClockStepMs);
    });
  }
  ~InstantWaits() {
    drvSetIdleHook(nullptr);
    drvSetClockOffsetForTests(0);
    drvSkipIdleWaitsForTests(false);
    passes_ = 0;
  }
  InstantWaits(const InstantWaits&) = delete;
  InstantWaits& operator=(const InstantWaits&) = delete;

 private:
  static constexpr int64_t kClockStepMs = int64_t{1} << 32;  // past any timer
  static constexpr int kMaxWaitPasses = 100000;
  static inline int passes_ = 0;
};

}  // namespace ttkharness
