/*
 * Reads whole parameter files and steps through their BER-TLV items with 32-bit offsets, so a file
 * longer than a 16-bit TLV list can still be walked.
 */
#include "molvex/params/param_files.h"

#include "common/tlv.h"

namespace params {

std::vector<uint8_t> ReadWholeFile(const char* name) {
  std::vector<uint8_t> content;
  DrvFile file(name, DRV_FILE_READ);
  if (!file.IsOpen()) return content;
  content.resize(file.Length());
  // A short read gives an empty result, the same as a missing file.
  if (!content.empty() && !file.ReadAt(0, content.data(), static_cast<uint32_t>(content.size()))) content.clear();
  return content;
}

RawRead NextRawItem(const uint8_t* bytes, uint32_t length, uint32_t& pos, RawItem& item) {
  while (pos < length && bytes[pos] == 0) ++pos;
  if (pos >= length) return RawRead::kEnd;
  uint32_t at = pos;
  item.start = at;
  // Bit 0x20 of the first tag byte marks the item as constructed.
  item.constructed = (bytes[at] & 0x20) != 0;
  if (!common::ReadTag(bytes, at, length, item.tag)) return RawRead::kDamaged;
  if (!common::ReadLength(bytes, at, length, item.valueLength, common::TlvLengthRule::kFile)) return RawRead::kDamaged;
  // Written as a difference so that a very large length cannot overflow at + valueLength.
  if (length - at < item.valueLength) return RawRead::kDamaged;
  item.valueStart = at;
  item.end = at + item.valueLength;
  pos = item.end;
  return RawRead::kItem;
}

}  // namespace params
