// Loan operations 63 to 65: ordinary MSB operations during which the PIN pad
// also uses the loan device (48) to pass a loan request to an application on
// the PC and to read its answer, both in pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "molvex/protocol/msb_client.h"

inline constexpr uint8_t kLoanDevice = 48;
// Room the loan application is offered for its answer.
inline constexpr uint32_t kLoanResponseRoom = 2400;
// A loan request larger than this is refused: nothing the PIN pad sends
// comes near it, and the buffer must not grow on a claimed length alone.
inline constexpr uint32_t kLoanRequestLimit = 1u << 20;

// The application on the PC that serves loan requests. This system ships
// none, so complete requests are dropped and every read answers 254.
class ILoanInterface {
 public:
  virtual ~ILoanInterface() = default;
  virtual void TakeRequest(const uint8_t* bytes, uint32_t length) = 0;
  // Fills response (at most room bytes); a 16-bit result code.
  virtual uint16_t FillResponse(std::vector<uint8_t>& response, uint32_t room) = 0;
};

class LoanMsbCommand : public MsbPciDssClient {
 public:
  LoanMsbCommand(uint8_t port, char modelLetter, uint8_t capabilities, ILoanInterface* loan = nullptr)
      : MsbPciDssClient(port, modelLetter, capabilities), loan_(loan) {}

  // The loan request is not kept in the PIN pad's big-data store.
  uint16_t WriteBigData(uint32_t, uint32_t) override { return 0; }
  uint16_t MasterCall(const LongMessage& request, LongMessage& reply) override;
  // The loan application's answer, or nullptr when there is none; code
  // receives its result code.
  const std::vector<uint8_t>* GetResponse(uint16_t& code);

  const std::vector<uint8_t>& pendingRequest() const { return request_; }

 private:
  uint16_t Write(const LongMessage& request, LongMessage& reply);
  uint16_t Read(const LongMessage& request, LongMessage& reply);
  uint16_t Refuse(uint16_t status, LongMessage& reply);

  std::vector<uint8_t> request_;
  ILoanInterface* loan_;
};
