#include "molvex/protocol/protocol_timings.h"

#include <algorithm>

#include "molvex/link/link_timings.h"
#include "molvex/platform/run_state.h"

namespace {

struct TimingsPart {
  static constexpr RunPart kSlot = RunPart::kProtocolTimings;
  ProtocolTimings timings;
};

}  // namespace

ProtocolTimings& ProtocolTimingsForTests() { return RunPartOf<TimingsPart>().timings; }
const ProtocolTimings& ProtocolTiming() { return RunPartOf<TimingsPart>().timings; }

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
  RunPartOf<TimingsPart>().timings = t;
  // The pause after a PIN pad restart (software load) belongs to the link.
  LinkTimingsForTests().restartWaitMs = LinkTimings{}.restartWaitMs / divisor;
  // A raw portion still needs time to cross a loaded test machine.
  LinkTimingsForTests().rawByteWaitMs = std::max<uint32_t>(1000, LinkTimings{}.rawByteWaitMs / divisor);
}
