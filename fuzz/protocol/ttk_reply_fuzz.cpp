// One message of a terminal handed straight to TtkHandleReply: the first
// byte is the length of the request's number (tag 0x03) taken from the
// bytes that follow, the rest is the message. So answers that belong to the
// request (read into the result, a signature saved, a receipt printed, host
// information kept) are reached as often as those that do not, beside the
// status messages and the commands. Commands 19 (it restarts the PC's
// program) and 0xA0 (the slave dispatcher, fuzzed on its own) are left out.
// Waits (a screen the terminal asks for, its time-out) do not last: each pass
// of a wait moves the clock past any timer, and a wait that never ends fails.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/protocol/ttk_harness.h"
#include "fuzz/scratch_folder.h"
#include "molvex/protocol/ttk_client.h"
#include "molvex/protocol/ttk_wire.h"
#include "molvex/services/ui_calls.h"
#include "molvex/platform/run_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || data[0] > size - 1) return 0;
  RunState run;  // every input is a run of its own
  fuzzscratch::Folder("ttk_reply_fuzz");
  ttkharness::QuietPrinting();
  const size_t numberLength = data[0];
  TtkTlvWriter request;
  request.Add(kTtkTagName, "PUR", 3);
  request.Add(kTtkTagNumber3, data + 1, numberLength);
  std::vector<uint8_t> message(data + 1 + numberLength, data + size);
  if (!ttkharness::PrepareMessage(message)) return 0;
  ttkharness::SinkEnv env;
  DavizParams params;
  DavizResult result;
  ttkharness::InstantWaits waits;
  TtkHandleReply(env, 1, request.bytes(), message.data(), message.size(), result, params);
  return 0;
}
