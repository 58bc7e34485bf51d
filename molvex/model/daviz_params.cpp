/*
 * Holds the parameters of one operation in two layers: the plain T_DavizParams record that clients
 * read, and owned copies of its variable-length texts in texts_. Each text setter replaces a
 * buffer in texts_ and then points the matching record field at it, so the record never points
 * into memory this object does not own. The extraData field holds a TLV list of at most 255 bytes.
 * The currency, additional amount and input text length are kept both as members and as tags in
 * that list, and UpdateMembersFromExtraData copies the tag values back into the members.
 */
#include "molvex/model/daviz_params.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/hex.h"
#include "common/tlv.h"
#include "molvex/model/operation_table.h"
#include "molvex/platform/msec_counter.h"

namespace {

constexpr uint32_t kTagCurrency = 0x5F2A;
constexpr uint32_t kTagAdditionalAmount = 0xDF50;
constexpr uint32_t kTagInputTextLength = 0xDF3B;
constexpr uint32_t kTagBasketId = 0x5F56;
constexpr uint32_t kTagSrcBasketId = 0x5F57;
constexpr uint32_t kTagWaitBestshot = 0xDF55;
constexpr uint32_t kTagBiometry = 0x5F53;

// Bounded copy of at most max characters and a terminating zero.
void CopyField(char* field, size_t fieldSize, const char* text, size_t len) {
  // Without this, fieldSize - 1 would wrap around for an empty field.
  if (fieldSize == 0) return;
  size_t n = 0;
  if (text != nullptr) {
    const size_t max = len < fieldSize - 1 ? len : fieldSize - 1;
    while (n < max && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
  }
  std::memset(field + n, 0, fieldSize - n);
}

}  // namespace

DavizParams::DavizParams() { Clear(); }

// The base copy also copies other's raw text pointers, so each text is duplicated below and
// SyncTextPointers then points the record at these copies instead.
DavizParams::DavizParams(const DavizParams& other) : T_DavizParams(other) {
  for (int i = 0; i < kTextSlots; ++i) {
    if (other.texts_[i] == nullptr) continue;
    // The merchant cheque may hold zero bytes inside; it is copied whole.
    const char* src = other.texts_[i].get();
    // The other texts are copied up to their first zero.
    size_t len = i == kMerchantCheque ? other.merchant_cheque_length_ : std::strlen(src);
    texts_[i] = std::make_unique<char[]>(len + 1);
    std::memcpy(texts_[i].get(), src, len);
    texts_[i][len] = '\0';
  }
  merchant_cheque_length_ = other.merchant_cheque_length_;
  SyncTextPointers();
}

DavizParams& DavizParams::operator=(const DavizParams& other) {
  if (this != &other) {
    // The full copy is built first, so an allocation failure throws before this object is changed.
    DavizParams copy(other);
    // The record now points at copy's buffers; moving the unique_ptrs keeps those addresses, and
    // SyncTextPointers points the record at them again afterwards.
    T_DavizParams::operator=(copy);
    for (int i = 0; i < kTextSlots; ++i) texts_[i] = std::move(copy.texts_[i]);
    merchant_cheque_length_ = copy.merchant_cheque_length_;
    SyncTextPointers();
  }
  return *this;
}

DavizParams::~DavizParams() = default;

void DavizParams::Clear() {
  // Only the plain record is zeroed; texts_ and merchant_cheque_length_ are cleared separately.
  // The constructor depends on this because the record has no initializers of its own.
  T_DavizParams& record = *this;
  std::memset(&record, 0, sizeof record);
  for (auto& text : texts_) text.reset();
  merchant_cheque_length_ = 0;
  SyncTextPointers();
}

// Returns a reference to the record field, so callers can assign it. kMerchantCheque, and the
// kTextSlots count, fall through to merchantCheque.
char*& DavizParams::TextPointer(TextSlot slot) {
  switch (slot) {
    case kScreenText: return screenText;
    case kPassportData: return passportData;
    case kCashierFio: return cashierFio;
    case kUrlOrOrderId: return urlOrOrderId;
    case kJsonText: return jsonText;
    case kHmacId: return hmacId;
    case kTipsEmployeeId: return tipsEmployeeId;
    case kExtLoyaltyId: return extLoyaltyId;
    case kTurnstileNumber: return turnstileNumber;
    case kVestibuleCode: return vestibuleCode;
    case kMerchantCheque:
    case kTextSlots: break;
  }
  return merchantCheque;
}

void DavizParams::SyncTextPointers() {
  for (int i = 0; i < kTextSlots; ++i) TextPointer(static_cast<TextSlot>(i)) = texts_[i].get();
}

void DavizParams::SetText(TextSlot slot, const char* text, size_t len) {
  // The old copy is freed first, so a null text leaves both the slot and the record field null.
  texts_[slot].reset();
  if (text != nullptr) {
    // Takes at most len characters and stops at the first zero. SetJsonText("abcdef", 3) stores
    // "abc", and SIZE_MAX takes the whole string.
    size_t n = 0;
    while (n < len && text[n] != '\0') ++n;
    texts_[slot] = std::make_unique<char[]>(n + 1);
    std::memcpy(texts_[slot].get(), text, n);
    texts_[slot][n] = '\0';
  }
  TextPointer(slot) = texts_[slot].get();
}

void DavizParams::SetScreenText(const char* text) { SetText(kScreenText, text, SIZE_MAX); }
void DavizParams::SetPassportData(const char* text) { SetText(kPassportData, text, SIZE_MAX); }
void DavizParams::SetCashierFIO(const char* text) { SetText(kCashierFio, text, SIZE_MAX); }
void DavizParams::AddOwnCardFlags(uint32_t bits) { ownCardFlags |= bits; }
void DavizParams::SetUrlOrOrderId(const char* text, size_t len) { SetText(kUrlOrOrderId, text, len); }
void DavizParams::SetJsonText(const char* text, size_t len) { SetText(kJsonText, text, len); }
void DavizParams::SetHmacId(const char* text, size_t len) { SetText(kHmacId, text, len); }
void DavizParams::SetTipsEmployeeId(const char* text, size_t len) { SetText(kTipsEmployeeId, text, len); }
void DavizParams::SetExtLoyaltyId(const char* text, size_t len) { SetText(kExtLoyaltyId, text, len); }
void DavizParams::SetTurnstileNumber(const char* text, size_t len) { SetText(kTurnstileNumber, text, len); }
void DavizParams::SetVestibuleCode(const char* text, size_t len) { SetText(kVestibuleCode, text, len); }

// Unlike SetText, this copies exactly len bytes, including any zero bytes. The length is kept so
// that copies can duplicate the whole text, and one terminating zero is added after it.
void DavizParams::AttachMerchantCheque(const char* text, size_t len) {
  texts_[kMerchantCheque] = std::make_unique<char[]>(len + 1);
  if (len != 0) std::memcpy(texts_[kMerchantCheque].get(), text, len);
  texts_[kMerchantCheque][len] = '\0';
  merchant_cheque_length_ = len;
  merchantCheque = texts_[kMerchantCheque].get();
  flags |= kDavizFlagMerchantCheque;
}

void DavizParams::FreeMerchantCheque() {
  texts_[kMerchantCheque].reset();
  merchant_cheque_length_ = 0;
  merchantCheque = nullptr;
  flags &= ~kDavizFlagMerchantCheque;
}

void DavizParams::SetOperType(uint8_t code) {
  operation = code;
  // An identifier set earlier is kept; only 0 triggers generation here.
  if (requestId == 0) GenerateRequestID();
}

void DavizParams::GenerateRequestID() {
  const T_DavizOperation& op = davizGetOperation(operation);
  const uint16_t type = op.kernelType;
  // Only kernel types 4000 to 4999, type 6006, or operations whose handling has
  // kOperRequestIdAnyKernel qualify, and the operation must also carry kOperNeedsRequestId. Both 0
  // and 0xFFFFFFFF count as no identifier and get the millisecond clock value.
  const bool kind = (type >= 4000 && type <= 4999) || type == 6006 || (op.handling & kOperRequestIdAnyKernel) != 0;
  if (kind && (op.flags & kOperNeedsRequestId) != 0 && (requestId == 0 || requestId == 0xFFFFFFFFu)) {
    requestId = drvGetTimeMSec();
  }
}

void DavizParams::SetTrack2(const char* text, size_t len) { CopyField(track2, sizeof track2, text, len); }
void DavizParams::SetRRN(const char* text, size_t len) { CopyField(rrn, sizeof rrn, text, len); }
void DavizParams::SetRecvCard(const char* text) { CopyField(recvCard, sizeof recvCard, text, SIZE_MAX); }
void DavizParams::SetExpectedCard(const char* text) {
  CopyField(expectedCard, sizeof expectedCard, text, SIZE_MAX);
}

bool DavizParams::AddToExtraData(uint32_t tag, const void* data, size_t len) {
  // Checked before the cast to uint16_t, which could otherwise cut a large length down to one that
  // fits.
  if (len > kExtraDataSize) return false;
  // The TLV helpers work on a buffer view over extraData. The length they update is copied back
  // into extraDataLength only on success, so a failed add leaves the list as it was.
  common::T_TLV_Buffer list = common::TlvBufferOver(extraData, extraDataLength);
  if (common::AddTagBinarySize(list, tag, data, static_cast<uint16_t>(len), common::TLV_REPLACE,
                               kExtraDataSize) == 0) {
    return false;
  }
  // The add was limited to kExtraDataSize (255), so the new length fits in uint8_t.
  extraDataLength = static_cast<uint8_t>(list.length);
  return true;
}

bool DavizParams::AddByteToExtraData(uint32_t tag, uint8_t value) { return AddToExtraData(tag, &value, 1); }

bool DavizParams::AddWordToExtraData(uint32_t tag, uint16_t value) {
  uint8_t bytes[2];
  // Written with WORD_MSB; NumberOf reads two-byte values back with MSB_WORD, so the two agree.
  common::WORD_MSB(value, bytes);
  return AddToExtraData(tag, bytes, sizeof bytes);
}

bool DavizParams::AddDwordToExtraData(uint32_t tag, uint32_t value) {
  uint8_t bytes[4];
  common::DWORD_MSB(value, bytes);
  return AddToExtraData(tag, bytes, sizeof bytes);
}

bool DavizParams::AddStringToExtraData(uint32_t tag, const char* text) {
  // Stored without a terminating zero. A null text returns false without touching the list.
  return text != nullptr && AddToExtraData(tag, text, std::strlen(text));
}

bool DavizParams::DeleteFromExtraData(uint32_t tag) {
  common::T_TLV_Buffer list = common::TlvBufferOver(extraData, extraDataLength);
  if (common::DeleteTag(list, tag) == 0) return false;
  extraDataLength = static_cast<uint8_t>(list.length);
  return true;
}

const uint8_t* DavizParams::FindExtraTag(uint32_t tag, uint16_t& len) const {
  // The search only reads; the buffer type is shared with the writers.
  common::T_TLV_Buffer list = common::TlvBufferOver(const_cast<uint8_t*>(extraData), extraDataLength);
  common::T_TLV_Item item;
  item.tag = tag;
  if (common::FindTag(list, item) == 0) {
    len = 0;
    return nullptr;
  }
  len = item.length;
  return item.value;
}

bool DavizParams::HasExtraTag(uint32_t tag) const {
  uint16_t len = 0;
  return FindExtraTag(tag, len) != nullptr;
}

void DavizParams::SetCurrencyType(uint16_t code) {
  currencyCode = code;
  // Deleting first means a code of 0 leaves no currency tag at all.
  DeleteFromExtraData(kTagCurrency);
  if (code != 0) AddWordToExtraData(kTagCurrency, code);
}

void DavizParams::SetAdditionalAmount(uint32_t value) {
  additionalValue = value;
  // A zero value changes only the member and leaves the tag list as it is.
  if (value != 0) AddDwordToExtraData(kTagAdditionalAmount, value);
}

void DavizParams::SetInputTextLength(uint32_t value) {
  inputTextLength = value;
  if (value != 0) AddDwordToExtraData(kTagInputTextLength, value);
}

namespace {

// A little-endian number of 1, 2 or 4 bytes; def for any other length.
uint32_t NumberOf(const uint8_t* value, uint16_t len, uint32_t def) {
  if (value == nullptr) return def;
  switch (len) {
    case 1: return value[0];
    case 2: return common::MSB_WORD(value);
    case 4: return common::MSB_DWORD(value);
    default: return def;
  }
}

}  // namespace

uint32_t DavizParams::GetInputTextLength() {
  uint16_t len = 0;
  const uint8_t* value = FindExtraTag(kTagInputTextLength, len);
  // Reads the tag rather than the member, giving 0 when the tag is missing or has an unexpected
  // length.
  return NumberOf(value, len, 0);
}

void DavizParams::SetExtraData(const uint8_t* data, size_t len) {
  // A null source becomes an empty list. Lengths above 255 are cut to 255, and the unused tail is
  // zeroed.
  if (data == nullptr) len = 0;
  if (len > kExtraDataSize) len = kExtraDataSize;
  // memmove allows a source that overlaps extraData.
  if (len != 0) std::memmove(extraData, data, len);
  std::memset(extraData + len, 0, kExtraDataSize - len);
  extraDataLength = static_cast<uint8_t>(len);
  // Refreshes the members that mirror tags so they match the new list.
  UpdateMembersFromExtraData();
}

size_t DavizParams::GetExtraData(uint8_t* out, size_t size) const {
  size_t n = extraDataLength < size ? extraDataLength : size;
  if (n != 0) std::memcpy(out, extraData, n);
  return n;
}

void DavizParams::UpdateMembersFromExtraData() {
  uint16_t len = 0;
  const uint8_t* value = FindExtraTag(kTagCurrency, len);
  // A tag that is missing or has an odd length leaves its member unchanged, because the current
  // value is passed as the default.
  if (value != nullptr) currencyCode = static_cast<uint16_t>(NumberOf(value, len, currencyCode));
  value = FindExtraTag(kTagAdditionalAmount, len);
  if (value != nullptr) additionalValue = NumberOf(value, len, additionalValue);
  value = FindExtraTag(kTagInputTextLength, len);
  if (value != nullptr) inputTextLength = NumberOf(value, len, inputTextLength);
}

bool DavizParams::AddExtraDataFromString(const char* hex, size_t len) {
  // The limit of 512 hex characters gives at most 256 bytes, the size of bytes.
  if (hex == nullptr || len < 2 || len > 512 || len % 2 != 0) return false;
  uint8_t bytes[256];
  if (common::HexToBytes(hex, bytes, len) != 0) return false;
  const size_t count = len / 2;
  // The first byte announces the list; a list longer than the bytes given is cut.
  size_t fresh = bytes[0];
  // The announced length is cut to the bytes actually given: 10 hex characters give count 5, so a
  // first byte of 7 becomes 4.
  if (fresh > count - 1) fresh = count - 1;
  uint8_t merged[kExtraDataSize];
  std::memcpy(merged, bytes + 1, fresh);
  size_t total = fresh;
  // The old list is kept behind the new one only when both fit in 255 bytes. With fresh 200 and an
  // old length of 60, the total of 260 is too long, so only the 200 new bytes remain.
  if (fresh + extraDataLength < 256 && fresh + extraDataLength <= kExtraDataSize) {
    std::memcpy(merged + fresh, extraData, extraDataLength);
    total += extraDataLength;
  }
  SetExtraData(merged, total);
  return true;
}

bool DavizParams::GetBasketId(char* out, size_t size) const {
  uint16_t len = 0;
  const uint8_t* value = FindExtraTag(kTagBasketId, len);
  // The tag value is copied up to a zero byte, its length or size - 1. A missing tag leaves out
  // zeroed (when size is not 0) and returns false.
  CopyField(out, size, reinterpret_cast<const char*>(value), value != nullptr ? len : 0);
  return value != nullptr;
}

bool DavizParams::GetSrcBasketId(char* out, size_t size) const {
  uint16_t len = 0;
  const uint8_t* value = FindExtraTag(kTagSrcBasketId, len);
  CopyField(out, size, reinterpret_cast<const char*>(value), value != nullptr ? len : 0);
  return value != nullptr;
}

uint32_t DavizParams::GetWaitBestshotTime() const {
  uint16_t len = 0;
  const uint8_t* value = FindExtraTag(kTagWaitBestshot, len);
  return NumberOf(value, len, 0);
}

bool DavizParams::HasTagBiometryInExtraData() const {
  uint16_t len = 0;
  const uint8_t* value = FindExtraTag(kTagBiometry, len);
  // Only the first 8 bytes are compared, so longer values that start with "BIOMETRY" also match.
  return value != nullptr && len >= 8 && std::memcmp(value, "BIOMETRY", 8) == 0;
}

bool DavizParams::OnlyByBiometry() const {
  // Codes 39, 97, 98 and 108 return true whatever the extra data holds. Codes 1, 3 and 8 depend on
  // the biometry tag, and every other code returns false.
  switch (operation) {
    case 39:
    case 97:
    case 98:
    case 108: return true;
    case 1:
    case 3:
    case 8: return HasTagBiometryInExtraData();
    default: return false;
  }
}
