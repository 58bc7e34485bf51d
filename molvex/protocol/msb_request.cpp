/*
 * Builds the data of a PIN pad request from the operation parameters and sends it.
 * BuildPinpadRequest picks the command by operation. The status operations get a 9-byte status
 * request, and the text operation gets its text with a zero byte after it. Every other operation
 * gets an operation request. In tagged form that is a 4-byte marker followed by TLV items; in
 * fixed form it is a 69-byte layout followed by the extra data. SendPinpadMMCommand builds that
 * data, checks its size, sets the heartbeat wait, copies the data into the message, gives it an
 * identifier and sends it.
 */
#include "molvex/protocol/msb_request.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/tlv_actor.h"
#include "molvex/link/message_link.h"
#include "molvex/protocol/daviz_command.h"
#include "molvex/protocol/heartbeat.h"
#include "pc/ini_access.h"
#include "pc/report.h"
#include "common/result_codes.h"
#include "pc/pinpad_keys.h"

namespace {

// The message is allocated with at least this many bytes even for shorter data, then shrunk to the
// data length before sending.
constexpr uint32_t kSendRoom = 1193;

// Counts characters up to the first zero, never past limit, so an unterminated field is never read
// beyond it: "ABC" with limit 2 gives 2. A null text gives 0.
size_t TextLength(const char* text, size_t limit) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

// True when each of the n characters is a hexadecimal digit in either case; n of 0 gives true.
bool IsHexText(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Adds an item only when its value is nonzero or its bytes are non-empty, so the receiver sees an
// absent tag where a field is zero. Item lengths are cast to 16 bits.
class RequestTlv {
 public:
  void Dword(uint32_t tag, uint32_t value) {
    if (value != 0) list_.AddTagDword(tag, value, common::TLV_ADD);
  }
  void Byte(uint32_t tag, uint8_t value) {
    if (value != 0) list_.AddTagByte(tag, value, common::TLV_ADD);
  }
  void Bytes(uint32_t tag, const void* bytes, size_t n) {
    if (n != 0) list_.AddTagBinary(tag, bytes, static_cast<uint16_t>(n), common::TLV_ADD);
  }
  // The length is the text's length capped at limit, with no terminating zero.
  void Text(uint32_t tag, const char* text, size_t limit) { Bytes(tag, text, TextLength(text, limit)); }
  const uint8_t* bytes() const { return list_.bytes(); }
  uint16_t used() const { return list_.used(); }

 private:
  common::TlvBufferDynamic list_;
};

// The data is the 4-byte request marker, most significant byte first, followed by the items in the
// order added. With every field zero the data is just the 4-byte marker.
void BuildTlvForm(const DavizParams& params, std::vector<uint8_t>& data) {
  const T_DavizParams& p = params.OldStruct();
  RequestTlv tlv;
  tlv.Dword(0x5F34, p.amount);
  tlv.Byte(0x5F07, p.operation);
  tlv.Byte(0x5F0D, p.cardType);
  tlv.Byte(0x5F02, p.department);
  tlv.Dword(0x5F73, p.loyaltyBonusAmount);
  // The length comes from RequestTrack2Length, so a card-reader text may go shortened to 33 bytes.
  tlv.Bytes(0x17, p.track2, RequestTrack2Length(params));
  tlv.Text(0x18, p.rrn, kRrnSize - 1);
  tlv.Dword(0x5F3B, p.flags);
  tlv.Dword(0x5F4A, p.value5F4A);
  tlv.Dword(0x5F4B, p.value5F4B);
  tlv.Dword(0x5F4C, p.ownCardFlags);
  tlv.Dword(0x5F0A, p.requestId);
  // The extra item is a length byte followed by the bytes, so 3 extra bytes make a 4-byte item.
  // The stack buffer holds at most kExtraDataSize of them.
  if (p.extraDataLength != 0) {
    uint8_t extra[1 + kExtraDataSize];
    extra[0] = p.extraDataLength;
    std::memcpy(extra + 1, p.extraData, p.extraDataLength);
    tlv.Bytes(0x19, extra, 1u + p.extraDataLength);
  }
  tlv.Text(0x5F4D, p.cashierFio, 0xFFFF);
  tlv.Text(0x5F43, p.recvCard, kCardMaskSize);
  tlv.Text(0x5F44, p.expectedCard, kCardMaskSize);
  tlv.Text(0x5F49, p.passportData, 0xFFFF);
  tlv.Text(0x5F47, p.screenText, 0xFFFF);
  tlv.Text(0x5F58, p.urlOrOrderId, 0xFFFF);
  tlv.Text(0x5F60, p.jsonText, kMaxJsonText);
  tlv.Text(0x5F68, p.hmacId, 12);
  tlv.Text(0x5F71, p.tipsEmployeeId, 36);
  tlv.Text(0x5F72, p.extLoyaltyId, 40);
  tlv.Byte(0x5F46, p.screenTextMode);

  data.resize(4 + tlv.used());
  common::DWORD_MSB(kTlvRequestMarker, data.data());
  if (tlv.used() != 0) std::memcpy(data.data() + 4, tlv.bytes(), tlv.used());
}

// The buffer is zeroed first, so fields left unset and byte 63 go as zero. The layout is amount
// 0–3, card type 4, department 5, operation 6, track 2 bytes 7–46, request id 47–50, rrn 51–62,
// flags 64–67, extra length 68, and extra data from 69.
void BuildFixedForm(const DavizParams& params, std::vector<uint8_t>& data) {
  const T_DavizParams& p = params.OldStruct();
  data.assign(kFixedRequestSize + p.extraDataLength, 0);
  uint8_t* d = data.data();
  common::DWORD_MSB(p.amount, d);
  d[4] = p.cardType;
  d[5] = p.department;
  d[6] = p.operation;
  std::memcpy(d + 7, p.track2, 40);
  // Otherwise bytes 47–50 stay zero.
  if (NextMessageId() != 0 || p.operation == kOpNoSession) common::DWORD_MSB(p.requestId, d + 47);
  std::memcpy(d + 51, p.rrn, TextLength(p.rrn, 12));
  common::DWORD_MSB(p.flags, d + 64);
  d[68] = p.extraDataLength;
  std::memcpy(d + 69, p.extraData, p.extraDataLength);
}

}  // namespace

// Operations 41, 50, 52 and 103 always keep the whole text. For any other operation, a text
// starting with 'E' is cut to 33 unless it is exactly 40 hexadecimal characters. For example, 37
// characters starting with 'E' give 33, while 40 hex digits starting with 'E' stay 40.
size_t RequestTrack2Length(const DavizParams& params) {
  const char* track2 = params.GetTrack2();
  size_t n = TextLength(track2, kTrack2Size - 1);
  const uint8_t op = params.GetOperType();
  const bool keepsWhole = op == 41 || op == 50 || op == 52 || op == 103;
  if (!keepsWhole && n > 0 && track2[0] == 'E' && !(n == 40 && IsHexText(track2, n))) return 33;
  return n;
}

// The data is cleared first, so an early error return leaves it empty.
uint16_t BuildPinpadRequest(const DavizParams& params, bool tlvForm, uint8_t* command, std::vector<uint8_t>& data) {
  const T_DavizParams& p = params.OldStruct();
  data.clear();
  switch (p.operation) {
    case kOpStatus:
    case kOpStatusCheck:
      *command = kStatusRequestCommand;
      // The 9 bytes are the request id, 1 for kOpStatus or 0 for kOpStatusCheck, and then the
      // amount.
      data.assign(9, 0);
      common::DWORD_MSB(p.requestId, data.data());
      data[4] = p.operation == kOpStatus ? 1 : 0;
      common::DWORD_MSB(p.amount, data.data() + 5);
      return kResultOk;
    case kOpText: {
      *command = kTextRequestCommand;
      // The text travels with its zero byte, so "HELLO" sends 6 bytes.
      size_t n = TextLength(p.track2, kTrack2Size - 1);
      data.assign(p.track2, p.track2 + n);
      data.push_back(0);
      ReportString("T_Message.Data: %s\n", p.track2);
      return kResultOk;
    }
    default:
      *command = kOperationRequestCommand;
      if (tlvForm) {
        // Scanning up to one past the limit is enough to tell an over-long text (more than 20480
        // characters) without measuring all of it. The fixed form has no such check.
        if (p.jsonText != nullptr && TextLength(p.jsonText, kMaxJsonText + 1) > kMaxJsonText) return kCmdBadArgument;
        BuildTlvForm(params, data);
      } else {
        BuildFixedForm(params, data);
      }
      return kResultOk;
  }
}

uint16_t SendPinpadMMCommand(const DavizParams& params, LongMessage& message, bool tlvForm) {
  HeartBeatObject& heartbeat = HeartBeatObject::Instance();
  heartbeat.SetLostLimitMs(0);
  // With the length zeroed, a build that fails leaves an empty message behind.
  message.msg()->length = 0;

  uint8_t command = 0;
  std::vector<uint8_t> data;
  uint16_t code = BuildPinpadRequest(params, tlvForm, &command, data);
  if (code != kResultOk) return code;
  // A message carries at most 65,535 data bytes.
  if (data.size() > 0xFFFFu) return kCmdBadArgument;

  heartbeat.SetHeartBeatLostSeconds(static_cast<int>(PinpadNumber(PinpadKey::kWaitPinpadSeconds)));

  if (!message.allocate(static_cast<int32_t>(std::max<size_t>(data.size(), kSendRoom)), 0)) return kResultFailure;
  T_Message* m = message.msg();
  m->command = command;
  m->length = static_cast<uint16_t>(data.size());
  if (!data.empty()) std::memcpy(m->data(), data.data(), data.size());
  // The identifier is fixed before the shrink, and the send uses the pointer msg() gives after it.
  tspFixLongMessageID(m);
  message.shrink(static_cast<int32_t>(std::max<size_t>(data.size(), kSendRoom)), m->length);
  m = message.msg();
  return tspMakeAMessage(static_cast<int8_t>(PINPAD_PORT()), 0, m, nullptr, 0);
}
