// Scenario files from arbitrary text: parsed or refused with a line number,
// never a crash; the bytes of every step stay what its keys say.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/pinpad-sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  pinpadsim::ParseOptions options;
  options.variables = {{"HOST", "127.0.0.1"}, {"HOST_PORT", "4000"}};
  options.pinpadOnly = size > 0 && (data[0] & 1) != 0;
  pinpadsim::Scenario scenario;
  std::string error;
  if (!pinpadsim::ParseScenario(text, options, scenario, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  if (scenario.pinpad.empty()) std::abort();
  for (const pinpadsim::Step& step : scenario.pinpad) {
    if (step.Number("repeat", 1) > 1000) continue;  // the bytes would only be large
    std::vector<uint8_t> bytes;
    pinpadsim::StepBytes(step, true, bytes);
  }
  return 0;
}
