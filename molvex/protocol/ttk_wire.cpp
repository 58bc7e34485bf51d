/*
 * Builds and parses the TLV bodies of TTK messages and reads length-prefixed messages from a byte
 * source. TtkTlvWriter encodes each item as its tag bytes, a short or long length form and the
 * value. StandardTtkHeader puts the common name, serial, number and terminal-id items first, and
 * DavizParamsTtkWriter appends the request items taken from the parameters and the optional
 * TtkRequestExtras. On the receiving side, TtkMessageReader yields one body per call, and
 * TtkFindTag, TtkCommandCode and TtkMessageKind inspect the top level of that body through
 * ReadItem.
 */
#include "molvex/protocol/ttk_wire.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/byte_order.h"
#include "molvex/model/operation_table.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/platform/serial_number.h"
#include "molvex/protocol/daviz_command.h"
#include "molvex/protocol/msb_request.h"
#include "pc/pinpad_keys.h"
#include "molvex/platform/run_state.h"

namespace {

// One row of kNames: the operation number, its three-letter message name and the service code sent
// under tag 0x1A.
struct TtkName {
  uint8_t operation;
  const char* name;
  char code;
};

// Operations without a service code of their own travel with "C".
const TtkName kNames[] = {
    {1, "PUR", 'C'},  {2, "CSH", 'C'},  {3, "REF", 'C'},  {7, "SRV", '2'},  {8, "VOI", 'C'},  {9, "SRV", '6'},
    {10, "SRV", 'r'}, {11, "SRV", '7'}, {12, "JRN", 'C'}, {13, "SRV", 'A'}, {14, "SRV", 'w'}, {15, "SRV", 'D'},
    {16, "SRV", 'E'}, {17, "AUT", 'C'}, {18, "TRX", 'C'}, {19, "SRV", 'w'}, {20, "RDR", 'C'}, {21, "SRV", 'R'},
    {22, "SRV", 'F'}, {25, "SRV", 'S'}, {26, "CHK", 'C'}, {27, "SCR", 'C'}, {28, "RCP", 'C'}, {29, "SRV", 'o'},
    {30, "SRV", 't'}, {31, "ABR", 'e'}, {32, "OCF", 'C'}, {33, "OCS", 'C'}, {36, "SRV", 'H'}, {38, "CPC", 'C'},
    {39, "BIO", 'C'}, {42, "ADA", 'C'}, {43, "TRX", 'C'}, {47, "SRV", 'M'}, {49, "SRV", 'I'}, {50, "SRV", 'V'},
    {51, "SRV", '4'}, {52, "SRV", 'B'}, {55, "SBC", 'C'}, {57, "PQR", 'C'}, {61, "CSB", 'C'}, {62, "CST", 'C'},
    {63, "LRQ", 'C'}, {64, "LIN", 'C'}, {65, "LCN", 'C'}, {67, "RCD", 'C'}, {81, "RDD", 'C'}, {83, "PAB", 'C'},
    {88, "DCP", 'C'}, {89, "DCR", 'C'}, {93, "SCO", 'C'}, {94, "SSO", 'C'}, {95, "SRO", 'C'}, {97, "PDN", 'C'},
    {98, "BID", 'C'}, {99, "PRN", 'C'}, {101, "SRV", 'b'}, {102, "OPA", 'C'}, {103, "OPE", 'C'}, {104, "HMC", 'C'},
};

// Null text counts as length 0. The limit keeps a field that fills its size without a terminator
// from being read past it.
size_t TextLength(const char* text, size_t limit) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

std::string TermId() { return PinpadServerText(PinpadServerKey::kTtkTermID); }

// Reads a TLV header at pos; false when it runs past the end.
bool ReadItem(const uint8_t* body, size_t length, size_t& pos, uint32_t& tag, size_t& valueLength) {
  // On success pos is left at the first value byte, which TtkFindTag relies on when it returns
  // body + pos.
  if (pos >= length) return false;
  tag = body[pos++];
  // A first byte with its low five bits all set starts a multi-byte tag. Following bytes are
  // appended while their top bit is set, up to three of them, so 5F 0A reads as 0x5F0A and a
  // fourth continuation byte fails.
  if ((tag & 0x1F) == 0x1F) {
    int more = 0;
    do {
      if (pos >= length || ++more > 3) return false;
      tag = (tag << 8) | body[pos];
    } while ((body[pos++] & 0x80) != 0);
  }
  if (pos >= length) return false;
  // A byte below 0x80 is the length itself. 0x81 to 0x83 give the count of length bytes that
  // follow, most significant first, so 82 01 2C means 300; 0x80 and larger counts are rejected.
  uint8_t first = body[pos++];
  if (first < 0x80) {
    valueLength = first;
  } else {
    const int count = first & 0x7F;
    if (count == 0 || count > 3 || pos + count > length) return false;
    valueLength = 0;
    for (int i = 0; i < count; ++i) valueLength = (valueLength << 8) | body[pos++];
  }
  // Written as a subtraction so that a large valueLength cannot wrap pos + valueLength; the
  // earlier checks keep pos <= length.
  return valueLength <= length - pos;
}

}  // namespace

// Tag bytes are written from the highest non-zero byte down, and a zero tag still gets one byte:
// 0x5F0A becomes 5F 0A and 0x01 becomes 01.
void TtkTlvWriter::Add(uint32_t tag, const void* value, size_t length) {
  uint8_t head[8];
  size_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint8_t b = static_cast<uint8_t>(tag >> shift);
    if (b != 0 || n != 0 || shift == 0) head[n++] = b;
  }
  // Uses the shortest length form: 200 becomes 81 C8, 300 becomes 82 01 2C, and anything above
  // 0xFFFF takes the three-byte 83 form.
  if (length < 0x80) {
    head[n++] = static_cast<uint8_t>(length);
  } else if (length <= 0xFF) {
    head[n++] = 0x81;
    head[n++] = static_cast<uint8_t>(length);
  } else if (length <= 0xFFFF) {
    head[n++] = 0x82;
    head[n++] = static_cast<uint8_t>(length >> 8);
    head[n++] = static_cast<uint8_t>(length);
  } else {
    head[n++] = 0x83;
    head[n++] = static_cast<uint8_t>(length >> 16);
    head[n++] = static_cast<uint8_t>(length >> 8);
    head[n++] = static_cast<uint8_t>(length);
  }
  bytes_.insert(bytes_.end(), head, head + n);
  const auto* v = static_cast<const uint8_t*>(value);
  // A zero length writes only the header and never reads value.
  if (length != 0) bytes_.insert(bytes_.end(), v, v + length);
}

void TtkTlvWriter::AddText(uint32_t tag, const char* text, size_t limit) {
  // Null or empty text adds no item at all, whereas Add writes a header even for an empty value.
  size_t n = TextLength(text, limit);
  if (n != 0) Add(tag, text, n);
}

void TtkTlvWriter::AddDword(uint32_t tag, uint32_t value) {
  uint8_t bytes[4];
  common::DWORD_MSB(value, bytes);
  Add(tag, bytes, sizeof bytes);
}

bool TtkMessageName(uint8_t operation, char name[4], char* serviceCode) {
  for (const TtkName& entry : kNames) {
    if (entry.operation != operation) continue;
    // Copies four bytes, the three letters plus the literal's terminator, so name is a C string
    // afterwards. The first matching row wins.
    std::memcpy(name, entry.name, 4);
    if (serviceCode != nullptr) *serviceCode = entry.code;
    return true;
  }
  return false;
}

namespace {

// The engine is seeded from std::random_device when the part is constructed, and TtkRandom draws
// its next output.
struct TtkRandomPart {
  static constexpr RunPart kSlot = RunPart::kTtkRandom;
  std::mt19937 engine{std::random_device{}()};
};

}  // namespace

uint32_t TtkRandom() { return static_cast<uint32_t>(RunPartOf<TtkRandomPart>().engine()); }

void StandardTtkHeader(TtkTlvWriter& buffer, const char* name, uint64_t number4, uint32_t number3) {
  buffer.Add(kTtkTagName, name, 3);
  char serial[13] = {};
  // serial is zero-filled and 13 bytes long, so this item is always 12 bytes, with zero bytes
  // after a shorter serial number.
  drvGetSerialNumber(serial);
  buffer.Add(kTtkTagSerial, serial, 12);
  char text[24];
  // Numbers go as fixed-width decimal text. number3 42 becomes "0000000042", and number4 keeps its
  // low twelve digits, so 1234567890123 is sent as "234567890123".
  std::snprintf(text, sizeof text, "%010u", static_cast<unsigned>(number3));
  buffer.Add(kTtkTagNumber3, text, 10);
  std::snprintf(text, sizeof text, "%012llu", static_cast<unsigned long long>(number4 % 1000000000000ull));
  buffer.Add(kTtkTagNumber4, text, 12);
  buffer.Add(0x3E, "65000", 5);
  const std::string termId = TermId();
  // The terminal-id item is left out when the configured value is empty.
  if (!termId.empty()) buffer.Add(kTtkTagTermId, termId.data(), termId.size());
}

bool TtkSendsDeviceInfo(uint8_t operation) {
  return davizOperationDoes(operation, kOperSendsDeviceInfo);
}

void DavizParamsTtkWriter::Write(const DavizParams& params) {
  // Clearing first lets one writer be reused. When the operation has no message, the bytes stay
  // empty and ok() is false.
  tlv_.bytes().clear();
  const T_DavizParams& p = params.OldStruct();
  char name[4];
  char code = 'C';
  ok_ = p.operation >= 1 && p.operation <= 104 && TtkMessageName(p.operation, name, &code);
  if (!ok_) return;
  // The status operation sends its amount as number3, and every other operation sends a random
  // number; the amount always goes into number4 through the header.
  const uint32_t number3 = p.operation == kOpStatus ? p.amount : TtkRandom();
  StandardTtkHeader(tlv_, name, p.amount, number3);
  tlv_.Add(0x1A, &code, 1);
  if (p.cardType != 0) tlv_.AddByte(0x5F0D, p.cardType);
  tlv_.AddByte(0x5F02, p.department);
  const size_t track2 = RequestTrack2Length(params);
  if (track2 != 0) tlv_.Add(0x17, p.track2, track2);
  tlv_.AddText(0x18, p.rrn, kRrnSize - 1);
  if (p.extraDataLength != 0) tlv_.Add(0x19, p.extraData, p.extraDataLength);
  if (p.requestId != 0) tlv_.AddDword(0x5F0A, p.requestId);
  if (p.flags != 0) tlv_.AddDword(0x5F3B, p.flags);
  if (p.value5F4B != 0) tlv_.AddDword(0x5F4B, p.value5F4B);
  if (p.ownCardFlags != 0) tlv_.AddDword(0x5F4C, p.ownCardFlags);
  // The merchant cheque goes only when its flag is set in flags, while the surrounding text items
  // go whenever they are non-empty.
  if ((p.flags & kDavizFlagMerchantCheque) != 0) tlv_.AddText(0x5F0B, p.merchantCheque, kTtkMaxBody);
  tlv_.AddText(0x5F60, p.jsonText, kTtkMaxBody);
  if (extras_ != nullptr) {
    if (!extras_->iniUpload.empty()) tlv_.Add(0x5F08, extras_->iniUpload.data(), extras_->iniUpload.size());
    const OperClient kind = davizGetOperation(p.operation).client;
    // Parameter files travel only with reload operations. When requested, the 00 02 marker item
    // precedes the file item, both under 0x5F0F.
    if (kind == OperClient::kReload || kind == OperClient::kFullReload) {
      static const uint8_t kFullLoad[2] = {0x00, 0x02};
      if (extras_->paramFileStartMarker) tlv_.Add(0x5F0F, kFullLoad, sizeof kFullLoad);
      if (!extras_->paramFile.empty()) tlv_.Add(0x5F0F, extras_->paramFile.data(), extras_->paramFile.size());
    }
    if (TtkSendsDeviceInfo(p.operation) && !extras_->deviceInfo.empty()) {
      // Sent only for operations marked kOperSendsDeviceInfo, and cut to kTtkDeviceInfoLimit
      // bytes.
      tlv_.Add(0x5F3A, extras_->deviceInfo.data(), std::min<size_t>(extras_->deviceInfo.size(), kTtkDeviceInfoLimit));
    }
  }
  tlv_.AddText(0x5F58, p.urlOrOrderId, kTtkMaxBody);
  tlv_.AddText(0x5F47, p.screenText, kTtkMaxBody);
  if (p.screenTextMode != 0) tlv_.AddByte(0x5F46, p.screenTextMode);
  tlv_.AddText(0x5F43, p.recvCard, kCardMaskSize);
  tlv_.AddText(0x5F49, p.passportData, kTtkMaxBody);
  tlv_.AddText(0x5F44, p.expectedCard, kCardMaskSize);
  tlv_.AddText(0x5F4D, p.cashierFio, kTtkMaxBody);
  tlv_.AddText(0x5F68, p.hmacId, 12);
  tlv_.AddText(0x5F71, p.tipsEmployeeId, 36);
  tlv_.AddText(0x5F72, p.extLoyaltyId, 40);
  if (p.loyaltyBonusAmount != 0) {
    char text[16];
    // A non-zero bonus goes as 12 zero-padded digits, so 1500 becomes "000000001500".
    std::snprintf(text, sizeof text, "%012u", static_cast<unsigned>(p.loyaltyBonusAmount));
    tlv_.Add(0x5F73, text, 12);
  }
}

std::vector<uint8_t> TtkAbortMessage() {
  // Built from default parameters with only the operation and a zero request id set, through a
  // writer without extras.
  DavizParams empty;
  empty.SetOperType(kOpPollClose);
  empty.SetRequestID(0);
  DavizParamsTtkWriter writer;
  writer.Write(empty);
  return writer.bytes();
}

std::vector<uint8_t> TtkDisconnectMessage() {
  TtkTlvWriter tlv;
  // The header alone: name "DSC", number4 0 and a random number3.
  StandardTtkHeader(tlv, "DSC", 0, TtkRandom());
  return tlv.bytes();
}

const uint8_t* TtkFindTag(const uint8_t* body, size_t length, uint32_t tag, size_t* valueLength) {
  size_t pos = 0;
  // Walks only the top level, skipping each value by its length, so a tag nested inside another
  // value is never matched. A malformed header ends the search with nullptr.
  while (pos < length) {
    uint32_t t = 0;
    size_t n = 0;
    if (!ReadItem(body, length, pos, t, n)) return nullptr;
    if (t == tag) {
      *valueLength = n;
      return body + pos;
    }
    pos += n;
  }
  return nullptr;
}

bool TtkCommandCode(const uint8_t* body, size_t length, uint16_t* code) {
  size_t n = 0;
  const uint8_t* value = TtkFindTag(body, length, kTtkTagCommand, &n);
  if (value == nullptr || n == 0) return false;
  *code = n >= 2 ? common::MSB_WORD(value) : value[0];
  return true;
}

TtkKind TtkMessageKind(const uint8_t* body, size_t length) {
  size_t n = 0;
  const uint8_t* name = TtkFindTag(body, length, kTtkTagName, &n);
  // Falls back to tag 0x81 when 0x01 is absent. Anything but a three-byte "CMD" or "INF",
  // including a body with neither tag, is taken as the final answer.
  if (name == nullptr) name = TtkFindTag(body, length, kTtkTagNameAnswer, &n);
  if (name != nullptr && n == 3) {
    if (std::memcmp(name, "CMD", 3) == 0) return TtkKind::kCommand;
    if (std::memcmp(name, "INF", 3) == 0) return TtkKind::kStatus;
  }
  return TtkKind::kFinal;
}

std::string TtkHexDump(const uint8_t* bytes, size_t length, char direction, int day, int month, int hours,
                       int minutes, int seconds) {
  std::string out;
  char line[128];
  std::snprintf(line, sizeof line, "%02d.%02d %02d:%02d:%02d %c\n", day, month, hours, minutes, seconds, direction);
  out += line;
  // A short last line is padded with three blanks per missing byte so the '|' stays aligned. Bytes
  // below 0x20 show as '.'.
  for (size_t at = 0; at < length; at += 16) {
    std::string hex, text;
    for (size_t i = 0; i < 16; ++i) {
      if (at + i < length) {
        const uint8_t b = bytes[at + i];
        std::snprintf(line, sizeof line, "%02X ", b);
        hex += line;
        text += b < 0x20 ? '.' : static_cast<char>(b);
      } else {
        hex += "   ";
      }
    }
    out += hex + "|" + text + "\n";
  }
  return out;
}

TtkRead TtkMessageReader::Next(ITtkByteSource& source, uint32_t sliceMs, uint64_t deadline,
                               std::vector<uint8_t>& body) {
  // The length bytes persist between calls in prefix_ and prefixHave_. If only one byte arrives
  // within the slice, the call returns kNothing and the next call waits for the second.
  while (prefixHave_ < 2) {
    int32_t got = source.Receive(prefix_ + prefixHave_, 2 - prefixHave_, sliceMs);
    if (got < 0) return TtkRead::kFailed;
    if (got == 0) return TtkRead::kNothing;
    prefixHave_ += static_cast<uint32_t>(got);
  }
  // Reset before the body is read, so after a skipped length, kFailed or kIncomplete, the next
  // call starts on a new length prefix.
  prefixHave_ = 0;
  // Most significant byte first: 01 2C means a body of 300 bytes. A length of zero returns
  // kMessage with an empty body.
  const uint32_t length = (static_cast<uint32_t>(prefix_[0]) << 8) | prefix_[1];
  if (length > kTtkLongestBody) {
    ++skipped_;
    return TtkRead::kNothing;
  }
  body.assign(length, 0);
  uint32_t have = 0;
  while (have < length) {
    // Checked before every receive, so a source that keeps returning 0 ends here with kIncomplete.
    if (drvGetTimeMSec64() >= deadline) return TtkRead::kIncomplete;
    int32_t got = source.Receive(body.data() + have, length - have, sliceMs);
    if (got < 0) return TtkRead::kFailed;
    have += static_cast<uint32_t>(got);
  }
  return TtkRead::kMessage;
}
