/*
 * Keeps a long message in one heap block, a fixed header followed by data, and resizes it with a
 * slack of kStep bytes so that small growth does not reallocate every time. allocate only grows
 * the block. shrink also gives memory back when the block is larger than its need plus kStep. Both
 * copy the header and the first keepBytes data bytes into any new block. clear returns a missing,
 * tiny or oversized block to the basic size and keeps its header.
 */
#include "molvex/link/message.h"

#include <algorithm>

#include "pc/memory.h"

namespace {

constexpr uint32_t kBasicSize = LongMessageDynamic::kStep + kMessageHeaderSize;  // 525

// Returns the largest of the two requests plus the header, with negative requests counted as 0:
// dataBytes 3 and keepBytes -5 give 3 + 13 = 16 bytes.
uint32_t Needed(int32_t dataBytes, int32_t keepBytes) {
  int64_t larger = std::max<int64_t>(std::max<int64_t>(dataBytes, keepBytes), 0);
  return static_cast<uint32_t>(larger) + kMessageHeaderSize;
}

}  // namespace

LongMessageDynamic::LongMessageDynamic() {
  size_ = kStep + kInitialData + kMessageHeaderSize;  // 1,718 bytes
  block_ = static_cast<uint8_t*>(drvMalloc(size_));
  std::memset(block_, 0, kMessageHeaderSize);
}

LongMessageDynamic::~LongMessageDynamic() { drvFree(block_); }

void LongMessageDynamic::Replace(uint32_t size, int32_t keepBytes) {
  auto* fresh = static_cast<uint8_t*>(drvMalloc(size));
  // keepBytes of -13 keeps nothing at all, not even the header.
  int64_t keep = static_cast<int64_t>(keepBytes) + kMessageHeaderSize;
  // The copy can never pass the end of either block, so a shrinking replacement keeps only what
  // fits in it.
  keep = std::clamp<int64_t>(keep, 0, std::min(size, size_));
  if (block_ != nullptr && keep > 0) std::memcpy(fresh, block_, static_cast<size_t>(keep));
  drvFree(block_);
  block_ = fresh;
  size_ = size;
}

bool LongMessageDynamic::allocate(int32_t dataBytes, int32_t keepBytes) {
  uint32_t needed = Needed(dataBytes, keepBytes);
  if (block_ != nullptr && size_ >= needed) return true;
  Replace(kStep + needed, keepBytes);
  return true;
}

bool LongMessageDynamic::shrink(int32_t dataBytes, int32_t keepBytes) {
  uint32_t needed = Needed(dataBytes, keepBytes);
  uint32_t target = kStep + needed;
  // A block between the need and the need plus kStep is left alone, so repeated small shrinks do
  // not reallocate.
  if (block_ != nullptr && size_ >= needed && size_ <= target) return true;
  Replace(target, keepBytes);
  return true;
}

void LongMessageDynamic::clear() {
  if (block_ == nullptr || size_ <= 12 || size_ > kBasicSize) {
    uint8_t header[kMessageHeaderSize] = {};
    if (block_ != nullptr && size_ >= kMessageHeaderSize) std::memcpy(header, block_, kMessageHeaderSize);
    drvFree(block_);
    block_ = static_cast<uint8_t*>(drvMalloc(kBasicSize));
    size_ = kBasicSize;
    std::memcpy(block_, header, kMessageHeaderSize);
  }
}
