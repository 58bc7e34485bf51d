// The PIN pad's side of the fast file load on a scripted line: what it
// answers to each portion, and how the load ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "sha1.h"
#include "tools/pinpad-sim/fast_load.h"
#include "tools/pinpad-sim/scenario.h"

using namespace pinpadsim;

namespace {

// Hands out what the PC sent, then reports the PC gone so that waits end at once.
class ScriptedLine : public SimChannel {
 public:
  explicit ScriptedLine(std::vector<uint8_t> in) : in_(std::move(in)) {}
  // Hands out at most 700 bytes per read, so a 2048-byte portion arrives in three reads (700, 700,
  // 648) and the receiver must put it together; -1 once the script is spent makes the receiver's
  // waits end at once.
  int Read(uint8_t* buffer, size_t size, int) override {
    if (at_ >= in_.size()) return -1;
    const size_t n = std::min<size_t>({size, in_.size() - at_, 700});
    std::memcpy(buffer, in_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  // Keeps every byte the PIN pad sends, so the test can read back its ACKs and NAKs in order.
  bool Write(const uint8_t* bytes, size_t count) override {
    out.insert(out.end(), bytes, bytes + count);
    return true;
  }
  std::vector<uint8_t> out;

 private:
  std::vector<uint8_t> in_;
  size_t at_ = 0;
};

// Body of a fast-load announcement: flag 1 in byte 0, the portion size low byte first in bytes 1-2
// (2048 gives 0x00, 0x08), 'F' in byte 3, the name from byte 4 with zeros up to byte 36, the file
// length low byte first in bytes 37-40 and the SHA-1 digest from byte 41.
std::vector<uint8_t> Announcement(uint16_t portion, const std::vector<uint8_t>& file, bool rightDigest = true) {
  std::vector<uint8_t> body(kFastLoadBodySize, 0);
  body[0] = 1;
  body[1] = static_cast<uint8_t>(portion);
  body[2] = static_cast<uint8_t>(portion >> 8);
  body[3] = 'F';
  std::memcpy(body.data() + 4, "SOFT.BIN", 8);
  const auto length = static_cast<uint32_t>(file.size());
  for (int i = 0; i < 4; ++i) body[37 + i] = static_cast<uint8_t>(length >> (8 * i));
  std::vector<uint8_t> digest = TSha1().HashData(file.data(), file.size());
  // One flipped bit makes the announced digest differ from the file's.
  if (!rightDigest) digest[0] ^= 1;
  std::copy(digest.begin(), digest.end(), body.begin() + 41);
  return body;
}

TEST(FastLoad, PortionsAnsweredAndTheLoadJudged) {
  const std::vector<uint8_t> file = PatternBytes(5000, 4);
  auto slice = [&](size_t from, size_t to) { return std::vector<uint8_t>(file.begin() + from, file.begin() + to); };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // 5000 bytes in 2048-byte portions: two whole portions and a last one of 904 bytes.
  const std::vector<uint8_t> p1 = slice(0, 2048), p2 = slice(2048, 4096), p3 = slice(4096, 5000);
  std::vector<uint8_t> damaged = p1;
  damaged[100] ^= 0xFF;  // spoilt on the line: taken, but the digest tells
  // Answers are the opening ACK and then one per portion. Refusing portion 2 (counted from 1) NAKs
  // its first sending and ACKs the repeat. A spoilt or wrongly announced file still gets every ACK
  // and is judged only at the end, with 251. A stream that stops inside the second portion gets
  // NAKs and ends with 253.
  struct Case {
    const char* what;
    bool rightDigest;
    std::vector<uint32_t> refuse;
    std::vector<uint8_t> stream;
    uint8_t status;
    std::string answers;  // A for ACK, N for NAK, the opening ACK first
  } cases[] = {
      {"whole", true, {}, join({p1, p2, p3}), 0, "AAAA"},
      {"a refused portion comes again", true, {2}, join({p1, p2, p2, p3}), 0, "AANAA"},
      {"a portion spoilt on the line", true, {}, join({damaged, p2, p3}), 251, "AAAA"},
      {"the digest announced is not the file's", false, {}, join({p1, p2, p3}), 251, "AAAA"},
      {"the PC stops in a portion", true, {}, join({p1, slice(2048, 3000)}), 253, "AANNN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FastLoadRequest request;
    ASSERT_TRUE(ParseFastLoadRequest(Announcement(2048, file, c.rightDigest), &request));
    EXPECT_EQ(request.name, "SOFT.BIN");
    EXPECT_EQ(request.length, 5000u);
    ScriptedLine line(c.stream);
    // refuse lists the portions answered with NAK on their first sending.
    const FastLoadResult got = ReceiveFastLoad(line, {}, request, FastLoadFaults{c.refuse});
    EXPECT_EQ(got.status, c.status);
    std::string answers;
    // Any byte other than ACK (0x06) or NAK (0x15) shows as '?', so it fails the comparison.
    for (uint8_t b : line.out) answers += b == 0x06 ? 'A' : b == 0x15 ? 'N' : '?';
    EXPECT_EQ(answers, c.answers);
    if (c.status == 0) {
      EXPECT_EQ(got.content, file);
      const std::vector<uint8_t> answer = FastFileAnswer(got.content);
      ASSERT_EQ(answer.size(), kFastAnswerBytes);
      EXPECT_EQ(answer[0], 1);
      EXPECT_EQ(answer[1] | answer[2] << 8, 5000);
    }
  }
}

// Each copy breaks one rule: flag 2, portion size 0, a name of zeros, or a body one byte short.
TEST(FastLoad, AnnouncementsRefused) {
  const std::vector<uint8_t> file = PatternBytes(100);
  std::vector<uint8_t> noFlag = Announcement(2048, file), noPortion = Announcement(0, file),
                       noName = Announcement(2048, file), shortBody = Announcement(2048, file);
  noFlag[0] = 2;
  std::fill(noName.begin() + 4, noName.begin() + 37, 0);
  shortBody.pop_back();
  FastLoadRequest request;
  for (const auto& body : {noFlag, noPortion, noName, shortBody}) EXPECT_FALSE(ParseFastLoadRequest(body, &request));
}

}  // namespace
