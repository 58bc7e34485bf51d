/*
 * Holds the result of one operation: the plain DavizResultBase fields plus the tags_ TLV store for
 * every further value. Const readers search tags_ through MutableTags, since the store's lookup
 * calls are not const. The hash, currency, entry mode and card UID getters decode specific tags,
 * falling back to other tags or defaults. SetPinpadProperties formats a PIN pad test answer into
 * fixed fields and tags.
 */
#include "molvex/model/daviz_result.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/hex.h"
#include "molvex/link/readiness.h"

namespace {

constexpr size_t kHashSize = 20;

std::string Hex(const uint8_t* bytes, size_t len) {
  // The string is sized to two characters per byte, and BytesToHex writes upper-case digits into
  // it.
  std::string text(len * 2, '\0');
  if (len != 0) common::BytesToHex(bytes, text.data(), len, common::kHexUpper);
  return text;
}

}  // namespace

char DavizEntryModeSymbol(uint32_t mode) {
  static constexpr char kSymbols[] = {'D', 'M', 'C', 'F', 'R', 'E', 'I', ' ', 'Q', 'B', 'L', 'P', 'T'};
  // The 13 symbols cover modes 0 to 12, with mode 7 blank. Any other value, including the
  // 0xFFFFFFFF that GetEntryMode returns when the tag is missing, also gives a blank.
  return mode < sizeof kSymbols ? kSymbols[mode] : ' ';
}

DavizResult::DavizResult() { Clear(); }

DavizResult::DavizResult(const DavizResult& other) : DavizResultBase(other), tags_(other.tags_) {}

DavizResult& DavizResult::operator=(const DavizResult& other) {
  if (this != &other) {
    DavizResultBase::operator=(other);
    tags_ = other.tags_;
  }
  return *this;
}

DavizResult::~DavizResult() = default;

// The mode argument is unused here.
void DavizResult::PrepareToResponse(uint16_t) {}

void DavizResult::Clear() {
  DavizResultBase& base = *this;
  // Only the plain base part is zeroed; the tag store is emptied through its own FreeData.
  std::memset(&base, 0, sizeof base);
  tags_.FreeData();
}

const uint8_t* DavizResult::GetTag(uint32_t tag, uint16_t& len) const {
  return MutableTags().GetBinaryPtr(tag, len);
}

bool DavizResult::HasTag(uint32_t tag) const {
  uint16_t len = 0;
  return GetTag(tag, len) != nullptr;
}

std::string DavizResult::GetTagText(uint32_t tag, size_t max) const {
  uint16_t len = 0;
  const uint8_t* value = GetTag(tag, len);
  if (value == nullptr) return std::string();
  size_t n = 0;
  while (n < len && n < max && value[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(value), n);
}

bool DavizResult::SetTagText(uint32_t tag, const char* text, size_t max) {
  if (text == nullptr) return false;
  // The text is counted up to max characters, and max is also passed on to SetTlvData as a limit.
  size_t n = strnlen(text, max);
  return tags_.SetTlvData(tag, text, static_cast<uint32_t>(n), static_cast<uint32_t>(max));
}

bool DavizResult::GetHash(uint8_t bytes[20]) const {
  uint16_t len = 0;
  const uint8_t* value = GetTag(kResTagCardHash, len);
  // The binary tag wins when it holds at least 20 bytes; only the first 20 are taken.
  if (value != nullptr && len >= kHashSize) {
    std::memcpy(bytes, value, kHashSize);
    return true;
  }
  std::string text = GetTagText(kResTagCardHashText, 2 * kHashSize);
  // The text tag is read up to 40 characters, so a shorter text fails before decoding.
  if (text.size() != 2 * kHashSize) return false;
  return common::HexToBytes(text.c_str(), bytes, text.size()) == 0;
}

std::string DavizResult::GetHashAsString() const {
  uint16_t len = 0;
  const uint8_t* value = GetTag(kResTagCardHash, len);
  // A binary tag shorter than 20 bytes gives a shorter string; it is not rejected.
  if (value != nullptr) return Hex(value, len < kHashSize ? len : kHashSize);
  return GetTagText(kResTagCardHashText, 2 * kHashSize);
}

char DavizResult::GetExtraHash(uint8_t* bytes, size_t size, size_t& len) const {
  len = 0;
  uint16_t tag_len = 0;
  const uint8_t* value = GetTag(kResTagExtraHash, tag_len);
  // A present tag has at least one byte here, so tag_len - 1 below cannot wrap.
  if (value == nullptr || tag_len == 0) return '0';
  const char type = static_cast<char>(value[0]);
  size_t wanted;
  switch (type) {
    case 'H': wanted = 64; break;
    case 'h':
    case 'N': wanted = 32; break;
    default: return '0';
  }
  size_t available = static_cast<size_t>(tag_len - 1);
  // For an 'h' tag of 40 bytes, 39 hash bytes follow the letter and 32 are wanted, so len is 32; a
  // size of 16 then cuts it to 16. With null bytes, only the type and len are reported.
  len = wanted < available ? wanted : available;
  if (len > size) len = size;
  if (len != 0 && bytes != nullptr) std::memcpy(bytes, value + 1, len);
  return type;
}

char DavizResult::GetExtraHashAsString(std::string& text) const {
  // 64 bytes is the largest hash GetExtraHash returns (type 'H'). For type '0', len stays 0 and
  // text becomes empty.
  uint8_t bytes[64];
  size_t len = 0;
  char type = GetExtraHash(bytes, sizeof bytes, len);
  text = Hex(bytes, len);
  return type;
}

std::string DavizResult::GetTypedHashAsString() const {
  uint16_t type_len = 0;
  const uint8_t* type = GetTag(kResTagHashType, type_len);
  if (type == nullptr || type_len == 0) return std::string();
  size_t wanted = type[0] == 'h' ? 32 : type[0] == 'H' ? 64 : 0;
  if (wanted == 0) return std::string();
  uint16_t len = 0;
  const uint8_t* hash = GetTag(kResTagTypedHash, len);
  if (hash == nullptr) return std::string();
  return Hex(hash, len < wanted ? len : wanted);
}

bool DavizResult::GetCurrencyBCD(uint8_t bcd[2]) const {
  uint16_t len = 0;
  const uint8_t* value = GetTag(kResTagCurrency, len);
  if (value == nullptr || len < 2) return false;
  bcd[0] = value[0];
  bcd[1] = value[1];
  return true;
}

uint16_t DavizResult::GetCurrency() const {
  uint8_t bcd[2];
  if (!GetCurrencyBCD(bcd)) return 0;
  char text[4];
  common::termUnpackCurCode(text, bcd);
  uint16_t value = 0;
  // Only the leading decimal digits of the unpacked text count.
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) value = static_cast<uint16_t>(value * 10 + (*p - '0'));
  return value;
}

void DavizResult::SetCurrency(const char* text) {
  if (text == nullptr) return;
  uint8_t bcd[2];
  common::termPackCurCode(bcd, text);
  tags_.AddTagBinary(kResTagCurrency, bcd, sizeof bcd, common::TLV_REPLACE);
}

uint32_t DavizResult::GetHostFlags() const {
  return common::tlvDoGetTagValue(MutableTags(), kResTagHostFlags, 0);
}

void DavizResult::SetHostFlags(uint32_t value) { tags_.AddTagDword(kResTagHostFlags, value); }

uint32_t DavizResult::GetEntryMode() const {
  return common::tlvDoGetTagValue(MutableTags(), kResTagEntryMode, 0xFFFFFFFFu);
}

void DavizResult::SetEntryMode(uint32_t value) { tags_.AddTagDword(kResTagEntryMode, value); }

char DavizResult::GetEntryModeSymbol() const {
  uint16_t len = 0;
  const uint8_t* symbol = GetTag(kResTagEntrySymbol, len);
  // An explicit symbol tag takes precedence over the entry mode table.
  if (symbol != nullptr && len != 0) return static_cast<char>(symbol[0]);
  return DavizEntryModeSymbol(GetEntryMode());
}

void DavizResult::GetCardUid(char* text, size_t size) const {
  if (text == nullptr || size == 0) return;
  uint16_t len = 0;
  const uint8_t* uid = GetTag(kResTagCardUid, len);
  size_t n = uid != nullptr ? (len < 20 ? len : 20) : 0;
  // Shrinks n so the hex digits and a zero fit: a size of 9 gives n 4, 8 digits and the
  // terminator.
  if (2 * n + 1 > size) n = (size - 1) / 2;
  if (n != 0) common::BytesToHex(uid, text, n, common::kHexUpper);
  text[2 * n] = '\0';
}

bool DavizResult::ReplaceTagsFromString(const char* hex, size_t len) {
  // Capping the byte count at 0xFFFF lets it fit the 16-bit buffer length.
  if (hex == nullptr || len % 2 != 0 || len / 2 > 0xFFFF) return false;
  std::vector<uint8_t> bytes(len / 2);
  if (common::HexToBytes(hex, bytes.data(), len) != 0) return false;
  common::T_TLV_Buffer list = common::TlvBufferOver(bytes.data(), static_cast<uint16_t>(bytes.size()));
  common::T_TLV_Item item;
  // Each tag in the text replaces the one with the same tag in tags_. Tags absent from the text
  // stay as they were.
  for (int found = common::FindFirstTag(list, item); found != 0; found = common::FindNextTag(list, item)) {
    tags_.AddTagBinary(item.tag, item.value, item.length, common::TLV_REPLACE);
  }
  return true;
}

void DavizResult::SetPinpadProperties(const T_PinpadProperties& properties) {
  SetTagText(kResTagCardNumber, properties.serial, sizeof properties.serial - 1);
  char text[8];
  // Fills text6 with three characters: the model letter (blank when 0), then Y or N for flags[1]
  // and then for flags[0].
  std::snprintf(text, sizeof text, "%c%c%c", properties.modelLetter != 0 ? properties.modelLetter : ' ',
                properties.flags[1] ? 'Y' : 'N', properties.flags[0] ? 'Y' : 'N');
  SetText(text6, text);
  char version[16];
  // Each version part is printed as two digits after % 99, so 1, 5 and 23 give "01.05.23".
  std::snprintf(version, sizeof version, "%02hhu.%02hhu.%02hhu", static_cast<unsigned char>(properties.versionMajor % 99),
                static_cast<unsigned char>(properties.versionMinor % 99),
                static_cast<unsigned char>(properties.versionBuild % 99));
  SetTagText(kResTagCardName, version, sizeof version);
  char auth[16];
  // The two numbers become six digits, which fit in authCode: 7 and 120 give "007120".
  std::snprintf(auth, sizeof auth, "%03hhu%03hhu", static_cast<unsigned char>(properties.number2a),
                static_cast<unsigned char>(properties.number2b));
  SetText(authCode, auth);
  if (properties.hasBlock) {
    // A buffer one byte larger keeps the block zero-terminated even when every block byte is
    // filled.
    char block[sizeof properties.block + 1] = {};
    std::memcpy(block, properties.block, sizeof properties.block);
    SetTagText(kResTagUrl, block, sizeof properties.block);
  }
}
