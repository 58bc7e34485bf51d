// The main parameter bag: one TLV list of at most 2048 bytes, persisted
// whole in "EMVM.D" (internal to the layer; others use params.h).
#pragma once

#include <cstdint>

#include "common/tlv.h"
#include "molvex/params/params.h"
#include "molvex/platform/run_state.h"

class MainBag {
 public:
  static constexpr RunPart kSlot = RunPart::kMainBag;
  // The bag of the current run.
  static MainBag& Instance();
  MainBag() { Reset(); }

  common::T_TLV_Buffer& tlv() { return tlv_; }
  // Reads "EMVM.D" (up to the bag's size); the bytes loaded.
  uint32_t Load();
  // Writes "EMVM.D", or deletes it when the bag is empty.
  bool Save();
  // Add or replace within the size; false (bag unchanged) when refused.
  bool Set(const common::T_TLV_Item& item);
  // Removes the tag; whether it was there.
  bool Remove(uint32_t tag);
  void Reset();

 private:
  uint8_t bytes_[kMainBagSize] = {};
  common::T_TLV_Buffer tlv_;
};
