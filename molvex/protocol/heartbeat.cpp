/*
 * Sets the limits of the heartbeat instance for the run, and restarts the time of the last sign of
 * life.
 */
#include "molvex/protocol/heartbeat.h"

#include "molvex/protocol/protocol_timings.h"
#include "pc/report.h"

HeartBeatObject& HeartBeatObject::Instance() { return RunPartOf<HeartBeatObject>(); }

void HeartBeatObject::SetHeartBeatLostSeconds(int32_t seconds) {
  if (seconds < 0) seconds = 0;
  ReportString("WaitPinpadSeconds=%d", seconds);
  // Negative seconds count as 0, which turns the limit off; 5 seconds gives 5000 ms.
  lostLimitMs_ = static_cast<uint32_t>(seconds) * 1000u;
  TouchLast();
}

void HeartBeatObject::SetHeartBeatTimeout(uint8_t status, uint32_t ms) {
  TouchLast();
  // With dynamic mode off, the reported interval is only logged and the time-out is left as it
  // was.
  if (dynamic_) timeoutMs_ = ms;
  ReportString("Status %d. Timeout %d. Dynamic tmo:%s", status, static_cast<int>(ms), dynamic_ ? "on" : "off");
}
