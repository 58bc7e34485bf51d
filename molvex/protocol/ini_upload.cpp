/*
 * Collects the INI values meant for the PIN pad into one TLV list and sends it in one upload
 * message. After a zero reply, each sent value is written back to pinpad.ini with a '*' prefix, so
 * later uploads skip it. The chain keeps keys, original values and TLV bytes in step, entry by
 * entry.
 */
#include "molvex/protocol/ini_upload.h"

#include <cstdlib>
#include <cstring>

#include "common/codepage.h"
#include "common/tlv_actor.h"
#include "molvex/link/message_link.h"
#include "pc/ini_access.h"
#include "pc/pinpad_keys.h"
#include "common/result_codes.h"

namespace {

constexpr const char* kIniFile = "pinpad.ini";

struct UploadKey {
  PinpadKey key;
  uint32_t tag;
  size_t maxLength;
  bool number;
};

// Text entries are cut to maxLength after conversion; the number entry is sent as a single byte.
const UploadKey kKeys[] = {
    {PinpadKey::kMerchantID, 0x9F16, 64, false},
    {PinpadKey::kTerminalID, 0x9F1C, 64, false},
    {PinpadKey::kHeader, 0xDF11, 255, false},
    {PinpadKey::kPrinterWidth, 0xDF8106, 1, true},
};

// The PIN pad's texts are cp866 with carriage returns; the INI file holds cp1251 with "|".
std::string ForPinpad(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') {
      out.push_back('\r');
    } else {
      out.push_back(static_cast<char>(common::cp1251to866(static_cast<uint8_t>(c))));
    }
  }
  return out;
}

}  // namespace

IniUploadChain ReadIniStringChainForUpload() {
  IniUploadChain chain;
  common::TlvBufferDynamic list;
  for (const UploadKey& k : kKeys) {
    const std::string value = PinpadText(k.key);
    // An empty value, or one already marked with '*', is left out of the upload.
    if (value.empty() || value[0] == '*') continue;
    bool added;
    if (k.number) {
      // atoi turns "80" into 80; non-numeric text gives 0, and the cast to 8 bits wraps larger
      // values (300 becomes 44).
      added = list.AddTagByte(k.tag, static_cast<uint8_t>(std::atoi(value.c_str())), common::TLV_ADD_EMPTY);
    } else {
      std::string text = ForPinpad(value);
      // Conversion keeps one byte per character, so the cut length matches the INI text's length.
      if (text.size() > k.maxLength) text.resize(k.maxLength);
      added = list.AddTagBinary(k.tag, text.data(), static_cast<uint16_t>(text.size()), common::TLV_ADD);
    }
    // An entry the list refuses is neither sent nor later marked as uploaded.
    if (!added) continue;
    chain.keys.push_back(PinpadKeyInfoOf(k.key).name);
    // The original INI text is kept, so the marked value reads "*" plus exactly what was there.
    chain.values.push_back(value);
  }
  chain.tlv.assign(list.bytes(), list.bytes() + list.used());
  return chain;
}

void MarkIniChainUploaded(const IniUploadChain& chain) {
  for (size_t i = 0; i < chain.keys.size(); ++i) {
    pcc_SetIniString(kIniFile, chain.keys[i].c_str(), ("*" + chain.values[i]).c_str());
  }
}

uint16_t DownloadSpecificData(const IniUploadChain& chain) {
  // With nothing to send, no exchange happens and 0 is returned, the same as a successful upload.
  if (chain.empty()) return 0;
  LongMessageDynamic request;
  LongMessageDynamic reply;
  if (!request.allocate(static_cast<int32_t>(chain.tlv.size()), 0)) return kResultFailure;
  T_Message* m = request.msg();
  m->command = kUploadCommand;
  m->length = static_cast<uint16_t>(chain.tlv.size());
  std::memcpy(m->data(), chain.tlv.data(), chain.tlv.size());
  uint16_t code = DoExchangeWithPP(static_cast<int8_t>(PINPAD_PORT()), m, &reply, 0, 0);
  // Values are marked only on a zero result; any other code leaves them for the next upload.
  if (code == 0) MarkIniChainUploaded(chain);
  return code;
}
