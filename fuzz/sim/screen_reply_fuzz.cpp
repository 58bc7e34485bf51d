// The PC's reply to a run-screen request as the simulator reads it: any
// bytes either parse into records that rebuild to the same length, or are
// refused; a parsed editable record never reaches past the reply.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/pinpad-sim/screen_steps.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> reply(data, data + size);
  pinpadsim::ScreenReply parsed;
  if (!pinpadsim::ParseScreenReply(reply, parsed)) return 0;
  size_t length = 4;
  for (const pinpadsim::ScreenReplyRecord& r : parsed.records) {
    Check(r.editable == ((r.flags & 0x1F00) != 0));
    Check(r.editable || r.text.empty());
    length += 17 + (r.editable ? r.text.size() + 1 : 0);
  }
  Check(length == size);
  return 0;
}
