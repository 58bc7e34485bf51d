/*
 * Chooses the record source that screens and messages read, holds records in memory for tests, and
 * provides flat TLV helpers over byte vectors. termParamRecords returns the records a test set
 * with termSetParamRecords, else the store kept in the run's ParamRecordsPart. Every read walks
 * top-level items through ReadItem and common::NextTlvItem under the file length rule, so a
 * constructed item is taken as one whole value. TMemoryParamRecords matches a record by its parent
 * tag and the big-endian number in its 0xDF0B item.
 */
#include "molvex/ui/param_records.h"
#include "molvex/ui/store_param_records.h"

#include "common/tlv.h"
#include "molvex/platform/run_state.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string_view>

namespace {

struct ParamRecordsPart {
  static constexpr RunPart kSlot = RunPart::kParamRecords;
  TStoreParamRecords store;
  IParamRecords* replaced = nullptr;  // a test's records in place of the store
};

// Reads one BER-TLV item at pos; false at the end or on damaged data.
bool ReadItem(const std::vector<uint8_t>& b, size_t& pos, uint32_t& tag, size_t& start, size_t& length) {
  // NextTlvItem works in 32-bit offsets, so the end and position are clamped to UINT32_MAX; on
  // success pos moves past the item just read.
  const auto end = static_cast<uint32_t>(std::min<size_t>(b.size(), UINT32_MAX));
  auto at = static_cast<uint32_t>(std::min<size_t>(pos, end));
  uint32_t valueStart = 0, valueLength = 0;
  if (!common::NextTlvItem(b.data(), at, end, tag, valueStart, valueLength, common::TlvLengthRule::kFile)) return false;
  start = valueStart;
  length = valueLength;
  pos = at;
  return true;
}

}  // namespace

// Without records set by a test, screens and messages read the parameter store.
IParamRecords* termParamRecords() {
  ParamRecordsPart& part = RunPartOf<ParamRecordsPart>();
  return part.replaced != nullptr ? part.replaced : &part.store;
}
// Only the pointer is stored, so the records must stay alive while set; passing nullptr sends
// reads back to the store.
void termSetParamRecords(IParamRecords* records) { RunPartOf<ParamRecordsPart>().replaced = records; }

void TMemoryParamRecords::Add(uint32_t parent, std::vector<uint8_t> items) {
  records_.emplace_back(parent, std::move(items));
}

bool TMemoryParamRecords::FindRecord(uint32_t parent, uint32_t id, size_t max, std::vector<uint8_t>& items) {
  for (const auto& [tag, data] : records_) {
    std::vector<uint8_t> value;
    // Records without a 0xDF0B item are skipped, and the first match in insertion order wins.
    if (tag != parent || !tlvbytes::Find(data, kTagRecordId, value) || tlvbytes::Number(value) != id) continue;
    // With max SIZE_MAX the whole record is copied; a smaller max cuts the items at that byte,
    // possibly in the middle of an item.
    items.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(max, data.size())));
    return true;
  }
  return false;
}

std::vector<std::vector<uint8_t>> TMemoryParamRecords::Records(uint32_t parent) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& [tag, data] : records_) {
    if (tag == parent) out.push_back(data);
  }
  return out;
}

bool TMemoryParamRecords::FindMainTag(uint32_t tag, std::vector<uint8_t>& value) {
  auto it = main_.find(tag);
  if (it == main_.end()) return false;
  value = it->second;
  return true;
}

namespace tlvbytes {

void Put(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& value) {
  common::AppendTlvItem(out, tag, value.data(), value.size());
}

void PutText(std::vector<uint8_t>& out, uint32_t tag, const std::string_view text) {
  Put(out, tag, std::vector<uint8_t>(text.begin(), text.end()));
}

void PutNumber(std::vector<uint8_t>& out, uint32_t tag, uint32_t value, int bytes) {
  std::vector<uint8_t> v;
  // Example: 0x1234 with bytes 4 writes 00 00 12 34, and with bytes 2 writes 12 34.
  for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
  Put(out, tag, v);
}

bool Find(const std::vector<uint8_t>& items, uint32_t tag, std::vector<uint8_t>& value) {
  return FindWithin(items, tag, items.size(), value);
}

bool FindWithin(const std::vector<uint8_t>& items, uint32_t tag, size_t room, std::vector<uint8_t>& value) {
  size_t pos = 0, start = 0, length = 0;
  uint32_t t = 0;
  while (ReadItem(items, pos, t, start, length)) {
    if (t != tag) continue;
    // A value starting exactly at room gives an empty value and true. Example: with room 200, a
    // value at 190 of length 30 yields its first 10 bytes.
    if (start > room) return false;
    value.assign(items.begin() + static_cast<std::ptrdiff_t>(start),
                 items.begin() + static_cast<std::ptrdiff_t>(std::min(start + length, room)));
    return true;
  }
  return false;
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Items(const std::vector<uint8_t>& items) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  size_t pos = 0, start = 0, length = 0;
  uint32_t t = 0;
  while (ReadItem(items, pos, t, start, length)) {
    out.emplace_back(t, std::vector<uint8_t>(items.begin() + static_cast<std::ptrdiff_t>(start),
                                             items.begin() + static_cast<std::ptrdiff_t>(start + length)));
  }
  return out;
}

uint32_t Number(const std::vector<uint8_t>& value) {
  uint32_t n = 0;
  // Example: 01 02 gives 258; with five bytes the first one is shifted out.
  for (uint8_t b : value) n = (n << 8) | b;
  return n;
}

}  // namespace tlvbytes
