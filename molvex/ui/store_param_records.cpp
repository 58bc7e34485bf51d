/*
 * Serves the screens' record and main-tag queries from the parameter store. Each record under a
 * parent tag is copied out as its raw TLV bytes, and a record is matched on the number in its
 * kTagRecordId item. Main-bag tags are copied by value.
 */
#include "molvex/ui/store_param_records.h"

#include <algorithm>
#include <memory>

#include "molvex/params/params.h"

namespace {

std::vector<uint8_t> BytesOf(const EmvRecord& record) {
  return std::vector<uint8_t>(record.data, record.data + record.tlv.length);
}

}  // namespace

bool TStoreParamRecords::FindRecord(uint32_t parent, uint32_t id, size_t max, std::vector<uint8_t>& items) {
  // Identifiers are stored with the length the terminal gave them, so they
  // are compared as numbers rather than looked up by their bytes.
  auto record = std::make_unique<EmvRecord>();
  uint16_t index = 0;
  for (uint16_t n = emvGetFirstParentTag(parent, *record, index); n != 0;
       n = emvGetNextParentTag(parent, *record, index)) {
    std::vector<uint8_t> bytes = BytesOf(*record);
    std::vector<uint8_t> value;
    // Records with no kTagRecordId item are skipped, as are those with a different number. The
    // first match wins, so a duplicate identifier later in the file is never returned.
    if (!tlvbytes::Find(bytes, kTagRecordId, value) || tlvbytes::Number(value) != id) continue;
    if (bytes.size() > max) bytes.resize(max);
    items = std::move(bytes);
    return true;
  }
  return false;
}

std::vector<std::vector<uint8_t>> TStoreParamRecords::Records(uint32_t parent) {
  std::vector<std::vector<uint8_t>> all;
  auto record = std::make_unique<EmvRecord>();
  uint16_t index = 0;
  for (uint16_t n = emvGetFirstParentTag(parent, *record, index); n != 0;
       n = emvGetNextParentTag(parent, *record, index)) {
    all.push_back(BytesOf(*record));
  }
  return all;
}

bool TStoreParamRecords::FindMainTag(uint32_t tag, std::vector<uint8_t>& value) {
  common::T_TLV_Item item;
  // A tag that is found but has a null value counts as absent, and value is left untouched.
  if (!parFindMainTag(tag, item) || item.value == nullptr) return false;
  value.assign(item.value, item.value + item.length);
  return true;
}
