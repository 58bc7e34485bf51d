/*
 * Reads message, help and result-code texts from the records termParamRecords gives, message n
 * being the 0xFF10 record whose identifier is n and help texts living under 0xFF29. A text is one
 * tag's value, cut where the record's read buffer would end and at its first zero byte, then cut
 * again to the caller's size less one. The language variants try n + 600000 before n, and the help
 * lookup follows a '#' reference at most once. InstallMessageLookup registers
 * termGetLoadedMessage, with the 790-byte size, as the source of texts for response result codes.
 */
#include "molvex/ui/messages.h"

#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "molvex/model/error_messages.h"
#include "molvex/ui/param_records.h"
#include "molvex/platform/run_state.h"

namespace {

constexpr uint32_t kTagMessageText = 0xDF0E;
constexpr uint32_t kTagHelpReference = 0xDF5E;
constexpr uint32_t kTagHelpText = 0xDF7E;
constexpr uint32_t kTagErrDefaultSuffix = 0xDF6A;
constexpr size_t kMessageRecord = 200;
constexpr size_t kOtherRecord = 790;
constexpr size_t kErrDefaultSuffix = 32;

// "Операция отклонена" in cp866.
constexpr char kDeclined[] = "\x8e\xaf\xa5\xe0\xa0\xe6\xa8\xef\x20\xae\xe2\xaa\xab\xae\xad\xa5\xad\xa0";

std::string TextOf(const std::vector<uint8_t>& value) {
  std::string text(value.begin(), value.end());
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// Example: a message text that starts 150 bytes into its 0xFF10 record and runs 80 bytes comes
// back as 50, because message records are read into 200 bytes and other parents into 790.
size_t RecordBuffer(uint32_t parent) { return parent == kTagMessage ? kMessageRecord : kOtherRecord; }

// The text of a record as read into its buffer: a text that runs past the
// buffer's end is cut there, not lost.
bool RecordText(uint32_t number, uint32_t parent, uint32_t tag, std::string& text) {
  std::vector<uint8_t> record, value;
  // The whole record is fetched with SIZE_MAX so that the buffer limit applies once, through
  // FindWithin, to where the value ends.
  if (!termParamRecords()->FindRecord(parent, number, SIZE_MAX, record) ||
      !tlvbytes::FindWithin(record, tag, RecordBuffer(parent), value)) {
    return false;
  }
  text = TextOf(value);
  return true;
}

// "#m": the number m up to the first blank.
bool ParseReference(const std::string& reference, uint32_t& number) {
  const size_t blank = reference.find(' ');
  // Example: "#12 see" gives the digits "12"; a bare "#" or "#x" gives no number and fails.
  const std::string digits = reference.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long m = std::strtoull(digits.c_str(), nullptr, 10);
  // Ten digits can exceed 32 bits, so anything above 4294967295 is refused rather than wrapped.
  if (m > 0xFFFFFFFFull) return false;
  number = static_cast<uint32_t>(m);
  return true;
}

bool LookupForResponse(uint16_t code, std::string& text) {
  return termGetLoadedMessage(code, text, kErrorMessageBuffer);
}

}  // namespace

bool termGetMessageItem(uint32_t number, std::vector<uint8_t>& record, uint32_t parent) {
  return termParamRecords()->FindRecord(parent, number, RecordBuffer(parent), record);
}

bool termGetLoadedMessage(uint32_t number, std::string& text, size_t size) {
  text.clear();
  if (size == 0 || !RecordText(number, kTagMessage, kTagMessageText, text)) return false;
  if (text.size() > size - 1) text.resize(size - 1);
  return true;
}

bool termGetLoadedMessageWithLang(uint32_t number, std::string& text, size_t size, bool language) {
  if (language && termGetLoadedMessage(number + kMessageLanguageOffset, text, size)) return true;
  return termGetLoadedMessage(number, text, size);
}

std::string termGetLoadedMessageDef(uint32_t number, size_t size, const std::string& fallback) {
  std::string text;
  if (termGetLoadedMessage(number, text, size)) return text;
  // The fallback is cut to the same size - 1 characters, and a size of 0 yields an empty string.
  return fallback.substr(0, size > 0 ? size - 1 : 0);
}

std::string termLoadScreenMessageWithLang(uint32_t number, bool language) {
  std::string text;
  if (termGetLoadedMessageWithLang(number, text, kErrorMessageBuffer, language)) return text;
  char missing[32];
  std::snprintf(missing, sizeof missing, "Msg[%lu]", static_cast<unsigned long>(number));
  return missing;
}

std::string termLoadScreenMessage(uint32_t number) { return termLoadScreenMessageWithLang(number, false); }

namespace {

struct MessageText {
  static constexpr RunPart kSlot = RunPart::kMessageText;
  char text[kErrorMessageBuffer] = {};
};

}  // namespace

const char* termGetErrorMsgWithLang(uint16_t code, bool language) {
  char (&shared)[kErrorMessageBuffer] = RunPartOf<MessageText>().text;
  std::string text;
  // sizeof shared caps the text at 789 characters, so the snprintf below copies it whole with its
  // terminator.
  if (!termGetLoadedMessageWithLang(code, text, sizeof shared, language)) {
    text = code >= 4400 && code <= 4499 ? kDeclined : "";
  }
  std::snprintf(shared, sizeof shared, "%s", text.c_str());
  return shared;
}

std::string termGetOperNameWithLang(uint8_t operation, bool language) {
  std::string text;
  // Operation names are messages 199400 to 199655; a missing one leaves the result empty.
  termGetLoadedMessageWithLang(kOperationNameBase + operation, text, kErrorMessageBuffer, language);
  return text;
}

std::string termGetOperName(uint8_t operation) { return termGetOperNameWithLang(operation, false); }

std::string termGetMessageErrDefault() {
  std::string text;
  // The base text is empty when message 200740 is absent; the suffix is still appended, cut at its
  // first zero byte and at 32 characters.
  termGetLoadedMessage(kMessageErrDefault, text, kErrorMessageBuffer);
  std::vector<uint8_t> suffix;
  if (termParamRecords()->FindMainTag(kTagErrDefaultSuffix, suffix)) {
    std::string more = TextOf(suffix);
    if (more.size() > kErrDefaultSuffix) more.resize(kErrDefaultSuffix);
    text += more;
  }
  return text;
}

std::string termGetHelpMessage(uint32_t number) {
  std::string reference;
  if (!RecordText(number, kTagMessage, kTagHelpReference, reference) || reference.empty()) {
    return termGetMessageErrDefault();
  }
  // A reference that does not start with '#' is itself the help text.
  if (reference[0] != '#') return reference;
  uint32_t target = 0;
  if (!ParseReference(reference, target)) return termGetMessageErrDefault();
  // The reference is followed once: the target's own reference may only
  // point back at itself, so that references in a loop end here.
  std::string next;
  // Example: message 5 refers to "#7"; if message 7 has no reference, or "#7" again, the help is
  // the 0xDF7E text of record 7 under 0xFF29, while a plain text in 7's reference is returned as
  // it stands and "#9" gives the default.
  const bool hasNext = RecordText(target, kTagMessage, kTagHelpReference, next) && !next.empty();
  uint32_t again = 0;
  if (hasNext && next[0] != '#') return next;
  if (hasNext && (!ParseReference(next, again) || again != target)) return termGetMessageErrDefault();
  std::string help;
  if (RecordText(target, kTagHelp, kTagHelpText, help) && !help.empty()) return help;
  return termGetMessageErrDefault();
}

void InstallMessageLookup() { SetErrorMessageLookup(LookupForResponse); }
