// The device information block, through the monitoring device as the PIN pad reads it.
#include <algorithm>
#include <cctype>

#include "molvex/params/params.h"
#include "molvex/services/capture_services.h"
#include "molvex/services/device_info.h"
#include "services_fixture.h"

namespace {

struct Item {
  uint32_t tag;
  std::vector<uint8_t> value;
};

// The top-level items of a list; fails the test when a byte is left over.
std::vector<Item> Items(const std::vector<uint8_t>& bytes) {
  // Works on a copy so the const input is never handed to the TLV walker as writable memory; the
  // size is cut to 16 bits, so lists above 65535 bytes would be read short.
  std::vector<uint8_t> copy = bytes;
  common::T_TLV_Buffer list = common::TlvBufferOver(copy.data(), static_cast<uint16_t>(copy.size()));
  std::vector<Item> items;
  common::T_TLV_Item item;
  uint32_t used = 0;
  // FindFirstTag and FindNextTag return 1 while an item was read; item.total counts tag, length
  // and value, so a cut item at the end leaves used below the input size.
  for (int more = common::FindFirstTag(list, item); more == 1; more = common::FindNextTag(list, item)) {
    items.push_back({item.tag, std::vector<uint8_t>(item.value, item.value + item.length)});
    used += item.total;
  }
  EXPECT_EQ(used, bytes.size()) << "a cut item";
  return items;
}

std::vector<uint32_t> Tags(const std::vector<Item>& items) {
  std::vector<uint32_t> tags;
  for (const auto& i : items) tags.push_back(i.tag);
  return tags;
}

std::string AsText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

using DeviceInfoTest = ServicesFixture;

TEST_F(DeviceInfoTest, WithoutCashInfoTheBlockIsTheFirstPartInTheRequestedContainer) {
  WriteIni("FakeModel=VX-520\n");
  // Operation 2 on device 39 with a dword body asks for the block wrapped in that container tag,
  // here 0xFF20.
  const Answer answer = Slave(2, 39, Le32(0xFF20));
  ASSERT_EQ(0, answer.status);
  const auto outer = Items(answer.body);
  ASSERT_EQ(1u, outer.size()) << "no cash register group follows";
  EXPECT_EQ(0xFF20u, outer[0].tag);
  const auto items = Items(outer[0].value);
  const auto tags = Tags(items);
  ASSERT_GE(items.size(), 5u);
  // The block opens with CE (value 2), C4 with the model from the ini, and C5 with a 12-character
  // serial starting with 'P' and holding no lowercase letters.
  EXPECT_EQ((std::vector<uint32_t>{0xCE, 0xC4, 0xC5}), std::vector<uint32_t>(tags.begin(), tags.begin() + 3));
  EXPECT_EQ((std::vector<uint8_t>{2}), items[0].value);
  EXPECT_EQ("VX-520", AsText(items[1].value));
  const std::string serial = AsText(items[2].value);
  ASSERT_EQ(12u, serial.size());
  EXPECT_EQ('P', serial[0]);
  for (char c : serial) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << serial;
  // DC appears only when the DF805C parameter has been set, as the next test shows.
  EXPECT_EQ(std::count(tags.begin(), tags.end(), 0xDCu), 0) << "no DF805C parameter";
  // Free space as decimal text, then the software items with our version.
  auto d9 = std::find(tags.begin(), tags.end(), 0xD9u);
  ASSERT_NE(d9, tags.end());
  const std::string space = AsText(items[d9 - tags.begin()].value);
  EXPECT_FALSE(space.empty());
  EXPECT_EQ(space.find_first_not_of("0123456789"), std::string::npos) << space;
  // E1 holds two items: "TARN" and the version "34.09.04".
  auto e1 = std::find(tags.begin(), tags.end(), 0xE1u);
  ASSERT_NE(e1, tags.end());
  const auto tarn = Items(items[e1 - tags.begin()].value);
  ASSERT_EQ(2u, tarn.size());
  EXPECT_EQ("TARN", AsText(tarn[0].value));
  EXPECT_EQ("34.09.04", AsText(tarn[1].value));

  // Without a container the same items stand at the top (the free space,
  // read again, may have changed meanwhile).
  const auto top = Items(Slave(2, 39, {1, 2, 3}).body);
  ASSERT_EQ(Tags(top), tags);
  for (size_t i = 0; i < top.size(); ++i) {
    if (top[i].tag != 0xD9u) {
      EXPECT_EQ(top[i].value, items[i].value) << std::hex << top[i].tag;
    }
  }
}

TEST_F(DeviceInfoTest, CashRegisterGroupsHoldOnlyWhatCashInfoGives) {
  // With DF805C set to 0x0307 the first part gains a DC item.
  ASSERT_TRUE(parSetAndSaveMainTagAsDword(0xDF805C, 0x0307));
  testsupport::WriteFile(Path("cashinfo.ini"), "[Info]\nModel=KKM-1\n");
  uint8_t block[800];
  // Asked as the controller with 0xE2, the answer is the device part followed by an E2 group built
  // only from cashinfo.ini: C4 with the model and CE with 6.
  const uint32_t n = monGetInfoAsController(block, sizeof block, 0xE2);
  const auto items = Items(std::vector<uint8_t>(block, block + n));
  ASSERT_EQ(2u, items.size());
  const auto first = Tags(Items(items[0].value));
  EXPECT_NE(std::find(first.begin(), first.end(), 0xDCu), first.end()) << "the low byte of DF805C";
  EXPECT_EQ(0xE2u, items[1].tag);
  const auto group = Items(items[1].value);
  ASSERT_EQ(2u, group.size());
  EXPECT_EQ(0xC4u, group[0].tag);
  EXPECT_EQ("KKM-1", AsText(group[0].value));
  EXPECT_EQ(0xCEu, group[1].tag);
  EXPECT_EQ((std::vector<uint8_t>{6}), group[1].value);

  // Fiscal sections give one group holding CD, E1 and CE in that order.
  testsupport::WriteFile(Path("cashinfo.ini"), "[FiscalInfo]\nSerial=F123\n[FiscalVersion]\nName=FW\nVer=2.1\n");
  uint8_t groups[200];
  const auto fiscal = Items(std::vector<uint8_t>(groups, groups + monGetCashRegisterAndFiscalInfo(groups, sizeof groups)));
  ASSERT_EQ(1u, fiscal.size());
  EXPECT_EQ((std::vector<uint32_t>{0xCD, 0xE1, 0xCE}), Tags(Items(fiscal[0].value)));
}

TEST_F(DeviceInfoTest, SmallSizesCutWholeItemsOnly) {
  testsupport::WriteFile(Path("cashinfo.ini"), "[Info]\nModel=KKM-1\nSerial=0001\nPos=7\nTSTName=desk\n");
  uint8_t full[2048];
  const uint32_t whole = monGetInfoAsController(full, sizeof full, 0);
  // Sizes 1, 4, 7 and on to past the full length; 16 guard bytes of 0xAB after each size must stay
  // untouched, and whatever is written must parse into whole items.
  for (uint32_t size = 1; size <= whole + 8; size += 3) {
    std::vector<uint8_t> out(size + 16, 0xAB);
    const uint32_t n = monGetInfoAsController(out.data(), size, 0xE2);
    ASSERT_LE(n, size);
    EXPECT_EQ(0xAB, out[size]) << "written past the size " << size;
    Items(std::vector<uint8_t>(out.begin(), out.begin() + n));
  }
  uint8_t pinpad[2048];
  // Asked as the PIN pad, the first item's value is 1 and no E2 group is added.
  const auto items = Items(std::vector<uint8_t>(pinpad, pinpad + monGetInfoAsPinpad(pinpad, sizeof pinpad, 0)));
  ASSERT_FALSE(items.empty());
  EXPECT_EQ((std::vector<uint8_t>{1}), items[0].value);
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const Item& i) { return i.tag == 0xE2; }), 0);
}

TEST_F(DeviceInfoTest, ContainerOnlyWhenItStillFits) {
  // One 3-byte item, C1 of length 1 holding 5, sits in the buffer.
  uint8_t buffer[16] = {0xC1, 0x01, 0x05};
  // With size 8 the length stays 3 and nothing is wrapped; with 9 the item is wrapped as E2 of
  // length 3, giving 5 bytes.
  EXPECT_EQ(3u, AddContainerTag(buffer, 3, 8, 0xE2)) << "3 + 5 is not below 8";
  EXPECT_EQ(5u, AddContainerTag(buffer, 3, 9, 0xE2));
  EXPECT_EQ((std::vector<uint8_t>{0xE2, 0x03, 0xC1, 0x01, 0x05}), std::vector<uint8_t>(buffer, buffer + 5));
}

TEST_F(DeviceInfoTest, HostMessageRoundTrip) {
  const char text[] = "LINE 1\r\nLINE 2";
  // The text is stored together with the two numbers 12 and 34.
  ASSERT_EQ(0, monSaveHostMessage(12, 34, text, sizeof text - 1));
  uint32_t a = 0;
  uint32_t b = 0;
  char out[kHostMessageTextMax + 1];
  // Each of CR and LF becomes the separator, so "\r\n" turns into "||"; false keeps the message,
  // so the next read still finds it.
  ASSERT_TRUE(monGetHostMessage(a, b, out, false, '|'));
  EXPECT_EQ(12u, a);
  EXPECT_EQ(34u, b);
  EXPECT_STREQ("LINE 1||LINE 2", out);
  // true takes the message away, so the read after it fails.
  ASSERT_TRUE(monGetHostMessage(a, b, out, true, ' '));
  EXPECT_FALSE(monGetHostMessage(a, b, out, true, ' '));

  uint8_t tlv[16];
  // A TLV answer holding D2 = 5 and D3 = 6 sets the two numbers, which a later read returns.
  common::T_TLV_Buffer answer = common::TlvBufferOver(tlv, 0);
  common::tlvAddTagByte(answer, 0xD2, 5, common::TLV_ADD);
  common::tlvAddTagByte(answer, 0xD3, 6, common::TLV_ADD);
  ASSERT_EQ(0, monGetInfoFromTlv(answer));
  ASSERT_TRUE(monGetHostMessage(a, b, out, true, ' '));
  EXPECT_EQ(5u, a);
  EXPECT_EQ(6u, b);
}

}  // namespace
