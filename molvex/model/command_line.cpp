/*
 * Turns the command line of one run into DavizParams. TranslateCmdLine copies the string into a
 * local buffer, davizCmdLineToArgs cuts that buffer in place into tokens, and DoTranslateCmdLine
 * does the rest in a fixed order. It reads the operation code, then the positional arguments by
 * the operation's letters, then sets up the folders, then reads the named arguments ("/x=value")
 * one group after another. Named values are found by their first three characters through
 * davizGetNamedParamNoCpy, which strips quotes in place, so the tokens must point into writable
 * text for the whole parse. Each reader adds tags to the extra data or sets fields of params, and
 * returns 0 or the result code that refuses the operation. Most refusals stop the readers after
 * them, and an accepted line may finally switch operation 17 or 18 to another code.
 */
#include "molvex/model/command_line.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/amount.h"
#include "common/codepage.h"
#include "molvex/model/operation_table.h"
#include "common/result_codes.h"
#include "molvex/model/small_file.h"
#include "sha1.h"
#include "pc/paths.h"
#include "pc/report.h"

namespace {

// The largest merchant cheque read from the /m= file, 62 × 1024 bytes; a longer file is reported
// as too big.
constexpr size_t kMerchantChequeMax = 63488;
// The largest picture for /i=. The too-big report prints kBiometryImageMax + 1, 350000, as the
// size it exceeds.
constexpr size_t kBiometryImageMax = 349999;
// 1 MiB (1048576 bytes), the largest /j= JSON file that is accepted.
constexpr size_t kJsonTextMax = 1024 * 1024;
// Bytes of a SHA-1 digest, and so of tag 5F53, whether it carries a digest or the padded word
// BIOMETRY.
constexpr size_t kSha1Size = 20;

// The C white-space set, tested without the locale that isspace consults.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII letters only; other bytes, such as cp1251 letters, pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const char* a, const char* b) {
  // Walks both strings while the letters match ignoring case. The final compare includes the
  // terminators, so "Log" equals "log" but "logs" does not.
  while (*a != '\0' && Lower(*a) == Lower(*b)) {
    ++a;
    ++b;
  }
  return Lower(*a) == Lower(*b);
}

bool StartsNoCase(const char* text, const char* prefix) {
  // A text shorter than the prefix fails at its terminator, since Lower('\0') matches no letter of
  // the prefix.
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (Lower(*text) != Lower(*prefix)) return false;
  }
  return true;
}

// Leading decimal digits as a number; UINT32_MAX when they do not fit.
// Reports through digits whether there were any.
uint32_t LeadingNumber(const char* text, bool* digits = nullptr) {
  uint32_t value = 0;
  bool any = false;
  for (; IsDigit(*text); ++text) {
    any = true;
    // Once is_overflow flags a digit, value is pinned at UINT32_MAX and the remaining digits are
    // still walked, so "99999999999" reads as UINT32_MAX.
    if (common::is_overflow(value, *text)) {
      value = UINT32_MAX;
      continue;
    }
    value = value * 10 + static_cast<uint32_t>(*text - '0');
  }
  // Lets callers tell "0" (digits, value 0) apart from "" or "x" (no digits, value 0).
  if (digits != nullptr) *digits = any;
  return value;
}

// Leading decimal digits kept modulo 2^32: the low byte or word of the
// number the POS meant, however long it is.
uint32_t LeadingNumberWrapped(const char* text) {
  uint32_t value = 0;
  // Unsigned arithmetic wraps. For example, "/d=300" gives 300 here, and the caller's cast to
  // uint8_t keeps 44.
  for (; IsDigit(*text); ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  return value;
}

// A text that is a whole decimal number and fits 32 bits.
bool WholeNumber(const char* text, uint32_t& value) {
  bool digits = false;
  value = LeadingNumber(text, &digits);
  size_t n = 0;
  while (IsDigit(text[n])) ++n;
  // Refuses a text with no digits or anything after them, such as "12a", and a result of
  // UINT32_MAX from more than 9 digits.
  return digits && text[n] == '\0' && !(value == UINT32_MAX && n > 9);
}

// The arguments behind the operation code.
struct Args {
  // count and tokens leave out the operation code, so tokens[0] is the first argument after it.
  int count;
  char** tokens;

  // Returns a pointer into the token itself, with quotes stripped in place; null when the name is
  // absent.
  char* Named(const char* name) const { return davizGetNamedParamNoCpy(count, tokens, name); }
  bool Named(const char* name, char* buffer, size_t size) const {
    return davizGetNamedParam(count, tokens, name, buffer, size);
  }
};

// Steps up to the positional arguments: the operation code and the letters.
uint16_t TranslateOperationAndLetters(DavizParams& params, int count, char** tokens) {
  // An empty command line gives kCmdNoOperation, but DoTranslateCmdLine still sets up the folders.
  if (count <= 0) return kCmdNoOperation;
  // A code beyond 255 is refused rather than folded onto a low byte, so that
  // a mistyped code can never start a different payment operation.
  const uint32_t code = LeadingNumber(tokens[0]);
  // The operation type is stored before any check below can refuse, as the code itself or as 0
  // when above 255.
  params.SetOperType(code <= 0xFF ? static_cast<uint8_t>(code) : 0);
  // A saturated code fails this test too, while a code with trailing letters such as "1x" reads as
  // 1.
  if (code == 0 || code > kMaxOperationCode) return kCmdBadOperation;
  const T_DavizOperation& op = davizGetOperation(code);
  if ((op.flags & kOperNotFromCommandLine) != 0) return kCmdBadOperation;

  const Args args{count - 1, tokens + 1};
  // Named arguments anywhere in the list are subtracted, but the loop below reads tokens[0] up to
  // positional - 1. Positional values are therefore taken from the front of the list.
  const int positional = args.count - davizGetNamedArgsCount(args.count, args.tokens);
  // An operation with argCount 3 needs at least 2 positional arguments besides its code, otherwise
  // kCmdNoOperation.
  if (positional < static_cast<int>(op.argCount) - 1) return kCmdNoOperation;

  const char* letters = davizGetOperationLetters(code);
  // Stops at whichever ends first, the positional arguments or the letter string; extra arguments
  // and extra letters are ignored.
  for (int i = 0; i < positional && letters[i] != '\0'; ++i) {
    char* arg = args.tokens[i];
    switch (letters[i]) {
      case 'a':
      case 'A': {
        // The amount parser skips minus signs while the value is still 0, so
        // "-100" would be charged as 1.00: no amount is negative, any minus
        // sign makes it malformed.
        if (std::strchr(arg, '-') != nullptr) return kCmdBadAmount;
        uint32_t amount = common::StrToValueExp(arg, 2);
        if (amount == common::kBadAmount) {
          // 'a' refuses an unreadable amount, while 'A' charges 0 instead.
          if (letters[i] == 'a') return kCmdBadAmount;
          amount = 0;
        }
        params.SetAmount(amount);
        break;
      }
      case 'c': {
        uint32_t type = common::StrToValueExp(arg, 0);
        if (type == common::kBadAmount) return kCmdBadCardType;
        // Only the low byte is kept, so 257 becomes 1.
        params.SetCardType(static_cast<uint8_t>(type));
        break;
      }
      case 'r':
        params.SetRRN(arg, std::strlen(arg));
        break;
      case 's':
        params.SetTrack2(arg, std::strlen(arg));
        break;
      case 't':
        // A 't' argument of fewer than 2 characters leaves track 2 unset.
        if (std::strlen(arg) >= 2) params.SetTrack2(arg, std::strlen(arg));
        break;
      case 'S': {
        params.SetTrack2(arg, std::strlen(arg));
        size_t size = 0;
        // Converts the stored copy of track 2 in place from cp1251 to cp866, after SetTrack2 has
        // copied it.
        common::ConvertFrom1251To866(params.Track2Ptr(size));
        break;
      }
      case 'E':
        params.AddStringToExtraData(0xDF57, arg);
        break;
      // A letter with no case here consumes its token without storing anything.
      default:
        break;
    }
  }
  return kResultOk;
}

// The INI folder of this run, then every registered folder read again. Done
// exactly once per parse, also when the operation is refused, so that the
// refusal is reported in the configured result and log folders.
void SetUpFolders(const Args& args) { pcc_IniDirectory(args.Named("/f=")); }

// Open and read failures are only reported, and the operation goes on without a cheque. A too-big
// file is reported and the bytes read are still attached.
void ReadMerchantCheque(DavizParams& params, const char* name) {
  SmallFile file = ReadSmallFile(name, kMerchantChequeMax);
  switch (file.status) {
    case SmallFileStatus::kCannotOpen:
      ReportString("cannot open file %s", name);
      return;
    case SmallFileStatus::kReadError:
    case SmallFileStatus::kShortRead:
      ReportString("error reading file %s (size %d)", name,
                   static_cast<int>(file.size > INT_MAX ? INT_MAX : file.size));
      return;
    case SmallFileStatus::kTooBig:
      ReportString("Too big file %s (max size is %d)", name, static_cast<int>(kMerchantChequeMax));
      break;
    case SmallFileStatus::kOk:
      break;
  }
  params.AttachMerchantCheque(file.bytes.data(), file.bytes.size());
}

// "/x=": for a function check (operation 26) the kernel type of the named operation is asked for.
uint16_t ReadFunctionId(DavizParams& params, const Args& args) {
  char value[64];
  // A value longer than 63 characters is cut to fit the buffer before it is checked.
  if (!args.Named("/x=", value, sizeof value)) return kResultOk;
  uint32_t number = 0;
  // A malformed value is reported and read as 0, not refused.
  if (!WholeNumber(value, number)) {
    ReportString("Invalid arg /x=%s", value);
    number = 0;
  }
  // The value is parsed and reported for every operation, but only one flagged kOperChecksFunction
  // uses it.
  if (!davizOperationDoes(params.GetOperType(), kOperChecksFunction)) return kResultOk;
  // Only the low byte is looked up, so 257 asks about operation 1.
  const uint16_t type = davizGetKernelOperType(number & 0xFF);
  // An operation whose kernel type is 0 refuses with kResultNotSupported.
  if (type == 0) return kResultNotSupported;
  params.SetAdditionalValue(type);
  return kResultOk;
}

// The goods item: quantity, price, goods code and an optional name.
uint16_t ReadGoods(DavizParams& params, const Args& args) {
  const char* quantity_text = args.Named("/v=");
  const char* price_text = args.Named("/p=");
  const char* goods_code = args.Named("/c=");
  const char* name = args.Named("/n=");
  // An argument given empty, such as "/v=", counts as absent.
  const bool quantity_given = quantity_text != nullptr && *quantity_text != '\0';
  const bool price_given = price_text != nullptr && *price_text != '\0';
  const bool code_given = goods_code != nullptr && *goods_code != '\0';
  // None of the three given means no item and no refusal; /n= alone is ignored.
  if (!quantity_given && !price_given && !code_given) return kResultOk;

  const uint32_t quantity = quantity_given ? common::StrToValueExp(quantity_text, 3) : 0;
  const uint32_t price = price_given ? common::StrToValueExp(price_text, 2) : 0;
  // Any one of the three demands all of them. A zero or unreadable quantity or price, or a missing
  // code, refuses with kCmdBadGoods.
  const bool complete = quantity != 0 && quantity != common::kBadAmount && price != 0 &&
                        price != common::kBadAmount && code_given;
  if (!complete) return kCmdBadGoods;
  // Tag C1 opens the item. When even this byte does not fit into the extra data, the item is
  // refused.
  if (!params.AddByteToExtraData(0xC1, 1)) return kCmdBadGoods;
  // The rest of the item goes in as far as the room lasts.
  params.AddDwordToExtraData(0xDF33, quantity);
  params.AddDwordToExtraData(0xDF60, price);
  params.AddStringToExtraData(0xDF805F, goods_code);
  if (name != nullptr && *name != '\0') params.AddStringToExtraData(0xDF5F, name);
  return kResultOk;
}

// One bound of the log selection: YYYYMMDD or YYYYMMDDhhmmss.
bool ReadLogBound(const char* text, size_t len, DavizParams& params, uint32_t date_tag, uint32_t time_tag) {
  // Accepts only 8 or 14 characters, all digits. The first 8 go to the date tag; with 14, the last
  // 6 go to the time tag.
  if (len != 8 && len != 14) return false;
  for (size_t i = 0; i < len; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  params.AddDwordToExtraData(date_tag, common::StrToInt(text, 8));
  if (len == 14) params.AddDwordToExtraData(time_tag, common::StrToInt(text + 8, 6));
  return true;
}

uint16_t ReadLogDateBounds(DavizParams& params, const char* item) {
  const char* minus = std::strchr(item, '-');
  // The dash splits FROM from TO; without a dash only FROM is read.
  const size_t before = minus != nullptr ? static_cast<size_t>(minus - item) : std::strlen(item);
  // Three characters or fewer before any dash means the bare "log": no bounds are added, and
  // nothing after a dash is read.
  if (before <= 3) return kResultOk;
  // Skips the three letters of "log". FROM sets tags 5F12 and 5F14, and TO sets 5F13 and 5F15.
  if (!ReadLogBound(item + 3, before - 3, params, 0x5F12, 0x5F14)) return kResultBadOption;
  if (minus != nullptr && !ReadLogBound(minus + 1, std::strlen(minus + 1), params, 0x5F13, 0x5F15)) {
    return kResultBadOption;
  }
  return kResultOk;
}

uint16_t ReadOptions(DavizParams& params, const Args& args) {
  char* list = args.Named("/o=");
  if (list == nullptr) return kResultOk;
  const char* first = list;
  uint32_t bits = 0;
  bool unknown = false;
  for (char* item = list; item != nullptr;) {
    char* comma = std::strchr(item, ',');
    // The '\0' written over the comma ends the item for the compares below, which changes the
    // token itself; after the loop, list holds only its first item.
    if (comma != nullptr) *comma = '\0';
    if (*item == '\0') {
      // An empty item (a doubled or trailing comma) asks for nothing.
    } else if (EqualsNoCase(item, "on-closed-day")) {
      bits |= 0x01;
    } else if (EqualsNoCase(item, "as-email")) {
      bits |= 0x02;
    } else if (EqualsNoCase(item, "as-phone")) {
      bits |= 0x04;
    } else if (StartsNoCase(item, "log")) {
      bits |= 0x10;
    } else if (EqualsNoCase(item, "text")) {
      bits |= 0x20;
    } else if (EqualsNoCase(item, "cp-utf8")) {
      bits |= 0x40;
    } else {
      // Unknown items are only noted here; the refusal comes after the whole list has been walked.
      unknown = true;
    }
    item = comma != nullptr ? comma + 1 : nullptr;
  }
  if (unknown) return kResultBadOption;

  uint16_t code = kResultOk;
  if ((bits & 0x01) != 0) params.AddByteToExtraData(0xDF46, 1);
  if ((bits & 0x10) != 0) {
    // Tag 5F11 gets every option bit collected, not only the log bit; for example "log,text"
    // stores 0x30.
    params.AddDwordToExtraData(0x5F11, bits);
    // A bad bound's code is returned only after the DF3A tag below has been added.
    code = ReadLogDateBounds(params, first);
  }
  // When both are given, as-email wins: DF3A is 2 for email and 1 for phone.
  if ((bits & 0x02) != 0) {
    params.AddByteToExtraData(0xDF3A, 2);
  } else if ((bits & 0x04) != 0) {
    params.AddByteToExtraData(0xDF3A, 1);
  }
  return code;
}

uint16_t ReadRequestId(DavizParams& params, const Args& args) {
  // Read as hexadecimal. Leading blanks are skipped; any other non-hex character, a trailing blank
  // included, refuses.
  const char* text = args.Named("/q=");
  uint32_t id = 0;
  if (text != nullptr) {
    while (IsBlank(*text)) ++text;
    for (; *text != '\0'; ++text) {
      uint32_t digit;
      if (IsDigit(*text)) {
        digit = static_cast<uint32_t>(*text - '0');
      } else if (Lower(*text) >= 'a' && Lower(*text) <= 'f') {
        digit = static_cast<uint32_t>(Lower(*text) - 'a' + 10);
      } else {
        return kCmdBadArgument;
      }
      // Each digit shifts the earlier ones up four bits, so only the last 8 digits survive:
      // "123456789" gives 0x23456789.
      id = (id << 4) | digit;
    }
    // Only FFFFFFFF refuses. An absent /q=, or one with no digits, sets 0.
    if (id == 0xFFFFFFFFu) return kCmdBadArgument;
  }
  params.SetRequestID(id);
  return kResultOk;
}

uint16_t ReadBiometry(DavizParams& params, const Args& args) {
  const char* name = args.Named("/i=");
  if (name == nullptr) return kResultOk;
  if (EqualsNoCase(name, "BIOMETRY")) {
    // The word in place of a file name is sent as its 8 letters padded with zeros to 20 bytes.
    uint8_t word[kSha1Size] = {'B', 'I', 'O', 'M', 'E', 'T', 'R', 'Y'};
    if (!params.AddToExtraData(0x5F53, word, sizeof word)) {
      ReportString("Error add %s  hash to ExtraData. Not enough space", name);
      return kCmdBadArgument;
    }
  } else {
    SmallFile file = ReadSmallFile(name, kBiometryImageMax);
    switch (file.status) {
      case SmallFileStatus::kCannotOpen:
        ReportString("File %s is not found", name);
        return kCmdBadArgument;
      case SmallFileStatus::kTooBig:
        ReportString("File %s is too large. File size %d is more then %d", name,
                     static_cast<int>(file.size > INT_MAX ? INT_MAX : file.size),
                     static_cast<int>(kBiometryImageMax + 1));
        return kCmdBadArgument;
      case SmallFileStatus::kReadError:
      case SmallFileStatus::kShortRead:
        ReportString("Error reading %s", name);
        return kCmdBadArgument;
      case SmallFileStatus::kOk:
        break;
    }
    // The SHA-1 of the whole picture, not the picture itself, goes into tag 5F53.
    TSha1 sha;
    sha.Init();
    sha.AddData(file.bytes.data(), file.bytes.size());
    uint8_t digest[kSha1Size];
    sha.FinalizeInto(digest);
    if (!params.AddToExtraData(0x5F53, digest, sizeof digest)) {
      ReportString("Error add %s  hash to ExtraData. Not enough space", name);
      return kCmdBadArgument;
    }
  }
  // The operation is checked only after 5F53 has been added, so a refused operation still has the
  // tag in params.
  switch (params.GetOperType()) {
    case 1:
    case 3:
    case 8:
    case 39:
    case 108: return kResultOk;
    default: return kCmdBadArgument;
  }
}

uint16_t ReadJsonText(DavizParams& params, const Args& args) {
  const char* name = args.Named("/j=");
  if (name == nullptr) return kResultOk;
  SmallFile file = ReadSmallFile(name, kJsonTextMax);
  switch (file.status) {
    case SmallFileStatus::kCannotOpen:
      // A file that cannot be opened refuses without a report.
      return kCmdBadArgument;
    case SmallFileStatus::kTooBig:
      // A JSON text of this size is no request of ours; it is refused whole.
      ReportString("File %s is too large. File size %d is more then %d", name,
                   static_cast<int>(file.size > INT_MAX ? INT_MAX : file.size), static_cast<int>(kJsonTextMax));
      return kCmdBadArgument;
    case SmallFileStatus::kReadError:
    case SmallFileStatus::kShortRead:
      // A short or failed read is reported, and whatever bytes were read are still used.
      ReportString("Reads only %lu bytes instead %lu from file %s", static_cast<unsigned long>(file.bytes.size()),
                   static_cast<unsigned long>(file.size), name);
      break;
    case SmallFileStatus::kOk:
      break;
  }
  // Nothing read means no JSON text and no refusal; only an empty file gets the report here.
  if (file.bytes.empty()) {
    if (file.size == 0) ReportString("File %s is empty", name);
    return kResultOk;
  }
  // cp866 never needs more bytes than the UTF-8 it comes from.
  std::vector<char> text(file.bytes.size() + 1);
  // The extra byte leaves room for the terminator, and the output size is passed as text.size().
  common::UTF8Tocp866Size(text.data(), file.bytes.data(), file.bytes.size(), text.size());
  params.SetJsonText(text.data());
  return kResultOk;
}

}  // namespace

// In the order in which the named arguments are counted.
const CmdNamedArgInfo kCmdNamedArgs[kCmdNamedArgCount] = {
    {"/g=", "accepted and ignored"},
    {"/v=", "goods quantity, 3 decimals; with /p= and /c= it adds a goods item (tags C1, DF33, DF60, DF805F)"},
    {"/p=", "goods price, 2 decimals"},
    {"/n=", "goods name (optional)"},
    {"/c=", "goods code"},
    {"/r=", "numeric currency code (tag 5F2A); absent or 0: the default currency"},
    {"/d=", "department, a decimal number 0-255 (the low byte is kept)"},
    {"/o=", "comma-separated options: on-closed-day, as-email, as-phone, text, cp-utf8, "
            "logFROM-TO (dates YYYYMMDD or YYYYMMDDhhmmss); an unknown option refuses with 249"},
    {"/q=", "request identifier, hexadecimal (at most 8 digits count; FFFFFFFF refuses with 4332)"},
    {"/m=", "file whose text is sent as the merchant cheque (at most 63488 bytes; longer is cut)"},
    {"/s=", "value of a tag sent to the PIN pad (at most 200 characters; empty refuses with 4332)"},
    {"/t=", "name of the tag that /s= sets (at most 32 characters, default DF27)"},
    {"/a=", "other amount, 2 decimals (tag DF50); unreadable refuses with 4394"},
    {"/b=", "basket identifier (tag 5F56)"},
    {"/l=", "source basket identifier (tag 5F57)"},
    {"/i=", "picture file for biometric identification (at most 349999 bytes; its SHA-1 is sent) or the word "
            "BIOMETRY; only operations 1, 3, 8, 39 and 108, else 4332"},
    {"/j=", "JSON text file in UTF-8 (at most 1 MiB), sent to the PIN pad; a missing file refuses with 4332"},
    {"/x=", "operation 26 only: the operation code whose support is asked for; one without a kernel "
            "operation refuses with 252"},
    {"/u=", "URL or order identifier"},
    {"/f=", "folder of the INI files for this run (instead of IniDir of redirect.ini)"},
    {"/h=", "HMAC identifier (first 12 characters)"},
    {"/w=", "wait for the best biometric shot, milliseconds (tag DF55); not a number refuses with 4332"},
    {"/e=", "tips employee identifier (first 36 characters)"},
    {"/L=", "external loyalty identifier (first 40 characters)"},
    {"/B=", "loyalty bonus amount, 2 decimals; unreadable is ignored"},
};

// The letters the positional switch handles; 't' and 'S' fill the same track 2 field as 's'.
const CmdLetterInfo kCmdLetters[kCmdLetterCount] = {
    {'a', "amount, 2 decimals (10000 and 100.00 are both 100.00); unreadable refuses with 4319"},
    {'A', "amount as a, but unreadable counts as 0"},
    {'c', "card type, a number; unreadable refuses with 4302"},
    {'r', "RRN of the original operation (at most 12 characters)"},
    {'s', "track 2 or other text (at most 179 characters)"},
    {'t', "as s, when at least 2 characters long"},
    {'S', "as s, given in cp1251"},
    {'E', "text sent as tag DF57"},
};

extern "C" unsigned davizCmdLineToArgs(char* text, char** tokens, unsigned maxTokens) {
  // Null text or tokens give 0 tokens. The tokens point into text, which is changed in place and
  // must outlive them.
  if (text == nullptr || tokens == nullptr) return 0;
  unsigned count = 0;
  char* p = text;
  // Once maxTokens tokens are cut, the rest of the text is ignored.
  while (count < maxTokens) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    char* start = p;
    while (*p != '\0' && !IsBlank(*p)) {
      // A quote jumps past its closing quote, so blanks inside it stay in the token: /n="two
      // words" is one token.
      if (*p == '"') {
        char* closing = std::strchr(p + 1, '"');
        // An unmatched quote is stepped over like a plain character.
        p = closing != nullptr ? closing + 1 : p + 1;
      } else {
        ++p;
      }
    }
    char* end = p;
    // The blank after a token becomes its terminator; at the end of the text the existing '\0'
    // serves.
    if (*p != '\0') {
      *p = '\0';
      ++p;
    }
    // Only a token that starts with a quote loses it and its closing quote. Quotes after a name
    // such as /n= are left for davizGetNamedParamNoCpy.
    if (*start == '"') {
      ++start;
      if (end > start && end[-1] == '"') end[-1] = '\0';
    }
    tokens[count++] = start;
  }
  return count;
}

extern "C" char* davizGetNamedParamNoCpy(int count, char** tokens, const char* name) {
  if (tokens == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    char* token = tokens[i];
    // Only the first three characters of name are compared, and the first matching token wins, so
    // a later duplicate is never seen.
    if (token == nullptr || std::strncmp(token, name, 3) != 0) continue;
    char* value = token + 3;
    // The quotes are removed in place, with '\0' written over the closing one. A second lookup
    // gives the same value, since only the leading quote is left to skip.
    if (*value == '"') {
      ++value;
      size_t len = std::strlen(value);
      if (len != 0 && value[len - 1] == '"') value[len - 1] = '\0';
    }
    return value;
  }
  return nullptr;
}

extern "C" bool davizGetNamedParam(int count, char** tokens, const char* name, char* buffer, size_t size) {
  const char* value = davizGetNamedParamNoCpy(count, tokens, name);
  if (value == nullptr) return false;
  // With a null buffer or a size of 0, only presence is reported.
  if (buffer != nullptr && size != 0) {
    size_t n = std::strlen(value);
    // size - 1 leaves room for the terminator: with size 33, at most 32 characters are copied.
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
  }
  return true;
}

extern "C" int davizGetNamedArgsCount(int count, char** tokens) {
  int named = 0;
  if (tokens == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    if (tokens[i] == nullptr) continue;
    for (const CmdNamedArgInfo& arg : kCmdNamedArgs) {
      // Each token counts at most once. The match is case-sensitive, so "/l=" and "/L=" are
      // different names, and an unknown "/z=" counts as positional.
      if (std::strncmp(tokens[i], arg.name, 3) == 0) {
        ++named;
        break;
      }
    }
  }
  return named;
}

uint16_t TranslateCmdLine(DavizParams& params, const char* commandString) {
  char buffer[kCmdLineBufferSize];
  // The string is copied so that it can be cut in place; anything beyond 1023 characters is
  // dropped, and a null string parses as an empty line.
  size_t n = commandString != nullptr ? strnlen(commandString, sizeof buffer - 1) : 0;
  if (n != 0) std::memcpy(buffer, commandString, n);
  buffer[n] = '\0';
  char* tokens[kMaxCmdTokens];
  unsigned count = davizCmdLineToArgs(buffer, tokens, kMaxCmdTokens);
  return DoTranslateCmdLine(params, static_cast<int>(count), tokens);
}

uint16_t DoTranslateCmdLine(DavizParams& params, int count, char** tokens) {
  uint16_t code = TranslateOperationAndLetters(params, count, tokens);
  // With no tokens, Args gets count 0, so every named lookup finds nothing.
  const Args args{count > 0 ? count - 1 : 0, count > 0 ? tokens + 1 : tokens};
  SetUpFolders(args);
  if (code != kResultOk) return code;

  if (const char* other = args.Named("/a=")) {
    uint32_t amount = common::StrToValueExp(other, 2);
    // An unreadable /a= is kept as kCmdBadOtherAmount. The basket, HMAC, tips, loyalty and bonus
    // values below are still stored before it is returned.
    if (amount == common::kBadAmount) {
      code = kCmdBadOtherAmount;
    } else {
      params.AddDwordToExtraData(0xDF50, amount);
      // The other amount also becomes the additional value; for a function check, the kernel type
      // from /x= later overwrites it.
      params.SetAdditionalValue(amount);
    }
  }
  if (const char* basket = args.Named("/b=")) params.AddStringToExtraData(0x5F56, basket);
  if (const char* basket = args.Named("/l=")) params.AddStringToExtraData(0x5F57, basket);
  // Only the first 12, 36 and 40 characters are passed on for these three values.
  if (const char* hmac = args.Named("/h=")) params.SetHmacId(hmac, 12);
  if (const char* employee = args.Named("/e=")) params.SetTipsEmployeeId(employee, 36);
  if (const char* loyalty = args.Named("/L=")) params.SetExtLoyaltyId(loyalty, 40);
  if (const char* bonus = args.Named("/B=")) {
    uint32_t amount = common::StrToValueExp(bonus, 2);
    // An unreadable bonus is skipped without any refusal.
    if (amount != common::kBadAmount) params.SetLoyaltyBonusAmount(amount);
  }
  if (code != kResultOk) return code;

  if (const char* wait = args.Named("/w=")) {
    uint32_t ms = common::StrToValueExp(wait, 0);
    // Read with no decimals; an unreadable wait refuses with kCmdBadArgument.
    if (ms == common::kBadAmount) return kCmdBadArgument;
    params.AddDwordToExtraData(0xDF55, ms);
  }

  // 201 bytes hold at most 200 characters, so a longer /s= is cut, not refused.
  char value[201];
  if (args.Named("/s=", value, sizeof value)) {
    char tag_name[33] = "DF27";
    // /t= replaces the DF27 default only when given; an empty /t= refuses, just as an empty /s=
    // does.
    args.Named("/t=", tag_name, sizeof tag_name);
    if (value[0] == '\0' || tag_name[0] == '\0') return kCmdBadArgument;
    // DF52 carries the tag name and DF51 its value.
    params.AddStringToExtraData(0xDF52, tag_name);
    params.AddStringToExtraData(0xDF51, value);
  }

  if (const char* url = args.Named("/u=")) params.SetUrlOrOrderId(url);
  const char* department = args.Named("/d=");
  // Keeps the low byte of the wrapped number, so "/d=300" gives 44; an absent /d= gives 0.
  params.SetDepartment(static_cast<uint8_t>(department != nullptr ? LeadingNumberWrapped(department) : 0));
  if (const char* cheque = args.Named("/m=")) ReadMerchantCheque(params, cheque);
  const char* currency = args.Named("/r=");
  // Keeps the low 16 bits; an absent /r= sets 0.
  params.SetCurrencyType(static_cast<uint16_t>(currency != nullptr ? LeadingNumberWrapped(currency) : 0));

  code = ReadFunctionId(params, args);
  // Both readers run, and a goods refusal replaces the function-id result so that a single code is
  // returned.
  uint16_t goods = ReadGoods(params, args);
  if (goods != kResultOk) code = goods;
  if (code != kResultOk) return code;

  code = ReadOptions(params, args);
  if (code != kResultOk) return code;

  code = ReadRequestId(params, args);
  // Each of these runs only when every earlier one succeeded.
  if (code == kResultOk) code = ReadBiometry(params, args);
  if (code == kResultOk) code = ReadJsonText(params, args);

  if (code == kResultOk) {
    // Only a fully accepted line is switched: operation 17 with an RRN becomes 42, and 18 with a
    // zero amount becomes 43.
    if (params.GetOperType() == 17 && params.GetRrn()[0] != '\0') {
      params.SetOperType(42);
    } else if (params.GetOperType() == 18 && params.GetAmount() == 0) {
      params.SetOperType(43);
    }
  }
  return code;
}
