/*
 * Tests the message lookups against an in-memory parameter store installed for each test. They
 * cover error texts by code and language, loaded texts with their length limits and fallbacks,
 * operation names, the default error text, and help texts reached through "#" references. TearDown
 * removes both the store and the error lookup so that no test sees another's.
 */
#include "molvex/ui/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "molvex/model/error_messages.h"
#include "molvex/ui/param_records.h"

namespace {

// "Операция отклонена" in cp866.
const std::string kDeclined = "\x8e\xaf\xa5\xe0\xa0\xe6\xa8\xef\x20\xae\xe2\xaa\xab\xae\xad\xa5\xad\xa0";

class Messages : public ::testing::Test {
 protected:
  void SetUp() override { termSetParamRecords(&records_); }
  void TearDown() override {
    termSetParamRecords(nullptr);
    SetErrorMessageLookup(nullptr);
  }
  void Message(uint32_t number, const std::string& text, const std::string& help = "") {
    // A message record holds its identifier, its text under 0xDF0E and an optional help text under
    // 0xDF5E. A help record holds its text under 0xDF7E.
    std::vector<uint8_t> items;
    tlvbytes::PutNumber(items, kTagRecordId, number);
    tlvbytes::PutText(items, 0xDF0E, text);
    if (!help.empty()) tlvbytes::PutText(items, 0xDF5E, help);
    records_.Add(kTagMessage, items);
  }
  void Help(uint32_t number, const std::string& text) {
    std::vector<uint8_t> items;
    tlvbytes::PutNumber(items, kTagRecordId, number);
    tlvbytes::PutText(items, 0xDF7E, text);
    records_.Add(kTagHelp, items);
  }
  TMemoryParamRecords records_;
};

TEST_F(Messages, ErrorTextsComeFromTheLoadedMessages) {
  Message(2000, "ABORTED");
  Message(4405, "DECLINED BY HOST");
  Message(602000, "ABORTED-2");
  const struct {
    uint16_t code;
    bool language;
    std::string text;
  } cases[] = {
      {2000, false, "ABORTED"}, {2000, true, "ABORTED-2"}, {4405, true, "DECLINED BY HOST"},
      {4410, false, kDeclined}, {4499, false, kDeclined}, {4500, false, ""}, {5000, false, ""},
  };
  // 2000 with the language flag reads the text stored 600000 higher. 4410 and 4499, which have no
  // record, give the cp866 declined text, while 4500 and 5000 give nothing.
  for (const auto& c : cases) EXPECT_EQ(termGetErrorMsgWithLang(c.code, c.language), c.text) << c.code;

  // The response file's texts go through the same messages once installed.
  EXPECT_EQ(termGetErrorMsg(2000), "");
  // Before this call termGetErrorMsg knows no texts; afterwards it answers from the same records.
  InstallMessageLookup();
  EXPECT_EQ(termGetErrorMsg(2000), "ABORTED");
  EXPECT_EQ(termGetErrorMsg(4410), kDeclined);
}

TEST_F(Messages, TextsAreCutAndMissingOnesNamed) {
  Message(7, "0123456789");
  std::string text;
  // The limit includes a terminating byte, so 5 leaves four characters. A missing number clears
  // the text, and the fallback is cut the same way.
  EXPECT_TRUE(termGetLoadedMessage(7, text, 5));
  EXPECT_EQ(text, "0123");
  EXPECT_FALSE(termGetLoadedMessage(8, text, 5));
  EXPECT_EQ(text, "");
  EXPECT_EQ(termGetLoadedMessageDef(8, 4, "fallback"), "fal");
  EXPECT_EQ(termLoadScreenMessage(7), "0123456789");
  // A missing screen message is named by its number, here the largest 32-bit value.
  EXPECT_EQ(termLoadScreenMessage(4294967295u), "Msg[4294967295]");
  // Message records are read into 200 bytes: a longer text is cut where
  // they end (after 12 bytes of identifier and text header), not lost.
  Message(9, std::string(300, 'x'));
  EXPECT_TRUE(termGetLoadedMessage(9, text, 790));
  EXPECT_EQ(text, std::string(188, 'x'));
  EXPECT_EQ(termLoadScreenMessage(9), std::string(188, 'x'));
}

TEST_F(Messages, OperationNamesAndTheDefaultErrorText) {
  Message(199401, "PURCHASE");
  Message(200740, "Call the bank: ");
  // Operation names come from message 199400 plus the operation number.
  EXPECT_EQ(termGetOperName(1), "PURCHASE");
  EXPECT_EQ(termGetOperName(2), "");
  EXPECT_EQ(termGetMessageErrDefault(), "Call the bank: ");
  records_.SetMainTag(0xDF6A, std::vector<uint8_t>(40, '7'));
  // The 40-byte main tag 0xDF6A is appended, but only its first 32 bytes.
  EXPECT_EQ(termGetMessageErrDefault(), "Call the bank: " + std::string(32, '7'));
}

TEST_F(Messages, HelpReferencesAreFollowedOnce) {
  Message(200740, "DEFAULT");
  Message(1, "one", "plain help");
  Message(2, "two", "#3 trailing words");
  Message(3, "three");            // no reference of its own: its help record
  Message(4, "four", "#5");
  Message(5, "five", "#5");       // refers to itself: its help record
  Message(6, "six", "#7");
  Message(7, "seven", "#6");      // a second reference: the default
  Message(8, "eight", "#x1");     // unreadable
  Message(10, "ten", "#11");      // target without any help text
  Message(11, "eleven");
  Message(12, "twelve");          // no reference at all
  Help(3, "help of three");
  Help(5, "help of five");
  const std::pair<uint32_t, std::string> cases[] = {
      {1, "plain help"}, {2, "help of three"}, {4, "help of five"}, {6, "DEFAULT"},
      {8, "DEFAULT"},    {10, "DEFAULT"},      {12, "DEFAULT"},     {99, "DEFAULT"},
  };
  // Only one reference is followed. Every dead end in these cases, like the unknown number 99,
  // ends in the text of message 200740.
  for (const auto& [number, help] : cases) EXPECT_EQ(termGetHelpMessage(number), help) << number;
}

}  // namespace
