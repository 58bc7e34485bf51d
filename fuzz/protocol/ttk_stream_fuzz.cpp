// A terminal's byte stream on TCP from arbitrary bytes: the message reader
// (length prefixes, skipped lengths, bodies cut off) and the handling of
// every message it yields. The first byte sets how many bytes each read
// gets, so that prefixes and bodies arrive split. What the messages write
// (a signature picture, the terminal log) goes into a scratch folder. The
// commands left out and the waits are those of the reply harness.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/protocol/ttk_harness.h"
#include "fuzz/scratch_folder.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/protocol/ttk_client.h"
#include "molvex/protocol/ttk_wire.h"
#include "molvex/services/ui_calls.h"
#include "molvex/platform/run_state.h"

namespace {

class BytesSource : public ITtkByteSource {
 public:
  BytesSource(const uint8_t* data, size_t size, uint32_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  int32_t Receive(uint8_t* buffer, uint32_t count, uint32_t) override {
    if (pos_ >= size_) return -1;
    size_t n = count < chunk_ ? count : chunk_;
    if (n > size_ - pos_) n = size_ - pos_;
    for (size_t i = 0; i < n; ++i) buffer[i] = data_[pos_ + i];
    pos_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t chunk_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  RunState run;  // every input is a run of its own
  fuzzscratch::Folder("ttk_stream_fuzz");
  ttkharness::QuietPrinting();
  BytesSource source(data + 1, size - 1, 1u + data[0]);
  TtkMessageReader reader;
  ttkharness::SinkEnv env;
  const std::vector<uint8_t> request = {0x03, 0x02, '4', '2'};
  std::vector<uint8_t> body;
  DavizParams params;
  for (int steps = 0; steps < 256; ++steps) {
    const TtkRead read = reader.Next(source, 0, drvGetTimeMSec64() + 1000, body);
    if (read == TtkRead::kFailed || read == TtkRead::kIncomplete) break;
    if (read != TtkRead::kMessage || !ttkharness::PrepareMessage(body)) continue;
    DavizResult result;
    ttkharness::InstantWaits waits;
    TtkHandleReply(env, 1, request, body.data(), body.size(), result, params);
  }
  return 0;
}
