// The simulator's fast file load fed from arbitrary bytes: the first 61 are
// the PC's announcement, the rest the raw stream that follows it, in pieces
// of varying size. Refused or played to its end, never a crash, a hang or a
// result that is not what the bytes say.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/pinpad-sim/fast_load.h"

namespace {

class FuzzChannel : public pinpadsim::SimChannel {
 public:
  FuzzChannel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Read(uint8_t* buffer, size_t size, int) override {
    if (position_ >= size_) return -1;  // the PC is gone: every wait ends at once
    size_t n = std::min<size_t>({size, size_ - position_, static_cast<size_t>(1 + data_[position_] % 251)});
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }
  bool Write(const uint8_t*, size_t) override { return true; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t head = std::min<size_t>(size, pinpadsim::kFastLoadBodySize);
  pinpadsim::FastLoadRequest request;
  if (!pinpadsim::ParseFastLoadRequest(std::vector<uint8_t>(data, data + head), &request)) return 0;
  if (request.digest.size() != 20 || request.name.size() > pinpadsim::kFastNameBytes) std::abort();
  FuzzChannel channel(data + head, size - head);
  pinpadsim::FastLoadFaults faults;
  faults.nakPortions = {2};
  const pinpadsim::FastLoadResult got = pinpadsim::ReceiveFastLoad(channel, {}, request, faults);
  // Short of the announced length is 253; whole is 0 or, with another digest, 251.
  const bool whole = got.content.size() == request.length;
  if (got.content.size() > request.length || (got.status == 253) == whole) std::abort();
  if (got.status != 0 && got.status != 251 && got.status != 253) std::abort();
  if (got.status == 0 && pinpadsim::FastFileAnswer(got.content).size() != pinpadsim::kFastAnswerBytes) std::abort();
  return 0;
}
