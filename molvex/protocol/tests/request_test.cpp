// The request that starts an operation, in its three kinds and two forms.
#include <map>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "common/tlv.h"
#include "molvex/link/message_link.h"
#include "molvex/protocol/msb_request.h"
#include "molvex/protocol/screen_request.h"
#include "protocol_fixture.h"

namespace {

// NextMessageId is shared by every test in the process, so it goes back to 0 after each test,
// FixedFormLayout included, which sets it to 5.
class PinpadRequest : public ProtocolFixture {
 protected:
  void TearDown() override {
    NextMessageId() = 0;
    ProtocolFixture::TearDown();
  }
};

// Skips the four prefix bytes and maps each tag to its value; if a tag repeats, the last one wins.
// A tag that was not found reads as an empty vector through operator[].
std::map<uint32_t, std::vector<uint8_t>> TagsOf(std::vector<uint8_t> data) {
  std::map<uint32_t, std::vector<uint8_t>> tags;
  common::T_TLV_Buffer list = common::TlvBufferOver(data.data() + 4, static_cast<uint16_t>(data.size() - 4));
  common::T_TLV_Item item;
  for (int f = common::FindFirstTag(list, item); f; f = common::FindNextTag(list, item)) {
    tags[item.tag].assign(item.value, item.value + item.length);
  }
  return tags;
}

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST_F(PinpadRequest, TaggedFormCarriesOnlyWhatIsSet) {
  DavizParams p;
  p.SetOperType(1);
  p.SetAmount(10000);
  p.SetRequestID(0x1A2B);
  p.SetRRN("123456789012", 12);
  p.AddByteToExtraData(0xDF45, 1);
  p.SetJsonText("{}");
  uint8_t command = 0;
  std::vector<uint8_t> data;
  // The tagged form (true) is sent with command 0x6D behind the FA FA FF FF prefix.
  ASSERT_EQ(BuildPinpadRequest(p, true, &command, data), 0);
  EXPECT_EQ(command, 0x6D);
  ASSERT_GE(data.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4), (std::vector<uint8_t>{0xFA, 0xFA, 0xFF, 0xFF}));
  auto tags = TagsOf(data);
  // The amount 10000 is 0x2710 and the request id 0x1A2B; both go little-endian in four bytes.
  EXPECT_EQ(tags[0x5F34], (std::vector<uint8_t>{0x10, 0x27, 0, 0}));
  EXPECT_EQ(tags[0x5F07], (std::vector<uint8_t>{1}));
  EXPECT_EQ(tags[0x5F0A], (std::vector<uint8_t>{0x2B, 0x1A, 0, 0}));
  EXPECT_EQ(Text(tags[0x18]), "123456789012");
  // These five bytes come from AddByteToExtraData(0xDF45, 1).
  EXPECT_EQ(tags[0x19], (std::vector<uint8_t>{4, 0xDF, 0x45, 1, 1}));
  EXPECT_EQ(Text(tags[0x5F60]), "{}");
  // Values that were never set produce no tag at all, not an empty one.
  for (uint32_t absent : {0x5F0Du, 0x5F02u, 0x17u, 0x5F4Du, 0x5F46u, 0x5F73u}) EXPECT_EQ(tags.count(absent), 0u) << absent;
}

// For operation 1, a track starting with 'E' is sent as 33 characters unless it is a 40-character
// hexadecimal token, which goes whole. With 'Z' it is not hexadecimal, so it falls back to 33.
// Operation 52 and a plain track are sent as they are.
TEST_F(PinpadRequest, CardReaderTrackGoesWith33Characters) {
  const struct {
    uint8_t op;
    std::string track2;
    size_t sent;
  } cases[] = {
      {1, "E1234", 33},
      {1, "E" + std::string(39, 'A'), 40},  // a 40-digit hexadecimal token goes whole
      {1, "E" + std::string(39, 'Z'), 33},
      {52, "E1234", 5},
      {1, "1234567890123456=2512", 21},
  };
  for (const auto& c : cases) {
    DavizParams p;
    p.SetOperType(c.op);
    p.SetTrack2(c.track2.c_str(), c.track2.size());
    uint8_t command = 0;
    std::vector<uint8_t> data;
    BuildPinpadRequest(p, true, &command, data);
    EXPECT_EQ(TagsOf(data)[0x17].size(), c.sent) << c.track2;
  }
}

TEST_F(PinpadRequest, OverlongJsonIsRefused) {
  DavizParams p;
  p.SetOperType(1);
  // A JSON text of 20481 characters is refused with 4332 by both the builder and the sender.
  std::string json(20481, 'x');
  p.SetJsonText(json.c_str());
  uint8_t command = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(BuildPinpadRequest(p, true, &command, data), 4332);
  LongMessageDynamic m;
  EXPECT_EQ(SendPinpadMMCommand(p, m, true), 4332);
}

// The fixed form is 73 bytes. The amount 0x01020304 sits little-endian at offsets 0 to 3 (04
// first, 01 last), then card type, department and operation at 4 to 6, track2 from 7, the request
// id at 47 to 50 and the RRN from 51.
TEST_F(PinpadRequest, FixedFormLayout) {
  DavizParams p;
  p.SetOperType(3);
  p.SetAmount(0x01020304);
  p.SetCardType(2);
  p.SetDepartment(5);
  p.SetRequestID(0x11223344);
  p.SetTrack2("4111", 4);
  p.SetRRN("RRN1", 4);
  p.AddByteToExtraData(0xDF45, 1);
  uint8_t command = 0;
  std::vector<uint8_t> data;
  // While NextMessageId is 0, the request id bytes stay zero.
  NextMessageId() = 0;
  BuildPinpadRequest(p, false, &command, data);
  ASSERT_EQ(data.size(), 69u + 4);
  EXPECT_EQ(data[0], 0x04);
  EXPECT_EQ(data[3], 0x01);
  EXPECT_EQ(data[4], 2);
  EXPECT_EQ(data[5], 5);
  EXPECT_EQ(data[6], 3);
  EXPECT_EQ(std::string(data.begin() + 7, data.begin() + 11), "4111");
  EXPECT_EQ(data[47], 0);  // the legacy protocol does not carry the request identifier
  EXPECT_EQ(std::string(data.begin() + 51, data.begin() + 55), "RRN1");
  EXPECT_EQ(data[68], 4);
  NextMessageId() = 5;
  BuildPinpadRequest(p, false, &command, data);
  // Once NextMessageId is nonzero, 0x11223344 goes little-endian: 0x44 at offset 47, 0x11 at
  // offset 50.
  EXPECT_EQ(data[47], 0x44);
  EXPECT_EQ(data[50], 0x11);
}

TEST_F(PinpadRequest, StatusAndTextRequests) {
  DavizParams p;
  p.SetOperType(12);
  p.SetAmount(10000);
  p.SetRequestID(0x1A2B);
  uint8_t command = 0;
  std::vector<uint8_t> data;
  // Operation 12 uses command 0xA6 with the request id little-endian, a byte of 1, then the amount
  // 10000 little-endian.
  BuildPinpadRequest(p, true, &command, data);
  EXPECT_EQ(command, 0xA6);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x2B, 0x1A, 0, 0, 1, 0x10, 0x27, 0, 0}));
  p.SetOperType(41);
  BuildPinpadRequest(p, true, &command, data);
  // For operation 41 that middle byte is 0.
  EXPECT_EQ(data[4], 0);
  p.SetOperType(56);
  p.SetTrack2("hello", 5);
  // Operation 56 sends the track2 text with a terminating zero under command 0xA6's neighbour
  // 0x24.
  BuildPinpadRequest(p, true, &command, data);
  EXPECT_EQ(command, 0x24);
  EXPECT_EQ(data, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', 0}));
}

TEST_F(PinpadRequest, ScreensMissingFromTheParameterData) {
  // Copies the raw bytes into a request message of the exact size and runs the screen command on
  // it.
  auto run = [](const std::vector<uint8_t>& data, LongMessage& reply) {
    LongMessageDynamic request;
    request.allocate(static_cast<int32_t>(data.size()), 0);
    request.msg()->length = static_cast<uint16_t>(data.size());
    std::memcpy(request.msg()->data(), data.data(), data.size());
    return tspcmdRunScreen(request, reply);
  };
  LongMessageDynamic reply;
  // A four-byte request gets result 13 and an empty reply.
  EXPECT_EQ(run({0, 0, 0, 1}, reply), 13);
  EXPECT_EQ(reply.msg()->length, 0);
  // Background: answered at once with 8201 (0x2009).
  EXPECT_EQ(run({0, 0, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0}, reply), 0);
  EXPECT_EQ(std::vector<uint8_t>(reply.msg()->data(), reply.msg()->data() + reply.msg()->length),
            (std::vector<uint8_t>{0, 0, 0x20, 0x09}));
  // Modal with one editable parameter: 8213 (0x2015) and the parameter handed back.
  std::vector<uint8_t> modal = {0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 30,
                                0, 0, 0, 7, 0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0, 0};
  EXPECT_EQ(run(modal, reply), 0);
  EXPECT_EQ(std::vector<uint8_t>(reply.msg()->data(), reply.msg()->data() + reply.msg()->length),
            (std::vector<uint8_t>{0, 0, 0x20, 0x15, 0, 0, 0, 7, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0, 0}));
  // Those 24 bytes do not fit a message of 16: failed data with no body,
  // never an empty body that would read as a screen result.
  alignas(4) uint8_t small[kMessageHeaderSize + 16] = {};
  LongMessageStatic tight(small, sizeof small);
  EXPECT_EQ(run(modal, tight), kResultBadData);
  EXPECT_EQ(tight.msg()->command, kResultBadData);
  EXPECT_EQ(tight.msg()->length, 0);
}

}  // namespace
