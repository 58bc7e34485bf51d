// Reading the final answer: the fixed record, the tagged list and the short forms.
#include <cstring>
#include <string>
#include <vector>

#include "common/tlv.h"
#include "molvex/link/readiness.h"
#include "molvex/protocol/msb_answer.h"
#include "molvex/protocol/session_file.h"
#include "molvex/protocol/ttk_reader.h"
#include "protocol_fixture.h"

namespace {

class FinalAnswer : public ProtocolFixture {};

void Put(std::vector<uint8_t>& d, size_t at, const std::string& text) { std::memcpy(d.data() + at, text.data(), text.size()); }
// Stores v low byte first: 10000 at offset 193 becomes 10 27 00 00.
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds a tag list in a 2048-byte area and returns only the bytes the list used.
std::vector<uint8_t> Tagged(const std::vector<std::pair<uint32_t, std::string>>& tags) {
  std::vector<uint8_t> room(2048);
  common::T_TLV_Buffer list = common::TlvBufferOver(room.data(), 0);
  for (const auto& [tag, value] : tags) {
    common::AddTagBinarySize(list, tag, value.data(), static_cast<uint16_t>(value.size()), common::TLV_ADD, 2048);
  }
  return std::vector<uint8_t>(room.begin(), room.begin() + list.length);
}

TEST_F(FinalAnswer, ResponseCodes) {
  const struct {
    const char* text;
    uint16_t code;
  } cases[] = {{"00", 0},    {"05", 4405}, {"A1", 4561}, {"UN", 4172}, {"FD", 4172},
               {"CE", 4119}, {"1F", 4134}, {"B4", 4118}, {"ZZ", 4104}, {"0", 4104}};
  for (const auto& c : cases) {
    EXPECT_EQ(TtkResponseCode(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text)), c.code) << c.text;
  }
}

TEST_F(FinalAnswer, TaggedAnswerFillsFieldsAndTags) {
  std::vector<uint8_t> tlv = Tagged({{0x9B, "05"}, {0xA5, "0"}, {0x8C, "AB12345"}, {0x98, "612345678901"},
                                     {0x8B, "51"}, {0x8D, "3112"}, {0x8E, "2359"}, {0x84, "10000"},
                                     {0x9D, "0001234599"}, {0x89, "****1234"}, {0x5F05, "OK"},
                                     {0x5F0A, std::string("\x2B\x1A", 2)}, {0x5F0D, std::string("\x02", 1)},
                                     {0xA3, std::string(40, 'a')}, {0x42, "ignored"}});
  DavizTtkReader reader(tlv.data(), tlv.size());
  DavizResult r;
  r.Read(reader);
  EXPECT_TRUE(reader.ok());
  EXPECT_TRUE(reader.hadRequestId());
  EXPECT_EQ(r.GetResultCode(), 4405);  // the first of 9B and A5 counts
  // The 7-character auth code "AB12345" is cut to its first 6 characters.
  EXPECT_EQ(DavizResultBase::Text(r.authCode), "AB1234");
  EXPECT_EQ(DavizResultBase::Text(r.rrn), "612345678901");
  // The slip number "51" is padded with leading zeros to four digits.
  EXPECT_EQ(DavizResultBase::Text(r.slipNumber), "0051");
  // Only the month and day from tag 8D are checked, through the last four digits.
  EXPECT_EQ(r.date % 10000, 1231u);
  // Tag 8E's "2359" becomes HHMMSS with seconds 00.
  EXPECT_EQ(r.time, 235900u);
  EXPECT_EQ(r.amount, 10000u);
  // Only the first 8 characters of "0001234599" are kept.
  EXPECT_EQ(DavizResultBase::Text(r.terminalId), "00012345");
  EXPECT_EQ(r.GetTagText(0x89, 64), "****1234");
  EXPECT_EQ(r.GetTagText(0x5F05, 64), "OK");
  EXPECT_FALSE(r.HasTag(0x42));
  // The bytes 2B 1A are read low byte first, giving 0x1A2B.
  EXPECT_EQ(r.requestId, 0x1A2Bu);
  EXPECT_EQ(r.cardTypeId, 2);
  // The 40-character hash comes back upper-cased.
  EXPECT_EQ(r.GetHashAsString(), std::string(40, 'A'));
}

TEST_F(FinalAnswer, TaggedAnswerWithoutCodeOrTags) {
  std::vector<uint8_t> noCode = Tagged({{0x8C, "123456"}});
  DavizTtkReader reader(noCode.data(), noCode.size());
  DavizResult r;
  r.Read(reader);
  // With neither 9B nor A5 present, the code is 4104.
  EXPECT_EQ(r.GetResultCode(), 4104);
  const uint8_t garbage[] = {0x00, 0x00};
  DavizTtkReader empty(garbage, sizeof garbage);
  r.Read(empty);
  EXPECT_FALSE(empty.ok());
  // Reading an unreadable list overwrites the earlier 4104 with 253.
  EXPECT_EQ(r.GetResultCode(), 253);
}

TEST_F(FinalAnswer, FixedRecordFieldsAppearWithTheLength) {
  // A zeroed 350-byte record; each Put writes a field at its fixed offset.
  std::vector<uint8_t> d(350, 0);
  Put(d, 2, "AUTH01");
  Put(d, 9, "612345678901");
  Put(d, 22, "0042");
  Put(d, 27, "************1234");
  Put(d, 53, "APPROVED");
  // The date occupies offsets 85 to 88, low byte first.
  Put32(d, 85, 20260102);
  Put32(d, 89, 131415);
  d[93] = 7;
  Put(d, 94, "00012345");
  Put(d, 103, "VISA");
  d[187] = 2;
  d[192] = 1;
  Put32(d, 193, 10000);
  Put32(d, 203, 0x8000);
  Put(d, 243, "long text");

  DavizResult full;
  ASSERT_TRUE(ReadFixedAnswer(d.data(), d.size(), full));
  EXPECT_EQ(DavizResultBase::Text(full.authCode), "AUTH01");
  EXPECT_EQ(DavizResultBase::Text(full.slipNumber), "0042");
  EXPECT_EQ(full.GetTagText(0x89, 64), "************1234");
  EXPECT_EQ(full.GetTagText(0x5F05, 64), "APPROVED");
  EXPECT_EQ(full.date, 20260102u);
  EXPECT_EQ(full.time, 131415u);
  EXPECT_EQ(full.flagByte, 7);
  EXPECT_EQ(DavizResultBase::Text(full.terminalId), "00012345");
  EXPECT_EQ(full.GetTagText(0x8F, 64), "VISA");
  EXPECT_EQ(full.amount, 10000u);
  EXPECT_EQ(full.operationFlags, 0x8000u);
  EXPECT_EQ(full.GetTagText(0x5F32, 200), "long text");
  EXPECT_FALSE(full.HasTag(0x5F36));  // an all-zero hash is no hash

  // 89 bytes: the date is read, the time (which needs 93) is not.
  DavizResult shorter;
  ASSERT_TRUE(ReadFixedAnswer(d.data(), 89, shorter));
  EXPECT_EQ(shorter.date, 20260102u);
  EXPECT_EQ(shorter.time, 0u);
  EXPECT_EQ(shorter.amount, 0u);
  DavizResult tooShort;
  // 84 bytes stop short of the date at offset 85 and are refused.
  EXPECT_FALSE(ReadFixedAnswer(d.data(), 84, tooShort));
}

struct AnswerCase {
  uint8_t command;
  std::vector<uint8_t> data;
  bool rebooted;
  uint16_t code;
};

TEST_F(FinalAnswer, CodesOfTheShortForms) {
  std::vector<uint8_t> approved(100, 0);
  // Two-byte codes are read low byte first: D0 07 is 0x07D0 = 2000, and B5 10 is 0x10B5 = 4277.
  const AnswerCase cases[] = {
      {14, {0xD0, 0x07}, false, 2000},          // command 14 carries its code
      {0, {0, 0, 0, 0, 0xB5, 0x10}, false, 4277},  // six bytes: the code in the last two
      {0x63, {}, false, 0x63},                  // any other command is the code
      {0, {1, 2, 3}, false, 4104},              // too short for the record
      {0, {}, true, 0},                         // nothing after a reboot
      {0, {}, false, 4104},
      {0, approved, false, 0},
  };
  for (const AnswerCase& c : cases) {
    LongMessageDynamic m;
    m.allocate(static_cast<int32_t>(c.data.size()), 0);
    m.msg()->command = c.command;
    m.msg()->length = static_cast<uint16_t>(c.data.size());
    if (!c.data.empty()) std::memcpy(m.msg()->data(), c.data.data(), c.data.size());
    DavizParams params;
    params.SetOperType(1);
    params.SetAmount(100);
    params.SetRequestID(0x77);
    // Each case starts from a session marked as started with request 0x77, so the 100-byte case
    // can show what happens to it.
    tspMarkSessionStatus(params, false);
    DavizResult result;
    EXPECT_EQ(RecvPinpadMMCommand(params, result, m, c.rebooted), c.code) << int(c.command) << " " << c.data.size();
    if (c.data.size() == 100) {
      // Read successfully: the request's identifier stands in, and the session
      // is finished, but only once the result has been delivered.
      EXPECT_EQ(result.GetRequestID(), 0x77u);
      // Before the commit, the disk still shows the operation in progress.
      EXPECT_EQ(tspReadSessionStatus().requestId, 0x77u);
      EXPECT_TRUE(tspCommitSessionStatus());
      EXPECT_EQ(tspReadSessionStatus().requestId, 0u);
    }
  }
}

TEST_F(FinalAnswer, TaggedMarkerSelectsTheTaggedReader) {
  // The leading bytes FF FE select the tagged reader for the rest of the data.
  std::vector<uint8_t> d = {0xFF, 0xFE};
  std::vector<uint8_t> tlv = Tagged({{0x9B, "00"}, {0x8C, "XYZ123"}});
  d.insert(d.end(), tlv.begin(), tlv.end());
  LongMessageDynamic m;
  m.allocate(static_cast<int32_t>(d.size()), 0);
  m.msg()->command = 0;
  m.msg()->length = static_cast<uint16_t>(d.size());
  std::memcpy(m.msg()->data(), d.data(), d.size());
  DavizParams params;
  DavizResult result;
  // Response code "00" under tag 9B gives 0.
  EXPECT_EQ(RecvPinpadMMCommand(params, result, m, false), 0);
  EXPECT_EQ(DavizResultBase::Text(result.authCode), "XYZ123");
}

}  // namespace

TEST(PinpadProperties, TheTestReportsVersionNumbersSerialAndModel) {
  // A 66-byte fixed part, followed by text fields.
  std::string record(66, ' ');
  record.replace(0, 10, "BGS0000001");
  record[10] = 'S';
  record[11] = 'Y';
  record[13] = 'N';
  record.replace(16, 2, "01");
  record.replace(19, 2, "02");
  record.replace(22, 2, "03");
  record.replace(46, 12, "SER000000042");
  record.replace(58, 2, "05");
  record.replace(60, 2, "12");
  record += "MODEL=*=0003000000000";
  // The URL is followed by 46 zero bytes, which the test at the end shows are dropped.
  record += std::string("https://x.example/") + std::string(46, '\0');
  T_PinpadProperties properties;
  ParsePinpadReadiness(reinterpret_cast<const uint8_t*>(record.data()), record.size(), &properties);
  DavizResult result;
  // A URL tag already present is replaced, not kept.
  result.Tags().SetTlvData(kResTagUrl, "old", 3, 3);
  result.SetPinpadProperties(properties);
  // The version pairs at offsets 16, 19 and 22 are joined with dots.
  EXPECT_EQ(result.GetTagText(kResTagCardName, 16), "01.02.03");
  // The fields at offsets 58 and 60 come back combined in authCode as 005012.
  EXPECT_EQ(DavizResultBase::Text(result.authCode), "005012");
  EXPECT_EQ(result.GetTagText(kResTagCardNumber, 16), "SER000000042");
  // The flag bytes come back in the order 10, 13, 11: S, N, Y gives SNY.
  EXPECT_EQ(DavizResultBase::Text(result.text6), "SNY");
  EXPECT_EQ(result.GetTagText(kResTagUrl, 64), "https://x.example/");
}
