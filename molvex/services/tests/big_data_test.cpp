// Big data blocks and fast file checks as the PIN pad uses them through the
// slave dispatcher.
#include "molvex/services/big_data.h"
#include "molvex/services/pinpad_loading.h"
#include "services_fixture.h"
#include "sha1.h"

namespace {

// Fits the key text into a 16-byte field padded with zeros: "K1" becomes 'K', '1' and 14 zero
// bytes; text past 16 bytes is dropped.
std::vector<uint8_t> Key(const std::string& key) {
  std::vector<uint8_t> k(16, 0);
  std::memcpy(k.data(), key.data(), std::min<size_t>(16, key.size()));
  return k;
}

// Low byte first: 0x1234 gives {0x34, 0x12}.
std::vector<uint8_t> Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// A packet body: key, offset, portion length, total, portion.
std::vector<uint8_t> Portion(const std::string& key, uint32_t offset, const std::vector<uint8_t>& bytes, uint32_t total) {
  // The header is 26 bytes (16 key, 4 offset, 2 length, 4 total) before the bytes; the length is
  // cut to 16 bits, so a portion over 65535 bytes would announce a wrong length.
  return Cat({Key(key), Le32(offset), Le16(static_cast<uint16_t>(bytes.size())), Le32(total), bytes});
}

// Each byte is i * 7 + seed modulo 256, so every position can be checked after a round trip and a
// different seed gives a different block.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
  return v;
}

class BigDataTest : public ServicesFixture {
 protected:
  // The store is cleared on both sides of each test so that blocks kept by one test are not found
  // by the next.
  void SetUp() override {
    ServicesFixture::SetUp();
    termClearBigData();
  }
  void TearDown() override {
    termClearBigData();
    ServicesFixture::TearDown();
  }
};

// Operation 3 on device 49 adds a portion; the third starts at 150 while 200 bytes are already
// held, and although it answers 0 the block keeps only bytes 0 to 200.
TEST_F(BigDataTest, PortionsAreTakenOnlyInOrder) {
  const auto data = Pattern(250);
  auto part = [&](uint32_t from, uint32_t to) { return std::vector<uint8_t>(data.begin() + from, data.begin() + to); };
  EXPECT_EQ(0, Slave(3, 49, Portion("K1", 0, part(0, 100), 250)).status);
  EXPECT_EQ(0, Slave(3, 49, Portion("K1", 100, part(100, 200), 250)).status);
  EXPECT_EQ(0, Slave(3, 49, Portion("K1", 150, part(150, 250), 250)).status);
  const auto* block = termFindBigDataForKey("K1");
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(part(0, 200), *block) << "the overlapping third portion is dropped";
}

TEST_F(BigDataTest, AFourthKeyRecyclesTheStore) {
  const uint8_t b[] = {1, 2, 3};
  // Three numeric keys fill the store before the fourth arrives.
  for (uint32_t k = 1; k <= 3; ++k) ASSERT_TRUE(termAddBigData(k, 0, b, 3));
  char key[17];
  // The key is the two numbers as eight uppercase hex digits each: 0x1A and 0xFF give
  // "0000001A000000FF".
  termCreateBigDataKey(0x1A, 0xFF, key);
  EXPECT_STREQ("0000001A000000FF", key);
  // A portion at another offset for a new key finds no place.
  EXPECT_FALSE(termSetBigData("NEW", b, 3, 5));
  // A fourth key at offset 0 is still taken, and the three earlier keys are expected gone.
  ASSERT_TRUE(termAddBigData(4, 0, b, 3));
  termCreateBigDataKey(4, 0, key);
  EXPECT_NE(nullptr, termFindBigDataForKey(key));
  for (uint32_t k = 1; k <= 3; ++k) {
    termCreateBigDataKey(k, 0, key);
    EXPECT_EQ(nullptr, termFindBigDataForKey(key)) << k;
  }
}

TEST_F(BigDataTest, ReadsAnswerAtMostOnePortionOfTheBlock) {
  const auto data = Pattern(100000, 3);
  ASSERT_TRUE(termSetBigData("BIG", data.data(), static_cast<uint32_t>(data.size()), 0));
  struct Case {
    uint32_t offset;
    uint32_t portion;
  };
  // 63488 is the largest portion one read returns; from 63488 the rest is 100000 - 63488 = 36512,
  // and at or past the end the portion is 0.
  for (const Case& c : {Case{0, 63488}, Case{63488, 36512}, Case{100000, 0}, Case{200000, 0}}) {
    // Operation 2 reads; the request uses the same 26-byte header with zero length and total.
    const Answer a = Slave(2, 49, Cat({Key("BIG"), Le32(c.offset), Le16(0), Le32(0)}));
    ASSERT_EQ(0, a.status);
    // The answer echoes key and offset, then gives the portion length and the block's total of
    // 100000 before the data.
    ASSERT_EQ(26u + c.portion, a.body.size()) << c.offset;
    EXPECT_EQ(Key("BIG"), std::vector<uint8_t>(a.body.begin(), a.body.begin() + 16));
    EXPECT_EQ(c.offset, Dword(a.body, 16));
    EXPECT_EQ(c.portion, static_cast<uint32_t>(a.body[20] | (a.body[21] << 8)));
    EXPECT_EQ(100000u, Dword(a.body, 22));
    if (c.portion > 0) {
      EXPECT_TRUE(std::equal(a.body.begin() + 26, a.body.end(), data.begin() + c.offset));
    }
  }
  // A key with no block gets an empty body.
  EXPECT_TRUE(Slave(2, 49, Cat({Key("NONE"), Le32(0), Le16(0), Le32(0)})).body.empty());
}

TEST_F(BigDataTest, CloseSavesUnderAFileNameThatStaysInItsFolder) {
  const auto data = Pattern(300);
  // The 80-byte form: name, then key.
  ASSERT_TRUE(termSetBigData("A", data.data(), 300, 0));
  // A 64-byte zero-padded name and the 16-byte key make the 80-byte form.
  std::vector<uint8_t> name(64, 0);
  std::memcpy(name.data(), "saved.bin", 9);
  // Operation 4 writes the whole block to the named file in the fixture folder and frees it.
  EXPECT_EQ(0, Slave(4, 49, Cat({name, Key("A")})).status);
  EXPECT_EQ(std::string(data.begin(), data.end()), testsupport::ReadFile(Path("saved.bin")));
  EXPECT_EQ(nullptr, termFindBigDataForKey("A"));

  // The packet form: the portion length is the name's length.
  struct Case {
    std::string name;
    uint16_t status;
  };
  // Names with ".." or a leading "/" are refused with 253, while an empty name answers 0; the
  // block is freed either way.
  for (const Case& c : {Case{"other.bin", 0}, Case{"../escape.bin", 253}, Case{"/tmp/abs.bin", 253}, Case{"", 0}}) {
    ASSERT_TRUE(termSetBigData("B", data.data(), 300, 0));
    const Answer a = Slave(4, 49, Portion("B", 0, Bytes(c.name), 0));
    EXPECT_EQ(c.status, a.status) << c.name;
    EXPECT_EQ(nullptr, termFindBigDataForKey("B")) << "freed in every case";
  }
  EXPECT_TRUE(testsupport::FileExists(Path("other.bin")));
  EXPECT_FALSE(testsupport::FileExists(dir_.path() + "/../escape.bin"));
}

TEST_F(BigDataTest, FastFileCheckAnswersLengthAndDigest) {
  testsupport::WriteFile(Path("UP.BIN"), "uploaded content");
  auto check = [&](uint8_t flags, const std::string& name) {
    // The check body is a flags byte, 'F', then the name in a 33-byte zero-padded field, sent as
    // operation 1 to device 47.
    std::vector<uint8_t> body{flags, 'F'};
    std::vector<uint8_t> field(33, 0);
    std::memcpy(field.data(), name.data(), name.size());
    body.insert(body.end(), field.begin(), field.end());
    return Slave(1, 47, body);
  };
  // Flags 0 are refused with 252; flag 1 asks for the answer and flag 3 also deletes the file.
  EXPECT_EQ(252, check(0, "UP.BIN").status);
  Answer a = check(1, "UP.BIN");
  ASSERT_EQ(0, a.status);
  // 25 bytes: the flags echoed, a 4-byte length (16 for "uploaded content") and the 20-byte SHA-1
  // digest.
  ASSERT_EQ(25u, a.body.size());
  EXPECT_EQ(1, a.body[0]);
  EXPECT_EQ(16u, Dword(a.body, 1));
  TSha1 sha;
  EXPECT_EQ(sha.HashData(std::string("uploaded content")), std::vector<uint8_t>(a.body.begin() + 5, a.body.end()));
  a = check(3, "UP.BIN");
  EXPECT_EQ(0, a.status);
  EXPECT_FALSE(testsupport::FileExists(Path("UP.BIN"))) << "checked, then deleted";
  // Once the file is deleted the check still answers, with length 0 and the digest of empty input.
  a = check(1, "UP.BIN");
  EXPECT_EQ(0u, Dword(a.body, 1));
  EXPECT_EQ(sha.HashData(std::string()), std::vector<uint8_t>(a.body.begin() + 5, a.body.end()));
  EXPECT_EQ(253, check(1, "../UP.BIN").status);
}

}  // namespace
