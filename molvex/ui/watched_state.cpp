#include "molvex/ui/watched_state.h"

#include "molvex/platform/system.h"

namespace {

TStatus::Source g_source = nullptr;
uint32_t g_cardState = 0;

}  // namespace

uint32_t StateFromStatus(const T_CUR_STATUS_INFO& record) {
  uint32_t state = record.printer_ready == 1 ? kStatePrinterReady : kStatePrinterNotReady;
  state |= record.network_up == 1 ? kStateNetworkUp : kStateNetworkDown;
  state |= record.level != 0xFF ? kStateOnBattery : kStateOnMains;
  return state;
}

void termSetCardState(uint32_t bits) { g_cardState = bits & kStateCardBits; }
uint32_t termGetCardState() { return g_cardState; }

TStatus::TStatus(uint32_t watched) : watched_(watched) {}

void TStatus::SetSourceForTests(Source source) { g_source = source; }

bool TStatus::Poll() {
  const bool first = first_;
  first_ = false;
  if (watchesDevices() && (first || drvCheckTimer(next_))) {
    next_ = drvSetTimer(kStatusPollMs);
    T_CUR_STATUS_INFO record{};
    (g_source != nullptr ? g_source : drvGetStatusInfo)(&record);
    devices_ = StateFromStatus(record);
  }
  const uint32_t card = g_cardState & watched_;
  // The cashier is to see what the card did: a card bit that appears lights the display.
  if ((card & ~state_) != 0) drvBacklite(1);
  const uint32_t state = devices_ | card;
  const bool changed = state != state_ || (first && watchesDevices());
  state_ = state;
  return changed;
}
