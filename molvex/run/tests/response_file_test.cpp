// The response file "e": its 33 lines byte for byte, the settling of the
// result code and the files written or removed beside it.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "front_fixture.h"
#include "molvex/model/error_messages.h"
#include "molvex/model/response_file.h"
#include "molvex/run/report_result.h"
#include "pc/ini_access.h"
#include "pc/paths.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// "Одобрено" in cp866 and in KOI8-R.
const std::string kApprovedCp866 = "\x8E\xA4\xAE\xA1\xE0\xA5\xAD\xAE";
// The message tag holds the cp866 bytes. The response file carries the KOI8-R form unless UI mode
// 0x40 is set, as Cp866ModeAndMissingHostMessage shows.
const std::string kApprovedKoi8 = "\xEF\xC4\xCF\xC2\xD2\xC5\xCE\xCF";

// Splits only on CRLF, so a bare \r or \n stays inside a piece. Text ending in CRLF would give an
// empty last piece, so 33 pieces means exactly 32 line breaks.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

void AddText(DavizResult& r, uint32_t tag, const std::string& text) {
  // Uses replace, so adding the same tag again overwrites the old value; the typed-hash test
  // depends on this when it switches the letter to "Q".
  r.Tags().AddTagBinary(tag, text.data(), static_cast<uint16_t>(text.size()), common::TLV_REPLACE);
}

// n consecutive byte values starting at first, for example Bytes(3, 0xA0) gives A0 A1 A2; the
// values wrap past 0xFF.
std::string Bytes(size_t n, uint8_t first) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(first + i));
  return out;
}

// Two upper-case hex digits per byte, for example the bytes 0xA0 0x01 give "A001".
std::string UpperHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Fills every field and tag that feeds one of the 33 lines, so the full test can check each line
// against a known value.
DavizResult FullResult() {
  DavizResult r;
  r.resultCode = 0;
  DavizResultBase::SetText(r.authCode, "A1B2C3");
  DavizResultBase::SetText(r.rrn, "123456789012");
  DavizResultBase::SetText(r.slipNumber, "12");
  DavizResultBase::SetText(r.text6, "ABCDEF");
  r.numberA = 4000000000u;
  r.flagByte = 1;
  DavizResultBase::SetText(r.terminalId, "00012345");
  r.date = 20261211;
  r.time = 93005;
  DavizResultBase::SetText(r.textB, "TEXTB");
  r.cardTypeId = 4;  // POS card type 6
  r.answerOperation = 1;
  r.amount = 10000;
  r.operationFlags = 0x8000;
  r.numberE = 0x00002A00;
  r.requestId = 0x1A2B;
  // Only the text before the \r reaches the response file; "second line" is dropped.
  AddText(r, kResTagMessage, kApprovedCp866 + "\rsecond line");
  AddText(r, kResTagCardNumber, "427600******1234");
  AddText(r, kResTagCardName, "Visa");
  AddText(r, kResTagCardHash, Bytes(20, 0xA0));
  AddText(r, kResTag5F32, "5F32 value");
  AddText(r, kResTag5F09, "5F09 value");
  AddText(r, kResTagCardUid, "\x04\xA2\x1B\x7F");
  AddText(r, kResTagVas, std::string("\xCF\x04TABC", 6));
  AddText(r, kResTagExtraHash, "h" + Bytes(32, 0x10));
  AddText(r, kResTagPar, "PAR0001");
  r.SetEntryMode(11);  // "P" and bit 0x8000 give "P"
  AddText(r, kResTagUrl, "https://pay.example/o/1");
  AddText(r, kResTagHashType, "H");
  AddText(r, kResTagTypedHash, Bytes(64, 0x01));
  AddText(r, kResTagExtLoyalty, "LOYAL-1");
  AddText(r, kResTag5F74, "Z");
  return r;
}

void WriteHostMessage(const std::string& path, int32_t n1, int32_t n2, const std::string& text) {
  // A 204-byte zero-filled record: two big-endian 32-bit numbers at offsets 0 and 4, and text from
  // offset 8. The text must fit in the remaining 196 bytes.
  std::string record(204, '\0');
  common::DWORD_MSB(static_cast<uint32_t>(n1), reinterpret_cast<uint8_t*>(record.data()));
  common::DWORD_MSB(static_cast<uint32_t>(n2), reinterpret_cast<uint8_t*>(record.data() + 4));
  record.replace(8, text.size(), text);
  WriteFile(path, record);
}

class ResponseFile : public FrontFixture {};

TEST_F(ResponseFile, FullResultLineByLine) {
  WriteHostMessage(Path("hmsg.d"), 5, 123, "HOST\r\n" + kApprovedCp866);
  DavizResult r = FullResult();
  // A zero result code gives a return value of 0. The host message file is read and then removed.
  EXPECT_EQ(returnErrCode(r, "e", 1, 0x1A2B), 0);
  const std::string text = ReadFile(Path("e"));
  // The file must end without a line break.
  ASSERT_NE(text.substr(text.size() - 1), "\n") << "no line break after the last line";
  const std::vector<std::string> expected = {
      "0," + kApprovedKoi8,
      "427600******1234",
      "ABCDEF",
      "A1B2C3",
      "  12",
      "Visa",
      "1",
      "00012345",
      "20261211093005",
      "123456789012",
      UpperHex(Bytes(20, 0xA0)),
      "5F32 value",
      "4000000000",
      "TEXTB",
      "05",
      "123",
      "HOST||" + kApprovedKoi8,
      "42",
      "5F09 value",
      "00001A2B",
      "00008000",
      "04A21B7F",
      "1",
      "h",
      UpperHex(Bytes(32, 0x10)),
      "PAR0001",
      "6",
      "P",
      "https://pay.example/o/1",
      "H",
      UpperHex(Bytes(64, 0x01)),
      "LOYAL-1",
      "Z",
  };
  EXPECT_EQ(SplitCrLf(text), expected);
  // The host message file is deleted once it has been used.
  EXPECT_FALSE(FileExists(Path("hmsg.d")));
  // The VAS tag is written out as vas.xml next to the response file.
  EXPECT_NE(ReadFile(Path("vas.xml")).find("<valuables type=\"T\">ABC</valuables>"), std::string::npos);
}

TEST_F(ResponseFile, Cp866ModeAndMissingHostMessage) {
  pcc_GetUImode() = 0x40;
  DavizResult r = FullResult();
  r.Tags().DeleteTag(kResTagVas);
  WriteFile(Path("vas.xml"), "stale");
  returnErrCode(r, "e", 1, 0);
  auto lines = SplitCrLf(ReadFile(Path("e")));
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines[0], "0," + kApprovedCp866);
  EXPECT_EQ(lines[14], "00");
  EXPECT_EQ(lines[15], "00");
  EXPECT_EQ(lines[16], "");
  EXPECT_EQ(lines[22], "0");
  EXPECT_FALSE(FileExists(Path("vas.xml")));
}

TEST_F(ResponseFile, EmptyResultStillHas33Lines) {
  DavizResult r;
  r.resultCode = 4301;
  // Any nonzero code returns 99. Even an empty result keeps every line at its fixed width: four
  // blanks for the slip, 14 zero digits for date and time, eight digits for the hex fields, and a
  // blank as the entry character.
  EXPECT_EQ(returnErrCode(r, "e", 0, 0), 99);
  const std::vector<std::string> expected = {"4301,", "", "", "", "    ", "", "0", "", "00000000000000", "", "",
                                             "", "0", "", "00", "00", "", "0", "", "00000000", "00000000", "",
                                             "0", "0", "", "", "0", " ", "", "", "", "", ""};
  EXPECT_EQ(SplitCrLf(ReadFile(Path("e"))), expected);
}

TEST_F(ResponseFile, SecondHashAndTypedHashVariants) {
  // Letter H keeps up to 64 bytes, h and N are cut to 32, shorter data is shown as it is, and an
  // unknown letter or a missing tag gives "0" with an empty hash line.
  struct {
    std::string extra;  // tag 0x5F55, empty: missing
    std::string letter;
    std::string hash;
  } cases[] = {
      {"H" + Bytes(64, 0x20), "H", UpperHex(Bytes(64, 0x20))},
      {"h" + Bytes(40, 0x20), "h", UpperHex(Bytes(32, 0x20))},
      {"N" + Bytes(32, 0x20), "N", UpperHex(Bytes(32, 0x20))},
      {"H" + Bytes(10, 0x20), "H", UpperHex(Bytes(10, 0x20))},
      {"X" + Bytes(32, 0x20), "0", ""},
      {"", "0", ""},
  };
  for (const auto& c : cases) {
    DavizResult r;
    if (!c.extra.empty()) AddText(r, kResTagExtraHash, c.extra);
    // BuildResponseText returns the text without writing a file; an empty HostMessage stands for
    // no host message.
    auto lines = SplitCrLf(BuildResponseText(r, HostMessage{}, 0));
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[23], c.letter) << c.letter;
    EXPECT_EQ(lines[24], c.hash) << c.letter;
  }
  // Line 31 follows the letter of tag 0x5F69: 32 bytes for "h", nothing for another letter.
  DavizResult typed;
  AddText(typed, kResTagHashType, "h");
  AddText(typed, kResTagTypedHash, Bytes(64, 0x01));
  auto lines = SplitCrLf(BuildResponseText(typed, HostMessage{}, 0));
  EXPECT_EQ(lines[29], "h");
  EXPECT_EQ(lines[30], UpperHex(Bytes(32, 0x01)));
  // Replaces the letter only; the 64 bytes of typed hash stay in place but are no longer shown.
  AddText(typed, kResTagHashType, "Q");
  lines = SplitCrLf(BuildResponseText(typed, HostMessage{}, 0));
  EXPECT_EQ(lines[29], "Q");
  EXPECT_EQ(lines[30], "");
}

TEST_F(ResponseFile, LineBreaksInsideValuesNeverAddLines) {
  DavizResult r;
  AddText(r, kResTagCardNumber, "4276\r\n9999");
  AddText(r, kResTag5F09, "a\nb");
  AddText(r, kResTag5F74, "\r");
  AddText(r, kResTag5F61, "ORDER-7");
  DavizResultBase::SetText(r.authCode, "12\n34");
  // The second host number is signed, so -1 is shown as "-1".
  auto lines = SplitCrLf(BuildResponseText(r, HostMessage{1, -1, "x"}, 0));
  ASSERT_EQ(lines.size(), 33u);
  EXPECT_EQ(lines[1], "4276");
  EXPECT_EQ(lines[3], "12");
  EXPECT_EQ(lines[15], "-1");
  EXPECT_EQ(lines[18], "a");
  EXPECT_EQ(lines[28], "ORDER-7");  // no URL: tag 0x5F61 takes its place
  EXPECT_EQ(lines[32], "");
}

TEST(ResponseTables, CardTypeMapping) {
  // Indexed by card type id. Ids beyond the table, such as 255, map to 0.
  const uint8_t expected[] = {0, 2, 3, 1, 6, 4, 5, 7, 8, 0, 0, 0, 0, 0, 12, 13, 0, 10, 11, 10, 0, 14, 0, 0, 0};
  for (uint8_t id = 0; id < sizeof expected; ++id) EXPECT_EQ(GetDavizCardTypeById(id), expected[id]) << int(id);
  EXPECT_EQ(GetDavizCardTypeById(255), 0);
}

TEST(ResponseTables, EntryModeCharacter) {
  struct {
    uint32_t flags;
    uint32_t mode;
    uint8_t op;
    char expected;
  } cases[] = {
      {0, 0, 1, 'D'},      {0, 1, 1, 'M'},       {0, 7, 1, ' '},      {0, 12, 1, 'T'},  {0, 13, 1, ' '},
      {0, 13, 63, 'L'},    {0, 99, 63, 'L'},     {0, 6, 90, 'Q'},     {0, 1, 92, 'Q'},  {0, 1, 93, 'M'},
      {0x8000, 1, 1, 'P'}, {0x8000, 11, 1, 'P'}, {0, 11, 1, 'P'},     {0, 2, 63, 'L'},  {0x8000, 2, 1, 'C'},
      {0x8000, 6, 1, 'I'}, {0, 0xFFFFFFFF, 1, ' '},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetCustomerEntryChar(c.flags, c.mode, c.op), c.expected) << c.flags << " " << c.mode << " " << int(c.op);
  }
}

TEST_F(ResponseFile, Operation47PollingWritesNothing) {
  // With operation 47 and 3, the old "e" and hmsg.d are left as they were; with 5, a full 33-line
  // file is written.
  WriteFile(Path("e"), "previous");
  WriteHostMessage(Path("hmsg.d"), 1, 2, "kept");
  DavizResult r;
  EXPECT_EQ(returnErrCode(r, "e", 47, 3), 0);
  EXPECT_EQ(ReadFile(Path("e")), "previous");
  EXPECT_TRUE(FileExists(Path("hmsg.d")));
  returnErrCode(r, "e", 47, 5);
  EXPECT_EQ(SplitCrLf(ReadFile(Path("e"))).size(), 33u);
}

TEST_F(ResponseFile, UnwritableResultFolderStillGivesTheExitCode) {
  // The result folder does not exist. The file cannot be written, but code 5 still returns 99.
  pcc_SetPath(PathToResult, (Folder() + "missing/").c_str());
  DavizResult r;
  r.resultCode = 5;
  EXPECT_EQ(returnErrCode(r, "e", 1, 0), 99);
  EXPECT_FALSE(FileExists(Path("missing/e")));
}

TEST_F(ResponseFile, CleanupStepsRunAfterWriting) {
  // Static so that the lambdas without captures can reach it; it is reset because its value
  // survives from earlier runs.
  static int calls = 0;
  calls = 0;
  SetResponseCleanup(kCleanupEndWallpaper, [] { ++calls; });
  SetResponseCleanup(kCleanupFileService, [] { ++calls; });
  DavizResult r;
  returnErrCode(r, "e", 1, 0);
  // Both hooks are unregistered so that later tests do not call lambdas that count into this
  // test's variable.
  SetResponseCleanup(kCleanupEndWallpaper, nullptr);
  SetResponseCleanup(kCleanupFileService, nullptr);
  EXPECT_EQ(calls, 2);
}

TEST_F(ResponseFile, ReturnCodeSettlesCodeMessageAndCheque) {
  // A host decline without a message of its own gets the default text.
  DavizParams purchase;
  purchase.SetOperType(1);
  purchase.SetRequestID(0x77);
  // The attached merchant cheque is dropped and its flag cleared when the host declines.
  purchase.AttachMerchantCheque("slip", 4);
  DavizResult declined;
  EXPECT_EQ(DoReturnDavizCode(4405, declined, "e", purchase), 99);
  EXPECT_EQ(purchase.GetMerchantCheque(), nullptr);
  EXPECT_EQ(purchase.GetFlags() & kDavizFlagMerchantCheque, 0u);
  auto lines = SplitCrLf(ReadFile(Path("e")));
  // With no message of its own, the code is followed by the default text, here in KOI8-R.
  EXPECT_EQ(lines[0], "4405,\xEF\xD0\xC5\xD2\xC1\xC3\xC9\xD1 \xCF\xD4\xCB\xCC\xCF\xCE\xC5\xCE\xC1");
  EXPECT_EQ(lines[19], "00000077");  // no identifier in the answer: the request's

  // The message tables of the screen layer take precedence once installed.
  SetErrorMessageLookup([](uint16_t code, std::string& text) {
    if (code != 99) return false;
    text = "FAILED";
    return true;
  });
  DavizResult failed;
  DoReturnDavizCode(99, failed, "e", purchase);
  EXPECT_EQ(SplitCrLf(ReadFile(Path("e")))[0], "99,FAILED");
  SetErrorMessageLookup(nullptr);
  // With the lookup cleared, no text is found for 99.
  EXPECT_EQ(termGetErrorMsg(99), "");

  // Operation 26 is supported only when the answer names the function asked for.
  DavizParams check;
  check.SetOperType(26);
  check.SetAdditionalValue(4000);
  DavizResult other;
  other.SetAmount(4001);
  // The answer names 4001 while 4000 was asked for, so the code becomes 252 and the return value
  // is 99.
  EXPECT_EQ(DoReturnDavizCode(0, other, "e", check), 99);
  EXPECT_EQ(SplitCrLf(ReadFile(Path("e")))[0], "252,");
  DavizResult same;
  same.SetAmount(4000);
  EXPECT_EQ(DoReturnDavizCode(0, same, "e", check), 0);
}

}  // namespace
