/*
 * Tests the two capture services reached through the slave dispatcher: the merchant cheque on
 * device 44, gathered piece by piece into MRCH.SLP, and the signature on device 40, gathered into
 * a buffer and handed to a sink hook. For both, operation 1 begins with an announced length in the
 * second dword of the body, operation 3 adds a piece and operation 4 finishes. The tests check
 * that pieces are cut to the announced length and what each finish reports. SignatureTest installs
 * a sink that records every saved header and its point bytes and returns a status the test
 * chooses.
 */
#include <string>
#include <vector>

#include "molvex/model/daviz_params.h"
#include "molvex/services/capture_services.h"
#include "services_fixture.h"

namespace {

class MerchantChequeTest : public ServicesFixture {
 protected:
  // Every merchant answer is expected with status 0 and a 4-byte body holding the service's own
  // result; 0xFFFFFFFF stands for a malformed answer, so the caller's comparison with 0 or 4384
  // fails as well.
  uint32_t Result(const Answer& answer) {
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.body.size(), 4u);
    return answer.body.size() == 4 ? Dword(answer.body) : 0xFFFFFFFF;
  }
  // The begin body is two dwords: zero first, then the announced cheque length.
  uint32_t Begin(uint32_t expected) { return Result(Slave(1, 44, Cat({Le32(0), Le32(expected)}))); }
  uint32_t Piece(const std::string& text) { return Result(Slave(3, 44, Bytes(text))); }
  uint32_t Finish() { return Result(Slave(4, 44)); }
};

TEST_F(MerchantChequeTest, PiecesAreCutToTheAnnouncedLength) {
  testsupport::WriteFile(Path("MRCH.SLP"), "old cheque");
  // Beginning removes the cheque left from before, so a finished file holds only the new pieces.
  EXPECT_EQ(Begin(100), 0u);
  EXPECT_FALSE(testsupport::FileExists(Path("MRCH.SLP")));
  EXPECT_EQ(Piece(std::string(60, 'a')), 0u);
  EXPECT_EQ(Piece(std::string(60, 'b')), 0u);
  // 60 + 60 would pass the announced 100, so the second piece keeps 40 bytes and "more" finds no
  // room, yet each call still answers 0.
  EXPECT_EQ(Piece("more"), 0u);  // nothing left to take
  EXPECT_EQ(Finish(), 0u);
  EXPECT_EQ(testsupport::ReadFile(Path("MRCH.SLP")), std::string(60, 'a') + std::string(40, 'b'));
}

TEST_F(MerchantChequeTest, IncompleteChequeIsReported) {
  EXPECT_EQ(Begin(100), 0u);
  EXPECT_EQ(Piece(std::string(60, 'a')), 0u);
  // Only 60 of the announced 100 bytes arrived, so the finish reports 4384 instead of 0.
  EXPECT_EQ(Finish(), 4384u);
}

TEST_F(MerchantChequeTest, AnnouncedLengthIsCapped) {
  EXPECT_EQ(Begin(0xFFFFFFFF), 0u);
  // An announced 0xFFFFFFFF is stored as kMaxMerchantCheque, and text lengths are capped the same
  // way: 70000 characters give the cap, "short" gives 5.
  EXPECT_EQ(slvState().merchant.expected, kMaxMerchantCheque);
  EXPECT_EQ(slvGetMerchantChequeLength(std::string(70000, 'c').c_str()), kMaxMerchantCheque);
  EXPECT_EQ(slvGetMerchantChequeLength("short"), 5u);
  DavizParams params;
  EXPECT_EQ(slvGetMerchantChequeLength(params), 0u);
  params.AttachMerchantCheque("MERCHANT COPY", 13);
  EXPECT_EQ(slvGetMerchantChequeLength(params), 13u);
}

TEST_F(MerchantChequeTest, DropClosesAndDeletes) {
  Begin(10);
  Piece("12345");
  slvDropMerchantCheque();
  EXPECT_EQ(slvState().merchant.handle, 0);
  EXPECT_FALSE(testsupport::FileExists(Path("MRCH.SLP")));
}

struct Saved {
  std::vector<uint8_t> header;
  std::vector<uint8_t> points;
};

class SignatureTest : public ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    // The sink copies the 34-byte header and count point bytes; its return value becomes the
    // status of the finish, as 77 shows below.
    slvSetSignatureSink([this](const uint8_t* header, const uint8_t* points, uint32_t count) {
      saved_.push_back({std::vector<uint8_t>(header, header + 34), std::vector<uint8_t>(points, points + count)});
      return sinkResult_;
    });
  }
  static std::vector<uint8_t> Header(uint8_t mark) { return std::vector<uint8_t>(34, mark); }

  std::vector<Saved> saved_;
  uint16_t sinkResult_ = 0;
};

TEST_F(SignatureTest, PiecesAreGatheredUntilTheFinish) {
  EXPECT_EQ(Slave(1, 40, Cat({Le32(0), Le32(6)})).status, 0);
  EXPECT_EQ(Slave(3, 40, Cat({Header(1), {10, 11, 12, 13}})).status, 0);
  // 4 + 4 bytes against an announced 6: the second piece keeps only 14 and 15, and the header
  // saved is the last one sent.
  EXPECT_EQ(Slave(3, 40, Cat({Header(2), {14, 15, 16, 17}})).status, 0);  // cut to the announced 6
  EXPECT_TRUE(saved_.empty());
  sinkResult_ = 77;
  EXPECT_EQ(Slave(4, 40).status, 77);
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].header, Header(2));
  EXPECT_EQ(saved_[0].points, (std::vector<uint8_t>{10, 11, 12, 13, 14, 15}));
  EXPECT_FALSE(slvState().signature.hasBuffer);
}

TEST_F(SignatureTest, PieceWithoutBeginIsSavedAtOnce) {
  EXPECT_EQ(Slave(3, 40, Cat({Header(9), {1, 2, 3}})).status, 0);
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].points, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SignatureTest, StepsAndSizes) {
  // Operation 2 is refused with 101.
  EXPECT_EQ(Slave(2, 40).status, 101);  // reading is no step of a capture
  // A size one above kMaxSignatureSize is refused with 253.
  EXPECT_EQ(Slave(1, 40, Cat({Le32(0), Le32(kMaxSignatureSize + 1)})).status, 253);
  // A body too short to hold the second dword carries no size, so the finish after it saves
  // nothing and answers 0.
  EXPECT_EQ(Slave(1, 40, {1, 2}).status, 0);  // no size: nothing is gathered
  EXPECT_EQ(Slave(4, 40).status, 0);
  EXPECT_TRUE(saved_.empty());
  slvResetHooksForTests();
  // With the hooks reset no sink is set, so a piece without a begin, which would be saved at once,
  // answers 252.
  EXPECT_EQ(Slave(3, 40, Cat({Header(1), {1}})).status, 252);  // nobody writes pictures
}

}  // namespace
