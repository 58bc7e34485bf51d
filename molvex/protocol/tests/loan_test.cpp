// The loan device (48) of the loan operations: requests written in pieces,
// answers read in pieces, and every refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/result_codes.h"
#include "molvex/protocol/loan_client.h"
#include "molvex/services/command_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A master call to the loan device: operation, device, extra byte, body length, body.
void Packet(LongMessageDynamic& m, uint8_t operation, const Bytes& body) {
  // The packet carries five header bytes before the body: operation, device, a zero byte and the
  // body length as two MSB bytes. For example, a WriteBody with a 10-byte piece is 20 bytes, so
  // the packet length is 25.
  m.allocate(static_cast<int32_t>(5 + body.size()), 0);
  m.msg()->command = 0xA0;
  m.msg()->length = static_cast<uint16_t>(5 + body.size());
  uint8_t* d = m.msg()->data();
  d[0] = operation;
  d[1] = kLoanDevice;
  d[2] = 0;
  // Call reads the reply's body length back from these same two offsets with MSB_WORD.
  common::WORD_MSB(static_cast<uint16_t>(body.size()), d + 3);
  // With an empty body, only the five header bytes go out.
  if (!body.empty()) std::memcpy(d + 5, body.data(), body.size());
}

// The write body is byte 0 zero, byte 1 flags, bytes 2 to 5 zero, bytes 6 to 9 the total as an MSB
// dword, then pieceLength bytes of fill. The tests use 0x01 for a piece with more to follow, 0x02
// for the last piece and 0x03 for a single piece.
Bytes WriteBody(uint8_t flags, uint32_t total, size_t pieceLength, uint8_t fill) {
  Bytes body(10 + pieceLength, fill);
  body[0] = 0;
  body[1] = flags;
  std::memset(body.data() + 2, 0, 4);
  common::DWORD_MSB(total, body.data() + 6);
  return body;
}

// Replies: status, then the body of the reply packet.
struct Reply {
  uint16_t status;
  Bytes body;
};

// Sends one packet and returns the status together with the reply's body, cut out by the MSB
// length at offset 3.
Reply Call(LoanMsbCommand& client, uint8_t operation, const Bytes& body) {
  LongMessageDynamic request;
  Packet(request, operation, body);
  LongMessageDynamic reply;
  // The length is preset to 0, so a reply the client leaves untouched reads as having no body.
  reply.msg()->length = 0;
  Reply r;
  r.status = client.MasterCall(request, reply);
  // The reply's command byte must echo the returned status, refusals included.
  EXPECT_EQ(reply.msg()->command, r.status);
  // A reply shorter than the five header bytes gives an empty body instead of reading past it.
  if (reply.msg()->length >= 5) {
    const uint8_t* d = reply.msg()->data();
    r.body.assign(d + 5, d + 5 + common::MSB_WORD(d + 3));
  }
  return r;
}

// A loan application that keeps the whole request it was handed and answers with the canned bytes
// and code. It also checks that the client always offers kLoanResponseRoom.
class RecordingLoan : public ILoanInterface {
 public:
  void TakeRequest(const uint8_t* bytes, uint32_t length) override { taken.assign(bytes, bytes + length); }
  uint16_t FillResponse(std::vector<uint8_t>& response, uint32_t room) override {
    EXPECT_EQ(room, kLoanResponseRoom);
    response = answer;
    return code;
  }
  Bytes taken;
  Bytes answer;
  uint16_t code = 0;
};

TEST(LoanDevice, ARequestInTwoPiecesIsAcknowledgedPieceByPiece) {
  RecordingLoan loan;
  LoanMsbCommand client(9, 'S', 0, &loan);
  // The first piece is 10 of a total of 25, and the next is the last piece of 15, since 10 + 15 =
  // 25. The acknowledgement carries the piece length in its middle byte.
  Reply first = Call(client, kSlvWrite, WriteBody(0x01, 25, 10, 'a'));
  EXPECT_EQ(first.status, kResultOk);
  EXPECT_EQ(first.body, (Bytes{0, 10, 0}));
  // The client holds the first piece itself until the last piece arrives.
  EXPECT_EQ(client.pendingRequest().size(), 10u);
  Reply last = Call(client, kSlvWrite, WriteBody(0x02, 25, 15, 'b'));
  EXPECT_EQ(last.status, kResultOk);
  EXPECT_EQ(last.body, (Bytes{0, 15, 0}));
  Bytes whole(10, 'a');
  whole.insert(whole.end(), 15, 'b');
  // The loan application sees the 25 bytes joined together, and only once.
  EXPECT_EQ(loan.taken, whole);
  EXPECT_TRUE(client.pendingRequest().empty());
}

TEST(LoanDevice, WithoutALoanApplicationRequestsAreDroppedAndReadsFindNothing) {
  // Without a loan interface, a write is still acknowledged as ok, but a read is answered with
  // port busy and no body.
  LoanMsbCommand client(9, 'S', 0);
  EXPECT_EQ(Call(client, kSlvWrite, WriteBody(0x03, 5, 5, 'x')).status, kResultOk);
  Bytes read{0, 0x00, 0x04, 0, 0, 0, 0};
  Reply r = Call(client, kSlvRead, read);
  EXPECT_EQ(r.status, kResultPortBusy);
  EXPECT_TRUE(r.body.empty());
}

TEST(LoanDevice, AnswerIsReadInPiecesUpToItsFirstZero) {
  RecordingLoan loan;
  // The first zero is at index 5, so the answer counts as 5 bytes and the 'X' is never sent.
  loan.answer = {'H', 'E', 'L', 'L', 'O', 0, 'X'};
  loan.code = 7;
  LoanMsbCommand client(9, 'S', 0, &loan);
  Bytes read{0, 3, 0, 0, 0, 0, 0};  // pieces of 3 from offset 0
  Reply first = Call(client, kSlvRead, read);
  ASSERT_EQ(first.status, kResultOk);
  // The first read gives flag 0x01, code 7, the total 5 as an MSB dword, then the first 3 bytes.
  // The second gives flag 0x02 and the remaining 5 - 3 = 2 bytes.
  EXPECT_EQ(first.body, (Bytes{0, 0x01, 7, 0, 0, 0, 5, 0, 0, 0, 'H', 'E', 'L'}));
  read[3] = 3;  // offset 3
  Reply second = Call(client, kSlvRead, read);
  EXPECT_EQ(second.body, (Bytes{0, 0x02, 7, 0, 0, 0, 5, 0, 0, 0, 'L', 'O'}));
  read[3] = 6;
  // An offset of 6 lies past the 5-byte answer.
  EXPECT_EQ(Call(client, kSlvRead, read).status, kResultBadData);
}

TEST(LoanDevice, MalformedPacketsAreRefused) {
  RecordingLoan loan;
  LoanMsbCommand client(9, 'S', 0, &loan);
  struct Case {
    uint8_t operation;
    Bytes body;
    uint16_t status;
  };
  const Case cases[] = {
      {kSlvWrite, Bytes(9, 0), kResultBadData},                    // shorter than its header
      {kSlvWrite, WriteBody(0x03, 25, 10, 'a'), kResultBadData},   // last piece short of the total
      {kSlvWrite, WriteBody(0x01, 10, 10, 'a'), kResultBadData},   // not last, yet complete
      {kSlvWrite, WriteBody(0x01, 0xFFFFFFFFu, 1, 'a'), kResultBadData},  // claims an absurd total
      {kSlvOpen, Bytes(10, 0), kResultNotSupported},
  };
  // The same client runs through every case, so each refusal must also leave nothing buffered for
  // the next one.
  for (const Case& c : cases) {
    EXPECT_EQ(Call(client, c.operation, c.body).status, c.status);
    EXPECT_TRUE(client.pendingRequest().empty());
  }
  // No refused packet ever reaches the loan application.
  EXPECT_TRUE(loan.taken.empty());
}

}  // namespace
