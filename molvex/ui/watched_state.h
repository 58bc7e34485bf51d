// The device state a screen watches (TStatus): controls whose flags name
// state bits show only while one of them holds, and action controls fire on
// them. The devices are asked every 950 ms, and only while the screen
// watches one of the bits that come from them. The card bits come from the
// PIN pad's last look at the card reader, which the slave services report.
#pragma once

#include <cstdint>

#include "molvex/platform/msec_counter.h"
#include "molvex/platform/status_info.h"

// State bits; each pair names two alternatives of one device.
inline constexpr uint32_t kStatePrinterReady = 0x0100, kStatePrinterNotReady = 0x0200;
inline constexpr uint32_t kStateNetworkUp = 0x0400, kStateNetworkDown = 0x0800;
inline constexpr uint32_t kStateOnBattery = 0x1000, kStateOnMains = 0x2000;
inline constexpr uint32_t kStateDeviceBits = 0x3F00;
inline constexpr uint32_t kStateStripeRead = 0x0080;
inline constexpr uint32_t kStateCardPresent = 0x4000, kStateCardAbsent = 0x8000;
inline constexpr uint32_t kStateCardBits = kStateStripeRead | kStateCardPresent | kStateCardAbsent;
inline constexpr uint32_t kStatusPollMs = 950;

// The state bits the status record gives (the level of device 7 is known
// only on battery-driven cash desks; a PC is on mains).
uint32_t StateFromStatus(const T_CUR_STATUS_INFO& record);

// What the PIN pad's last card check found: card present (with the stripe
// read when it gave the tracks) or card absent; 0 while nothing is known.
// A changed value reaches every watched state at its next poll.
void termSetCardState(uint32_t bits);
uint32_t termGetCardState();

class TStatus {
 public:
  using Source = void (*)(T_CUR_STATUS_INFO*);

  explicit TStatus(uint32_t watched);
  // Asks the devices when due and takes the card state; true when the state
  // changed since the last call (the first call asks at once). A watched
  // card bit that appears switches the display backlight on.
  bool Poll();
  uint32_t state() const { return state_; }
  bool watchesDevices() const { return (watched_ & kStateDeviceBits) != 0; }

  // Where the device status comes from (tests); nullptr: the platform's.
  static void SetSourceForTests(Source source);

 private:
  uint32_t watched_;
  uint32_t state_ = 0;
  uint32_t devices_ = 0;  // the device bits of the last poll
  bool first_ = true;
  drv_deadline_t next_ = 0;
};
