#include "molvex/params/param_files.h"

#include "common/tlv.h"

namespace params {

std::vector<uint8_t> ReadWholeFile(const char* name) {
  std::vector<uint8_t> content;
  DrvFile file(name, DRV_FILE_READ);
  if (!file.IsOpen()) return content;
  content.resize(file.Length());
  if (!content.empty() && !file.ReadAt(0, content.data(), static_cast<uint32_t>(content.size()))) content.clear();
  return content;
}

namespace {

bool ReadLength(const uint8_t* d, uint32_t& pos, uint32_t end, uint32_t& length) {
  if (pos >= end) return false;
  const uint8_t first = d[pos++];
  if ((first & 0x80) == 0) {
    length = first;
    return true;
  }
  const uint32_t n = first & 0x7Fu;
  if (n == 0 || n > 4 || end - pos < n) return false;
  length = 0;
  for (uint32_t i = 0; i < n; ++i) length = (length << 8) | d[pos++];
  return true;
}

}  // namespace

RawRead NextRawItem(const uint8_t* bytes, uint32_t length, uint32_t& pos, RawItem& item) {
  while (pos < length && bytes[pos] == 0) ++pos;
  if (pos >= length) return RawRead::kEnd;
  uint32_t at = pos;
  item.start = at;
  item.constructed = (bytes[at] & 0x20) != 0;
  if (!common::ReadTag(bytes, at, length, item.tag)) return RawRead::kDamaged;
  if (!ReadLength(bytes, at, length, item.valueLength)) return RawRead::kDamaged;
  if (length - at < item.valueLength) return RawRead::kDamaged;
  item.valueStart = at;
  item.end = at + item.valueLength;
  pos = item.end;
  return RawRead::kItem;
}

}  // namespace params
