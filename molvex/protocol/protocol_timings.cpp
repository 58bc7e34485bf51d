#include "molvex/protocol/protocol_timings.h"

#include <algorithm>

#include "molvex/link/link_timings.h"

namespace {
ProtocolTimings g_timings;
}

ProtocolTimings& ProtocolTimingsForTests() { return g_timings; }
const ProtocolTimings& ProtocolTiming() { return g_timings; }
void ResetProtocolTimings() { g_timings = ProtocolTimings{}; }

void ScaleProtocolTimings(uint32_t divisor) {
  if (divisor <= 1) return;
  ProtocolTimings t;
  t.heartbeatMs /= divisor;
  t.pinpadRecoveryPauseMs /= divisor;
  t.pinpadRecoveryTestMs /= divisor;
  t.welcomeScreenMs /= divisor;
  t.welcomeTestMs /= divisor;
  t.welcomeTestPauseMs /= divisor;
  t.terminalAnswerMs /= divisor;
  t.rebootDivisor = divisor;
  g_timings = t;
  // The pause after a PIN pad restart (software load) belongs to the link.
  LinkTimingsForTests().restartWaitMs = LinkTimings{}.restartWaitMs / divisor;
  // A raw portion still needs time to cross a loaded test machine.
  LinkTimingsForTests().rawByteWaitMs = std::max<uint32_t>(1000, LinkTimings{}.rawByteWaitMs / divisor);
}
