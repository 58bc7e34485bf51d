#include "molvex/ui/watched_state.h"

namespace {

TStatus::Source g_source = nullptr;

}  // namespace

uint32_t StateFromStatus(const T_CUR_STATUS_INFO& record) {
  uint32_t state = record.printer_ready == 1 ? kStatePrinterReady : kStatePrinterNotReady;
  state |= record.network_up == 1 ? kStateNetworkUp : kStateNetworkDown;
  state |= record.level != 0xFF ? kStateOnBattery : kStateOnMains;
  return state;
}

TStatus::TStatus(uint32_t watched) : watched_(watched) {}

void TStatus::SetSourceForTests(Source source) { g_source = source; }

bool TStatus::Poll() {
  const bool first = first_;
  first_ = false;
  if (!watchesDevices()) return first && state_ != 0;
  if (!first && !drvCheckTimer(next_)) return false;
  next_ = drvSetTimer(kStatusPollMs);
  T_CUR_STATUS_INFO record{};
  (g_source != nullptr ? g_source : drvGetStatusInfo)(&record);
  const uint32_t state = StateFromStatus(record);
  const bool changed = first || state != state_;
  state_ = state;
  return changed;
}
