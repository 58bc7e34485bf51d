// The simulator's side of the link fed from arbitrary bytes, as a PC could
// send them: frames of every kind, damaged or not, in any order. Nothing
// may crash or read past what arrived; answers go nowhere.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tools/pinpad-sim/pinpad_sim.h"

namespace {

// A channel that hands out the input once, then reports the PC gone, so
// that waits for acknowledgements end at once.
class FuzzChannel : public pinpadsim::SimChannel {
 public:
  FuzzChannel(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Read(uint8_t* buffer, size_t size, int) override {
    if (position_ >= size_) return -1;
    // Pieces of varying size, so that frames are split across reads.
    size_t n = std::min<size_t>({size, size_ - position_, static_cast<size_t>(1 + data_[position_] % 97)});
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }
  bool Write(const uint8_t*, size_t) override { return true; }
  bool done() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzChannel channel(data, size);
  pinpadsim::SimOptions options;
  options.restartMs = 0;
  options.legacyOnly = size > 0 && data[0] == 'L';
  pinpadsim::PinpadSim sim(&channel, options);
  for (int passes = 0; passes < 4096 && !channel.done(); ++passes) sim.Poll(0);
  return 0;
}
