// One message of a terminal handed straight to TtkHandleReply: the first
// byte is the length of the request's number (tag 0x03) taken from the
// bytes that follow, the rest is the message. So answers that belong to the
// request (read into the result, a signature saved, a receipt printed, host
// information kept) are reached as often as those that do not, beside the
// status messages and the commands. Commands 19 (it restarts the PC's
// program) and 0xA0 (the slave dispatcher, fuzzed on its own) are left out.
// Waits (a screen the terminal asks for, its time-out) do not last: each pass
// of a wait moves the clock past any timer, and a wait that never ends fails.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "fuzz/scratch_folder.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/protocol/ttk_client.h"
#include "molvex/protocol/ttk_wire.h"
#include "molvex/services/ui_calls.h"

namespace {

class SinkEnv : public TtkSessionEnv {
 public:
  void SendCommandReply(const LongMessage& reply) override { replies += reply.msg()->length; }
  HostRelay& relay() override { return relay_; }
  size_t replies = 0;

 private:
  HostRelay relay_;
};

constexpr int64_t kClockStepMs = int64_t{1} << 32;  // past any timer
constexpr int kMaxWaitPasses = 100000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || data[0] > size - 1) return 0;
  fuzzscratch::Folder("ttk_reply_fuzz");
  slvUi().writeSpoolAndPrint = nullptr;
  const size_t numberLength = data[0];
  TtkTlvWriter request;
  request.Add(kTtkTagName, "PUR", 3);
  request.Add(kTtkTagNumber3, data + 1, numberLength);
  std::vector<uint8_t> message(data + 1 + numberLength, data + size);
  if (TtkMessageKind(message.data(), message.size()) == TtkKind::kCommand) {
    size_t n = 0;
    const uint8_t* command = TtkFindTag(message.data(), message.size(), kTtkTagCommand, &n);
    // Read as the client reads it: one byte, or a little-endian word.
    const uint16_t code = command == nullptr || n == 0 ? 0 : n == 1 ? command[0] : common::MSB_WORD(command);
    if (code == 19 || code == 0xA0) return 0;
    // A screen the terminal asks for gets a time-out of one second, as in the
    // screen harness: no key ever comes here, and a screen without a
    // time-out rightly waits for one for ever.
    const bool screen = code == 0xC0;
    size_t dataLength = 0;
    const uint8_t* screenData = TtkFindTag(message.data(), message.size(), kTtkTagCommandData, &dataLength);
    if (screen && screenData != nullptr && dataLength >= 12) {
      uint8_t* timeout = message.data() + (screenData - message.data()) + 8;
      timeout[0] = timeout[1] = timeout[2] = 0;
      timeout[3] = 1;
    }
  }
  SinkEnv env;
  DavizParams params;
  DavizResult result;
  drvSkipIdleWaitsForTests(true);
  int passes = 0;
  drvSetIdleHook([&passes] {
    if (++passes > kMaxWaitPasses) std::abort();
    drvSetClockOffsetForTests(passes * kClockStepMs);
  });
  TtkHandleReply(env, 1, request.bytes(), message.data(), message.size(), result, params);
  drvSetIdleHook(nullptr);
  drvSetClockOffsetForTests(0);
  return 0;
}
