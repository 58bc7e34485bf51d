// The device state a screen watches (TStatus): controls whose flags name
// state bits show only while one of them holds, and action controls fire on
// them. The devices are asked every 950 ms, and only while the screen
// watches one of the bits that come from them.
#pragma once

#include <cstdint>

#include "molvex/platform/msec_counter.h"
#include "molvex/platform/status_info.h"

// State bits; each pair names two alternatives of one device.
inline constexpr uint32_t kStatePrinterReady = 0x0100, kStatePrinterNotReady = 0x0200;
inline constexpr uint32_t kStateNetworkUp = 0x0400, kStateNetworkDown = 0x0800;
inline constexpr uint32_t kStateOnBattery = 0x1000, kStateOnMains = 0x2000;
inline constexpr uint32_t kStateDeviceBits = 0x3F00;
inline constexpr uint32_t kStatusPollMs = 950;

// The state bits the status record gives (the level of device 7 is known
// only on battery-driven cash desks; a PC is on mains).
uint32_t StateFromStatus(const T_CUR_STATUS_INFO& record);

class TStatus {
 public:
  using Source = void (*)(T_CUR_STATUS_INFO*);

  explicit TStatus(uint32_t watched);
  // Asks the devices when due; true when the state changed since the last
  // call (the first call asks at once).
  bool Poll();
  uint32_t state() const { return state_; }
  bool watchesDevices() const { return (watched_ & kStateDeviceBits) != 0; }

  // Where the device status comes from (tests); nullptr: the platform's.
  static void SetSourceForTests(Source source);

 private:
  uint32_t watched_;
  uint32_t state_ = 0;
  bool first_ = true;
  drv_deadline_t next_ = 0;
};
