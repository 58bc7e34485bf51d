// The command client of a terminal reached over TCP: one TTK request per
// operation, the terminal's commands served with the handlers of the MSB
// session, its status messages followed, and its final answer read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "molvex/link/message.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/protocol/daviz_command.h"
#include "molvex/services/host_relay.h"

inline constexpr uint32_t kTtkSliceMs = 300;
inline constexpr uint32_t kTtkBigDataReplyMs = 12000;
inline constexpr uint32_t kTtkAbortSpacingMs = 400;
inline constexpr uint32_t kTtkDefaultConnectMs = 90000;
// TtkHandleReply: go on receiving. Outside the 16-bit result codes, so that
// no answer of the terminal (a result code of 99 included) can stand for it.
inline constexpr int32_t kTtkContinue = -1;
inline constexpr const char* kTtkLogFile = "TTKL.R";

// What TtkHandleReply needs of its session.
class TtkSessionEnv {
 public:
  virtual ~TtkSessionEnv() = default;
  // Sends the reply to a terminal command as a "CMD" message.
  virtual void SendCommandReply(const LongMessage& reply) = 0;
  virtual HostRelay& relay() = 0;
};

// Handles one received message: kTtkContinue to go on receiving, otherwise the result code.
int32_t TtkHandleReply(TtkSessionEnv& env, uint8_t operation, const std::vector<uint8_t>& request,
                        const uint8_t* reply, size_t length, DavizResult& result, DavizParams& params);

// "PinpadIPConnectTimeout" in milliseconds; 90,000 when missing or not positive.
uint32_t ttkGetConnectTimeout();

// Appends a hex dump to "TTKL.R" in the log folder when the PIN pad log is on.
void ttkLogMessage(const uint8_t* bytes, size_t length, char direction);

class TtkPciDssClient : public DavizCommand, public TtkSessionEnv {
 public:
  // Capability flags of a terminal: big data goes under tag 0x5F62.
  static constexpr uint8_t kCapabilities = 0x08;

  TtkPciDssClient(uint32_t address, uint16_t port);
  ~TtkPciDssClient() override;

  uint16_t Perform(DavizParams& params, DavizResult& result) override;
  uint16_t WriteBigData(uint32_t tag, uint32_t value) override;
  void SetDontCloseTerminalConnection() override { dontClose_ = true; }
  uint16_t BeforeRunComand(DavizParams& params, DavizResult& result) override;

  void SendCommandReply(const LongMessage& reply) override;
  HostRelay& relay() override { return relay_; }

  bool connected() const { return handle_ != 0; }
  // Connects to the terminal; false when it cannot be reached.
  bool Connect();

 private:
  bool SendMessage(const std::vector<uint8_t>& body);
  // A "CMD" message with the command and its data.
  bool SendCommand(uint16_t command, const uint8_t* data, size_t length);
  // A master call of the PC to the terminal (big data); the terminal's status.
  uint16_t MasterCallToTerminal(uint8_t operation, uint8_t device, const std::vector<uint8_t>& body);
  void Disconnect();
  uint16_t Receive(uint8_t operation, const std::vector<uint8_t>& request, DavizResult& result,
                   DavizParams& params);
  void CheckAbort();

  uint32_t address_;
  uint16_t port_;
  uint32_t handle_ = 0;
  bool opened_ = false;
  bool dontClose_ = false;
  drv_deadline_t abortTimer_ = 0;  // run out at first
  HostRelay relay_;
};

// The client for an operation, connected at once. An operation that has no
// TTK message is not connected: its Perform ends before anything goes to the
// terminal, and the terminal sees neither a connection nor a goodbye.
std::unique_ptr<TtkPciDssClient> NewTtkPciDssClient(uint32_t address, uint16_t port, uint8_t operation);
