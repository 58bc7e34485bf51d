/*
 * Checks the hex text, BCD currency-code and byte-order helpers against fixed inputs and the exact
 * bytes or text they must produce, including how conversion stops on bad characters and how reads
 * past the end return 0.
 */
#include "common/byte_order.h"
#include "common/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace common {
namespace {

TEST(Hex, BytesToText) {
  const uint8_t data[] = {0x00, 0x1F, 0xA5, 0xFF};
  // out is pre-filled with 'x' and only its first eight characters are compared, so exactly two
  // characters per byte are checked without relying on a terminator.
  char out[9] = "xxxxxxxx";
  BytesToHex(data, out, 4, kHexUpper);
  EXPECT_EQ(std::string(out, 8), "001FA5FF");
  BytesToHex(data, out, 4, kHexColon);
  EXPECT_EQ(std::string(out, 8), "001?:5??");
  char z[9];
  // hex_2_ascii is compared with EXPECT_STREQ, so it must end its text with a terminator; with
  // length 0 that terminator is all z holds.
  hex_2_ascii(data, z, 4);
  EXPECT_STREQ(z, "001FA5FF");
  hex_2_ascii(data, z, 0);
  EXPECT_STREQ(z, "");
}

TEST(Hex, TextToBytes) {
  uint8_t out[4] = {};
  ascii_2_hex("a5Ff01", out, 6);
  EXPECT_EQ(out[0], 0xA5);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0x01);

  struct Case {
    const char* text;
    size_t len;
    size_t left;
    std::basic_string<uint8_t> bytes;
  };
  // Each case gives the bytes converted before stopping and the characters left: "A5fG12" converts
  // A5, then stops at the pair "fG", leaving 4 of 6.
  const Case cases[] = {
      {"A5ff", 4, 0, {0xA5, 0xFF}},
      {"A5fG12", 6, 4, {0xA5}},  // stops at the pair holding G
      {"A5f", 3, 1, {0xA5}},     // a lone last character is not consumed
      {"", 0, 0, {}},
      {"zz", 2, 2, {}},
  };
  for (const auto& c : cases) {
    uint8_t buf[8] = {};
    EXPECT_EQ(HexToBytes(c.text, buf, c.len), c.left) << c.text;
    EXPECT_EQ(std::basic_string<uint8_t>(buf, c.bytes.size()), c.bytes) << c.text;
  }
}

TEST(Bcd, CurrencyCodes) {
  struct Case {
    const char* text;
    uint8_t b0, b1;
    const char* back;
  };
  // Three decimal digits pack into two bytes behind a zero nibble; "43" comes back as "043".
  const Case cases[] = {
      {"643", 0x06, 0x43, "643"},
      {"978", 0x09, 0x78, "978"},
      {"840", 0x08, 0x40, "840"},
      {"43", 0x00, 0x43, "043"},
      {"6430", 0x06, 0x43, "643"},  // only three digits count
  };
  for (const auto& c : cases) {
    uint8_t packed[2];
    termPackCurCode(packed, c.text);
    EXPECT_EQ(packed[0], c.b0) << c.text;
    EXPECT_EQ(packed[1], c.b1) << c.text;
    char text[4];
    termUnpackCurCode(text, packed);
    EXPECT_STREQ(text, c.back);
  }
}

TEST(ByteOrder, BothOrdersAllWidths) {
  uint8_t b[8];
  // Here MSB stores the low byte first: 0x11223344 becomes 44 33 22 11, while the HSB_..._B
  // readers take those same bytes high byte first.
  DWORD_MSB(0x11223344u, b);
  EXPECT_EQ(std::basic_string<uint8_t>(b, 4), (std::basic_string<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(MSB_DWORD(b), 0x11223344u);
  EXPECT_EQ(HSB_DWORD_B(b), 0x44332211u);
  EXPECT_EQ(MSB_WORD(b), 0x3344u);
  EXPECT_EQ(HSB_WORD_B(b), 0x4433u);

  WORD_MSB(0xFAFB, b);
  EXPECT_EQ(b[0], 0xFB);
  EXPECT_EQ(b[1], 0xFA);
  WORD_HSB_B(0xFAFB, b);
  EXPECT_EQ(b[0], 0xFA);
  EXPECT_EQ(b[1], 0xFB);

  QWORD_MSB(0x0102030405060708ull, b);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(MSB_QWORD(b), 0x0102030405060708ull);
  EXPECT_EQ(HSB_QWORD_B(b), 0x0807060504030201ull);
  DWORD_HSB_B(0xFFFFFAFAu, b);
  EXPECT_EQ(HSB_DWORD_B(b), 0xFFFFFAFAu);
}

TEST(ByteOrder, GrowingBuffer) {
  std::vector<uint8_t> v = {0xAA};
  PushWordMsb(v, 0x0102);
  PushDwordMsb(v, 0x03040506u);
  PushDwordHsbB(v, 0x0708090Au);
  EXPECT_EQ(v, (std::vector<uint8_t>{0xAA, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x07, 0x08, 0x09, 0x0A}));
  EXPECT_EQ(MsbDwordAt(v, 3), 0x03040506u);
  EXPECT_EQ(HsbDwordBAt(v, 7), 0x0708090Au);
  // Short of four bytes, or past the end: 0, nothing read.
  for (size_t at : {size_t{8}, size_t{11}, size_t{12}, SIZE_MAX}) {
    // At 8 only three of the eleven bytes remain, at 11 and 12 none, and SIZE_MAX must also give 0
    // rather than wrap round to an early offset.
    EXPECT_EQ(MsbDwordAt(v, at), 0u) << at;
    EXPECT_EQ(HsbDwordBAt(v, at), 0u) << at;
  }
}

}  // namespace
}  // namespace common
