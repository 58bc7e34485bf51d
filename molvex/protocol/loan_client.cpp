/*
 * Serves the loan device's requests during an MSB operation. Write gathers a request sent in
 * flagged pieces into request_ and hands it whole to the loan application. Read returns the
 * application's answer in pieces, at offsets the PIN pad picks. Requests for other devices, or of
 * four data bytes or fewer, go to the ordinary MSB handling. Every refusal drops any partly
 * gathered request and puts its status in the reply's command, with no data.
 */
#include "molvex/protocol/loan_client.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "molvex/services/command_packet.h"
#include "common/result_codes.h"
#include "molvex/platform/run_state.h"

namespace {

constexpr uint8_t kFirstPiece = 0x01;
constexpr uint8_t kLastPiece = 0x02;
constexpr uint32_t kWriteHeader = 10;  // flags, total length, then the piece
constexpr uint32_t kReadHeader = 10;   // flags, result code, whole length, then the piece

// One answer buffer for the whole process, emptied before each read.
struct LoanResponse {
  static constexpr RunPart kSlot = RunPart::kLoanResponse;
  std::vector<uint8_t> buffer;
};

// The answer buffer is shared by every LoanMsbCommand in the run.
std::vector<uint8_t>& ResponseBuffer() { return RunPartOf<LoanResponse>().buffer; }

}  // namespace

uint16_t LoanMsbCommand::Refuse(uint16_t status, LongMessage& reply) {
  request_.clear();
  reply.msg()->command = static_cast<uint8_t>(status);
  reply.msg()->length = 0;
  return status;
}

uint16_t LoanMsbCommand::MasterCall(const LongMessage& request, LongMessage& reply) {
  CmdPacketView packet = CmdPacketView::OfMessage(request);
  if (MessageDataSize(request) <= 4 || packet.device() != kLoanDevice) return MsbDavizEnv::MasterCall(request, reply);
  switch (packet.operation()) {
    case kSlvWrite:
      return Write(request, reply);
    case kSlvRead:
      return Read(request, reply);
    default:
      return Refuse(kResultNotSupported, reply);
  }
}

uint16_t LoanMsbCommand::Write(const LongMessage& request, LongMessage& reply) {
  CmdPacketView packet = CmdPacketView::OfMessage(request);
  const uint32_t b = packet.length();
  // A piece shorter than its 10-byte header is refused.
  if (b < kWriteHeader) return Refuse(kResultBadData, reply);
  const uint8_t flags = packet.byte(1);
  const uint32_t total = packet.dword(6);
  if (total > kLoanRequestLimit) return Refuse(kResultBadData, reply);
  // A first piece starts a new request; a piece without that flag appends to what earlier pieces
  // left.
  if ((flags & kFirstPiece) != 0) {
    request_.clear();
    request_.reserve(total);
  }
  const uint32_t taken = b - kWriteHeader;
  const uint8_t* piece = packet.body() + kWriteHeader;
  // The limit also covers the bytes actually gathered, not only the claimed total.
  if (request_.size() + taken > kLoanRequestLimit) return Refuse(kResultBadData, reply);
  request_.insert(request_.end(), piece, piece + taken);

  // E.g. total 300 sent as 200 then 100 bytes: the first piece stays below 300 and continues, and
  // the last one reaches exactly 300 and is handed over; a non-last piece that reaches the total
  // is refused.
  if ((flags & kLastPiece) != 0) {
    if (request_.size() != total) return Refuse(kResultBadData, reply);
    // Without a loan application the complete request is dropped; it is cleared either way.
    if (loan_ != nullptr) loan_->TakeRequest(request_.data(), total);
    request_.clear();
  } else if (request_.size() >= total) {
    return Refuse(kResultBadData, reply);
  }

  LongMessageCmdPacketShell shell(reply);
  uint8_t* body = shell.Prepare(packet) ? shell.Reserve(3) : nullptr;
  if (body == nullptr) return Refuse(kResultBadData, reply);
  // The reply body is a zero byte, then the 2-byte MSB count of bytes taken from this piece.
  body[0] = 0;
  common::WORD_MSB(static_cast<uint16_t>(taken), body + 1);
  shell.SetBodyLength(3);
  shell.Finish(kResultOk);
  return kResultOk;
}

const std::vector<uint8_t>* LoanMsbCommand::GetResponse(uint16_t& code) {
  std::vector<uint8_t>& response = ResponseBuffer();
  response.clear();
  code = kResultOk;
  if (loan_ == nullptr) return nullptr;
  code = loan_->FillResponse(response, kLoanResponseRoom);
  // The answer is cut to the offered room, whatever the application wrote.
  if (response.size() > kLoanResponseRoom) response.resize(kLoanResponseRoom);
  return &response;
}

uint16_t LoanMsbCommand::Read(const LongMessage& request, LongMessage& reply) {
  CmdPacketView packet = CmdPacketView::OfMessage(request);
  const uint32_t largest = packet.word(1);
  const uint32_t offset = packet.dword(3);
  uint16_t code = kResultOk;
  const std::vector<uint8_t>* response = GetResponse(code);
  // An empty answer with a success code is refused as busy; a failure code with no answer goes on
  // and sends an empty piece that carries the code.
  if (code == kResultOk && (response == nullptr || response->empty())) return Refuse(kResultPortBusy, reply);

  // The answer is a text: it ends at its first zero byte.
  uint32_t whole = 0;
  if (response != nullptr) {
    auto end = std::find(response->begin(), response->end(), uint8_t{0});
    // With no zero byte, the whole buffer counts as the text.
    whole = static_cast<uint32_t>(end - response->begin());
  }
  if (offset > whole) return Refuse(kResultBadData, reply);
  // E.g. whole 500, offset 400, largest 256 gives a 100-byte piece flagged last; offset 0 gives
  // 256 bytes flagged first.
  const uint32_t piece = std::min(largest, whole - offset);

  LongMessageCmdPacketShell shell(reply);
  uint8_t* body = shell.Prepare(packet) ? shell.Reserve(kReadHeader + piece) : nullptr;
  if (body == nullptr) return Refuse(kResultBadData, reply);
  body[0] = 0;
  body[1] = static_cast<uint8_t>((offset == 0 ? kFirstPiece : 0) | (offset + piece == whole ? kLastPiece : 0));
  common::DWORD_MSB(code, body + 2);
  common::DWORD_MSB(whole, body + 6);
  // A null response implies whole 0 and so a zero piece, so the copy never reads through it.
  if (piece != 0) std::memcpy(body + kReadHeader, response->data() + offset, piece);
  shell.SetBodyLength(static_cast<uint16_t>(kReadHeader + piece));
  shell.Finish(kResultOk);
  return kResultOk;
}
