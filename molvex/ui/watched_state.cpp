/*
 * Combines the platform status record with a card state into the bit set a screen watches, and
 * reports a change on each poll. The card bits and the test source live in one
 * RunPartOf<CardState> slot that every TStatus reads. Each TStatus keeps its own device bits, its
 * last state and its poll deadline.
 */
#include "molvex/ui/watched_state.h"

#include "molvex/platform/system.h"
#include "molvex/platform/run_state.h"

namespace {

struct CardState {
  static constexpr RunPart kSlot = RunPart::kCardState;
  TStatus::Source source = nullptr;
  uint32_t bits = 0;
};

}  // namespace

uint32_t StateFromStatus(const T_CUR_STATUS_INFO& record) {
  // For example, printer_ready 1, network_up 0 and level 0xFF give 0x0100 | 0x0800 | 0x2000 =
  // 0x2900.
  uint32_t state = record.printer_ready == 1 ? kStatePrinterReady : kStatePrinterNotReady;
  state |= record.network_up == 1 ? kStateNetworkUp : kStateNetworkDown;
  state |= record.level != 0xFF ? kStateOnBattery : kStateOnMains;
  return state;
}

// The mask keeps device bits out of the card state. For example, 0x4100 is stored as 0x4000.
void termSetCardState(uint32_t bits) { RunPartOf<CardState>().bits = bits & kStateCardBits; }
uint32_t termGetCardState() { return RunPartOf<CardState>().bits; }

TStatus::TStatus(uint32_t watched) : watched_(watched) {}

void TStatus::SetSourceForTests(Source source) { RunPartOf<CardState>().source = source; }

bool TStatus::Poll() {
  const bool first = first_;
  first_ = false;
  // The first call asks the devices at once, without the timer. A screen that watches no device
  // bit never asks.
  if (watchesDevices() && (first || drvCheckTimer(next_))) {
    next_ = drvSetTimer(kStatusPollMs);
    T_CUR_STATUS_INFO record{};
    const Source source = RunPartOf<CardState>().source;
    (source != nullptr ? source : drvGetStatusInfo)(&record);
    devices_ = StateFromStatus(record);
  }
  const uint32_t card = RunPartOf<CardState>().bits & watched_;
  // The cashier is to see what the card did: a card bit that appears lights the display.
  if ((card & ~state_) != 0) drvBacklite(1);
  const uint32_t state = devices_ | card;
  // A device-watching screen reports a change on its first poll even when the combined state
  // happens to match state_.
  const bool changed = state != state_ || (first && watchesDevices());
  state_ = state;
  return changed;
}
