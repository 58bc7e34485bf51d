/*
 * Reads, writes and edits BER-TLV lists held in caller memory. Every reader goes through one
 * search: ReadItem decodes a single item with ReadTag and ReadLength, Search walks items with a
 * stack of end offsets, and FindAndFill turns the hit into an item of pointers and leaves the read
 * position after it. Writers encode at the used end after checking room, and DeleteTag and a
 * replacing AddTag close the gap with RemoveBytes, which keeps the read position on the same
 * following item. NextTlvItem and AppendTlvItem work on plain ranges and vectors instead.
 */
#include "common/tlv.h"

#include <cstring>
#include <vector>

#include "common/byte_order.h"

namespace common {
namespace {

// Nesting deeper than this is not walked into: real lists nest two or three
// levels, and the walk must not be at the mercy of a hostile list.
constexpr int kMaxDepth = 32;

// Offsets relative to the buffer's data: start is the first tag byte, end is one past the value,
// and constructed comes from bit 0x20 of the first tag byte.
struct Parsed {
  uint32_t tag = 0;
  uint32_t start = 0;
  uint32_t valueStart = 0;
  uint32_t valueLength = 0;
  uint32_t end = 0;
  bool constructed = false;
};

// The item at pos inside [pos, end), padding skipped. False at the end of the
// list or at an item that does not fit.
bool ReadItem(const uint8_t* d, uint32_t pos, uint32_t end, Parsed& p) {
  while (pos < end && d[pos] == 0) ++pos;
  // Fewer than two bytes cannot hold a tag and a length, so a lone trailing byte ends the list.
  if (pos > end || end - pos < 2) return false;
  p.start = pos;
  p.constructed = (d[pos] & 0x20) != 0;
  if (!ReadTag(d, pos, end, p.tag)) return false;
  if (!ReadLength(d, pos, end, p.valueLength)) return false;
  // For a nested walk, end is the enclosing item's end, so a child can never claim bytes beyond
  // its parent.
  if (end - pos < p.valueLength) return false;
  p.valueStart = pos;
  p.end = pos + p.valueLength;
  return true;
}

void Fill(const T_TLV_Buffer& b, const Parsed& p, T_TLV_Item& item) {
  item.tag = p.tag;
  item.value = b.data + p.valueStart;
  item.length = static_cast<uint16_t>(p.valueLength);
  item.start = b.data + p.start;
  item.total = static_cast<uint16_t>(p.end - p.start);
}

// The search shared by every reader. want 0 matches any tag; descend walks
// into constructed items depth first. A list inside a constructed item that
// ends or breaks off only ends the walk of that item: its bounds were checked
// against the enclosing list, so the walk goes on after it.
bool Search(const T_TLV_Buffer& b, uint32_t from, uint32_t want, bool descend, Parsed& hit) {
  if (b.data == nullptr) return false;
  // ends[depth] is the end offset of the list walked at that depth; ends[0] is the used length.
  uint32_t ends[kMaxDepth + 1];
  int depth = 0;
  ends[0] = b.length;
  uint32_t pos = from;
  for (;;) {
    Parsed p;
    // A failed read inside a constructed item jumps to that item's end and pops one level: a
    // parent spanning [4, 20) whose children break at 12 resumes at 20.
    if (pos > ends[depth] || !ReadItem(b.data, pos, ends[depth], p)) {
      if (depth == 0) return false;
      pos = ends[depth];
      --depth;
      continue;
    }
    // The match is tested before descending, so a constructed item with the wanted tag is itself
    // the hit and its children are not searched.
    if (want == 0 || p.tag == want) {
      hit = p;
      return true;
    }
    // At kMaxDepth a constructed item is stepped over whole, like a primitive one.
    if (descend && p.constructed && depth < kMaxDepth && p.valueLength != 0) {
      ends[++depth] = p.end;
      pos = p.valueStart;
      continue;
    }
    pos = p.end;
  }
}

bool FindAndFill(T_TLV_Buffer& b, uint32_t from, uint32_t want, bool descend, T_TLV_Item& item) {
  Parsed p;
  if (!Search(b, from, want, descend, p)) return false;
  Fill(b, p, item);
  // The position is the hit's end offset even when the hit was nested.
  b.position = static_cast<uint16_t>(p.end);
  return true;
}

// Removes [start, start + size) from the used bytes, keeping the read
// position on the same following item.
void RemoveBytes(T_TLV_Buffer& b, uint32_t start, uint32_t size) {
  const uint32_t end = start + size;
  std::memmove(b.data + start, b.data + end, b.length - end);
  b.length = static_cast<uint16_t>(b.length - size);
  // Removing [10, 15) moves a position of 20 to 15, and a position of 12, inside the removed item,
  // to 10.
  if (b.position >= end) {
    b.position = static_cast<uint16_t>(b.position - size);
  } else if (b.position > start) {
    b.position = static_cast<uint16_t>(start);
  }
}

// This and ReadBig are called only after IsNumberLength has passed, so the default branch reads
// exactly 4 bytes.
uint32_t ReadLittle(const uint8_t* p, uint32_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return MSB_WORD(p);
    default: return MSB_DWORD(p);
  }
}

uint32_t ReadBig(const uint8_t* p, uint32_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return HSB_WORD_B(p);
    default: return HSB_DWORD_B(p);
  }
}

bool IsNumberLength(uint32_t len) { return len == 1 || len == 2 || len == 4; }

// Two-byte tags of these ranges end after their second byte whatever its top bit.
bool EndsAfterSecondByte(uint32_t twoBytes) {
  return (twoBytes >= 0xFFE0 && twoBytes <= 0xFFFF) ||
         (twoBytes >= 0x1F00 && twoBytes <= 0x1FFF && twoBytes != 0x1FB0);
}

}  // namespace

bool ReadLength(const uint8_t* d, uint32_t& pos, uint32_t end, uint32_t& length, TlvLengthRule rule) {
  if (pos >= end) return false;
  const uint8_t first = d[pos++];
  if ((first & 0x80) == 0) {
    length = first;
    return true;
  }
  const uint32_t n = first & 0x7Fu;
  if (end - pos < n) return false;
  if (rule == TlvLengthRule::kFile && (n == 0 || n > 4)) return false;
  // Under the message rule the mask keeps the last two bytes: 83 01 00 05 builds 0x10005 and keeps
  // 5.
  const uint32_t keep = rule == TlvLengthRule::kFile ? 0xFFFFFFFFu : 0xFFFFu;
  length = 0;
  for (uint32_t i = 0; i < n; ++i) length = ((length << 8) | d[pos++]) & keep;
  return true;
}

bool NextTlvItem(const uint8_t* d, uint32_t& pos, uint32_t end, uint32_t& tag, uint32_t& valueStart,
                 uint32_t& valueLength, TlvLengthRule rule) {
  // Works on a copy of pos, so on failure the caller's position, padding included, is unchanged.
  uint32_t at = pos;
  while (at < end && d[at] == 0) ++at;
  uint32_t length = 0;
  if (at >= end || !ReadTag(d, at, end, tag) || !ReadLength(d, at, end, length, rule) || length > end - at) {
    return false;
  }
  valueStart = at;
  valueLength = length;
  pos = at + length;
  return true;
}

void AppendTlvItem(std::vector<uint8_t>& out, uint32_t tag, const uint8_t* value, size_t length) {
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(tag >> shift);
    if (byte != 0 || started || shift == 0) {
      out.push_back(byte);
      started = true;
    }
  }
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    // Long form takes as many length bytes as the value needs, up to four: a 300-byte value gets
    // 82 01 2C.
    int bytes = 1;
    while (bytes < 4 && (length >> (8 * bytes)) != 0) ++bytes;
    out.push_back(static_cast<uint8_t>(0x80 | bytes));
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  }
  if (length != 0) out.insert(out.end(), value, value + length);
}

bool ReadTag(const uint8_t* d, uint32_t& pos, uint32_t end, uint32_t& tag) {
  if (pos >= end) return false;
  const uint8_t first = d[pos++];
  tag = first;
  if ((first & 0x1F) != 0x1F) return true;
  for (int count = 1;; ++count) {
    // count is the number of bytes already read, so a fifth tag byte is refused.
    if (count == 4 || pos >= end) return false;
    const uint8_t b = d[pos++];
    tag = (tag << 8) | b;
    // 1F 85 ends here as tag 0x1F85 although 0x85 has its top bit set; 9F 85 would go on to a
    // third byte.
    if (count == 1 && EndsAfterSecondByte(tag)) return true;
    if ((b & 0x80) == 0) return true;
  }
}

uint32_t TlvTagSize(uint32_t tag) {
  if (tag == 0) return 0;
  if (tag <= 0xFF) return 1;
  if (tag <= 0xFFFF) return 2;
  if (tag <= 0xFFFFFF) return 3;
  return 4;
}

uint32_t TlvLengthSize(uint32_t length) {
  if (length <= 0x7F) return 1;
  if (length <= 0xFF) return 2;
  return 3;
}

bool TlvTagIsReadable(uint32_t tag) {
  const uint32_t size = TlvTagSize(tag);
  if (size == 0) return false;
  uint8_t bytes[4];
  // The tag is laid out big-endian and read back: 0x9F02 passes, 0x9F fails as ReadTag wants a
  // second byte, and 0x0102 fails as ReadTag stops after 01.
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(tag >> (8 * (size - 1 - i)));
  uint32_t pos = 0;
  uint32_t read = 0;
  return ReadTag(bytes, pos, size, read) && pos == size && read == tag;
}

uint32_t TlvItemSize(uint32_t tag, uint32_t length) {
  return TlvTagSize(tag) + TlvLengthSize(length) + length;
}

int AddTag(T_TLV_Buffer& buffer, const T_TLV_Item& item, uint32_t maxSize, int mode) {
  if (buffer.data == nullptr || !TlvTagIsReadable(item.tag)) return 0;
  if (mode != TLV_ADD && mode != TLV_REPLACE && mode != TLV_ADD_EMPTY) return 0;
  const uint32_t len = item.length;
  if (len == 0 && mode != TLV_ADD_EMPTY) return 0;
  if (len != 0 && item.value == nullptr) return 0;

  Parsed old;
  // Only a top-level item is replaced; when the tag exists only nested, the new item is just
  // appended.
  const bool replacing = mode == TLV_REPLACE && Search(buffer, 0, item.tag, false, old);
  const uint32_t oldSize = replacing ? old.end - old.start : 0;
  // after is the used length once the old item is gone, so a replacement is measured against the
  // room it will really have.
  const uint32_t after = buffer.length - oldSize;
  const uint32_t need = TlvItemSize(item.tag, len);
  // Every check happens before anything moves: a refused replacement keeps
  // the old item. Besides the classic "used + len + 5 < maxSize" the whole
  // encoded item must fit, as a 4-byte tag with a 3-byte length takes 7.
  if (maxSize != 0 && (after + len + 5 >= maxSize || after + need > maxSize)) return 0;
  // The used length is a uint16_t, so the result must stay within 65,535 bytes even when maxSize
  // is 0.
  if (after + need > 0xFFFFu) return 0;

  // A value taken from this very buffer would move under our feet.
  const uint8_t* src = item.value;
  std::vector<uint8_t> copy;
  const auto v = reinterpret_cast<uintptr_t>(src);
  const auto d = reinterpret_cast<uintptr_t>(buffer.data);
  // Overlap is tested against the used bytes, and the copy is taken before RemoveBytes shifts
  // them.
  if (len != 0 && v < d + buffer.length && v + len > d) {
    copy.assign(src, src + len);
    src = copy.data();
  }

  // The new item goes to the end, so a replaced item changes its place in the list.
  if (replacing) RemoveBytes(buffer, old.start, oldSize);
  uint8_t* out = buffer.data + buffer.length;
  const uint32_t tagSize = TlvTagSize(item.tag);
  for (uint32_t i = 0; i < tagSize; ++i) *out++ = static_cast<uint8_t>(item.tag >> (8 * (tagSize - 1 - i)));
  if (len <= 0x7F) {
    *out++ = static_cast<uint8_t>(len);
  } else if (len <= 0xFF) {
    *out++ = 0x81;
    *out++ = static_cast<uint8_t>(len);
  } else {
    *out++ = 0x82;
    *out++ = static_cast<uint8_t>(len >> 8);
    *out++ = static_cast<uint8_t>(len);
  }
  if (len != 0) std::memmove(out, src, len);
  buffer.length = static_cast<uint16_t>(buffer.length + need);
  return 1;
}

int AddTagBinarySize(T_TLV_Buffer& buffer, uint32_t tag, const void* data, uint16_t len, int mode,
                     uint32_t maxSize) {
  T_TLV_Item item;
  item.tag = tag;
  // The cast only fills the item's non-const pointer; AddTag reads the value and never writes
  // through it.
  item.value = static_cast<uint8_t*>(const_cast<void*>(data));
  item.length = len;
  return AddTag(buffer, item, maxSize, mode);
}

int AddTagBinary(T_TLV_Buffer& buffer, uint32_t tag, const void* data, uint16_t len, int mode) {
  // maxSize 0 skips the room check, leaving the 65,535-byte limit.
  return AddTagBinarySize(buffer, tag, data, len, mode, 0);
}

int tlvAddTagByte(T_TLV_Buffer& buffer, uint32_t tag, uint8_t value, int mode) {
  return AddTagBinary(buffer, tag, &value, 1, mode);
}

// Stored little-endian, the order tlvDoGetTagDWORD reads back.
int tlvAddTagWord(T_TLV_Buffer& buffer, uint32_t tag, uint16_t value, int mode) {
  uint8_t b[2];
  WORD_MSB(value, b);
  return AddTagBinary(buffer, tag, b, 2, mode);
}

int tlvAddTagDword(T_TLV_Buffer& buffer, uint32_t tag, uint32_t value, int mode) {
  uint8_t b[4];
  DWORD_MSB(value, b);
  return AddTagBinary(buffer, tag, b, 4, mode);
}

int FindTag(T_TLV_Buffer& buffer, T_TLV_Item& item) {
  // Tag 0 is refused because Search treats want 0 as any tag.
  if (item.tag == 0) return 0;
  return FindAndFill(buffer, 0, item.tag, true, item) ? 1 : 0;
}

// The pointer lies in the buffer's memory, so a later DeleteTag or replacing AddTag may move the
// bytes under it.
uint8_t* GetTagPtr(T_TLV_Buffer& buffer, uint32_t tag) {
  T_TLV_Item item;
  item.tag = tag;
  return FindTag(buffer, item) ? item.value : nullptr;
}

int FindFirstTag(T_TLV_Buffer& buffer, T_TLV_Item& item) {
  return FindAndFill(buffer, 0, 0, false, item) ? 1 : 0;
}

// FindFirstTag and then FindNextTag until 0 walks the top level once, as each find leaves the
// position after its item.
int FindNextTag(T_TLV_Buffer& buffer, T_TLV_Item& item) {
  return FindAndFill(buffer, buffer.position, 0, false, item) ? 1 : 0;
}

int DeleteTag(T_TLV_Buffer& buffer, uint32_t tag) {
  Parsed p;
  // Removes the first top-level match; duplicates need further calls.
  if (tag == 0 || !Search(buffer, 0, tag, false, p)) return 0;
  RemoveBytes(buffer, p.start, p.end - p.start);
  return 1;
}

uint32_t tlvDoGetTagDWORD(const T_TLV_Item& item, uint32_t def) {
  if (item.value == nullptr || !IsNumberLength(item.length)) return def;
  return ReadLittle(item.value, item.length);
}

uint32_t tlvDoGetTagValue(T_TLV_Buffer& buffer, uint32_t tag, uint32_t def) {
  T_TLV_Item item;
  item.tag = tag;
  if (!FindTag(buffer, item)) return def;
  return tlvDoGetTagDWORD(item, def);
}

uint32_t tlvGetTagValue(T_TLV_Buffer& buffer, uint32_t tag) { return tlvDoGetTagValue(buffer, tag, 0); }

uint64_t tlvDoGetTagValue64(T_TLV_Buffer& buffer, uint32_t tag, uint64_t def) {
  T_TLV_Item item;
  item.tag = tag;
  if (!FindTag(buffer, item)) return def;
  // Eight bytes are tested before the usual 1, 2 or 4; a 3-byte value gives def.
  if (item.length == 8) return MSB_QWORD(item.value);
  if (!IsNumberLength(item.length)) return def;
  return ReadLittle(item.value, item.length);
}

uint32_t tlvValueToBitmask(const T_TLV_Item& item, uint32_t def) {
  if (item.value == nullptr || !IsNumberLength(item.length)) return def;
  // Big-endian: a value 01 02 gives 0x0102, where tlvDoGetTagDWORD gives 0x0201.
  return ReadBig(item.value, item.length);
}

uint32_t tlvDoGetBitmaskValue(T_TLV_Buffer& buffer, uint32_t tag, uint32_t def) {
  T_TLV_Item item;
  item.tag = tag;
  if (!FindTag(buffer, item)) return def;
  return tlvValueToBitmask(item, def);
}

uint32_t auxDoGetOperMaskValue(T_TLV_Buffer& buffer, uint32_t tag, uint32_t def) {
  T_TLV_Item item;
  item.tag = tag;
  if (!FindTag(buffer, item) || item.length < 2) return def;
  // 00 01 80 00 gives 0x0001 | 0x8000 << 16 = 0x80000001; a 3-byte value keeps only its first
  // word, and bytes past the fourth are ignored.
  uint32_t mask = HSB_WORD_B(item.value);
  if (item.length >= 4) mask |= static_cast<uint32_t>(HSB_WORD_B(item.value + 2)) << 16;
  return mask;
}

size_t tlvValueToString(const T_TLV_Item& item, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  size_t n = item.value == nullptr ? 0 : item.length;
  // Size 4 and a 6-byte value copy 3 bytes and the zero, returning 3; zero bytes inside the value
  // are copied as they stand.
  if (n > size - 1) n = size - 1;
  if (n != 0) std::memcpy(out, item.value, n);
  out[n] = '\0';
  return n;
}

size_t tlvDoGetTagStringSize(T_TLV_Buffer& buffer, uint32_t tag, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  T_TLV_Item item;
  item.tag = tag;
  if (!FindTag(buffer, item)) {
    out[0] = '\0';
    return 0;
  }
  return tlvValueToString(item, out, size);
}

char* tlvGetTagStringPtrSize(T_TLV_Buffer& buffer, uint32_t tag, char* out, size_t size) {
  tlvDoGetTagStringSize(buffer, tag, out, size);
  return out;
}

uint32_t ParseDol(const T_TLV_Buffer& buffer, T_TLV_Item* items, uint32_t count, bool tagsOnly) {
  if (buffer.data == nullptr) return 0;
  const uint8_t* d = buffer.data;
  const uint32_t end = buffer.length;
  uint32_t pos = 0;
  while (pos < end && d[pos] == 0) ++pos;
  uint32_t n = 0;
  while (pos < end && (count == 0 || n < count)) {
    const uint32_t start = pos;
    uint32_t tag = 0;
    uint32_t length = 0;
    if (!ReadTag(d, pos, end, tag)) break;
    // A list declares lengths without value bytes, so pos moves past tag and length only; with
    // tagsOnly the length stays 0.
    if (!tagsOnly && !ReadLength(d, pos, end, length)) break;
    if (items != nullptr) {
      T_TLV_Item& it = items[n];
      it.tag = tag;
      it.value = nullptr;
      it.length = static_cast<uint16_t>(length);
      it.start = buffer.data + start;
      it.total = static_cast<uint16_t>(pos - start);
    }
    ++n;
  }
  return n;
}

void CopyBufferFrom(T_TLV_Buffer& dst, const T_TLV_Buffer& src) {
  if (dst.data == nullptr) return;
  const uint16_t len = src.data == nullptr ? 0 : src.length;
  // memmove allows dst and src to overlap; the read position restarts at 0.
  if (len != 0) std::memmove(dst.data, src.data, len);
  dst.length = len;
  dst.position = 0;
}

bool CopyBufferFromSize(T_TLV_Buffer& dst, const T_TLV_Buffer& src, uint32_t dstSize) {
  if (dst.data == nullptr) return false;
  const uint32_t len = src.data == nullptr ? 0 : src.length;
  // Checked before copying, so a refused copy leaves dst untouched.
  if (len > dstSize) return false;
  CopyBufferFrom(dst, src);
  return true;
}

}  // namespace common
