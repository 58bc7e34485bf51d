/*
 * Relays the PIN pad's requests on the host channel devices to network connections made on the PC.
 * MasterCallComms checks that the device is in the channel range, cancels any notification pending
 * on that channel, and maps open, read, write and close onto the StubLanInterface in that
 * channel's slot. The StubLanInterface builds its connection from the open body, with the address
 * and port possibly replaced from pinpad.ini. It either waits for the connection or leaves it
 * pending. When notifications are allowed, a pending open or an empty read registers a handler in
 * holder_. That handler polls the slot and sends a notify packet once the channel connects or data
 * arrives; the read handler keeps that data in the channel's read-ahead store for the next read
 * request.
 */
#include "molvex/services/host_relay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "molvex/link/connection.h"
#include "molvex/link/sockets.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/services/command_packet.h"
#include "pc/ini_access.h"
#include "pc/report.h"
#include "common/result_codes.h"
#include "pc/pinpad_keys.h"

namespace {

constexpr uint8_t kEthernet = 5;
constexpr uint32_t kMinRecvWaitMs = 100;
constexpr int kWaitSliceMs = 5;
constexpr uint8_t kLinkHighSpeed = 4;

// A byte of a body; bytes missing from a short body count as 0.
uint8_t At(const uint8_t* body, uint32_t length, uint32_t offset) {
  return body != nullptr && offset < length ? body[offset] : 0;
}
uint16_t Word(const uint8_t* body, uint32_t length, uint32_t offset) {
  return static_cast<uint16_t>(At(body, length, offset) | (At(body, length, offset + 1) << 8));
}
uint32_t Dword(const uint8_t* body, uint32_t length, uint32_t offset) {
  return static_cast<uint32_t>(Word(body, length, offset)) | (static_cast<uint32_t>(Word(body, length, offset + 2)) << 16);
}

// "ForceHostAddr" of pinpad.ini: a dotted address that replaces every
// host's address; false when it is not set or not an address.
bool ForcedAddress(uint8_t out[4]) {
  std::string text = PinpadText(PinpadKey::kForceHostAddr);
  in_addr parsed{};
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &parsed) != 1 || parsed.s_addr == 0) return false;
  std::memcpy(out, &parsed.s_addr, 4);  // network order: first octet first
  return true;
}

// "ForceHostPort<port>" of pinpad.ini: the port that replaces the requested one.
uint16_t ForcedPort(uint16_t port) {
  // The key is indexed by the requested port. A value outside 1–65535, including text that strtoul
  // reads as 0, keeps the requested port.
  std::string text = PinpadIndexedText(PinpadKeyFamily::kForceHostPort, port);
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  return value > 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : port;
}

// True only for a connection that is neither a NetworkInterfaceAdapter nor a StubConnection; only
// such a connection gets the extra teardown in Close.
bool IsReal(IConnection* connection) {
  return connection != nullptr && dynamic_cast<NetworkInterfaceAdapter*>(connection) == nullptr &&
         dynamic_cast<StubConnection*>(connection) == nullptr;
}

// Still waiting for the host: an outgoing connection being made, or a
// listening one waiting for its peer.
bool Waiting(int32_t state) { return state == kConnConnecting || state == kConnListening; }

}  // namespace

// Open body layout: byte 0 is the request byte, byte 1 the flags, bytes 2–5 the address, bytes 6–7
// the port (low byte first), and bytes 8–11 the connect wait in ms when the body has more than 11
// bytes. Missing bytes read as 0, and a zero wait becomes kDefaultHostConnectWaitMs.
StubLanInterface::StubLanInterface(const uint8_t* openBody, uint32_t bodyLength) {
  const uint8_t flags = At(openBody, bodyLength, 1);
  for (uint32_t i = 0; i < 4; ++i) address_[i] = At(openBody, bodyLength, 2 + i);
  port_ = Word(openBody, bodyLength, 6);
  connectWaitMs_ = bodyLength > 11 ? Dword(openBody, bodyLength, 8) : 0;
  if (connectWaitMs_ == 0) connectWaitMs_ = kDefaultHostConnectWaitMs;

  uint8_t forced[4];
  if (ForcedAddress(forced)) std::memcpy(address_, forced, 4);
  port_ = ForcedPort(port_);

  T_Addr_Params params;
  params.type = kEthernet;
  params.requestByte = At(openBody, bodyLength, 0);
  // The connection layer must never wait: the waiting happens here, where
  // the PIN pad's asynchronous open can be honoured.
  params.flags = static_cast<uint8_t>(flags | kAddrNoWait);
  std::memcpy(params.address, address_, 4);
  params.port = port_;
  params.connectWaitMs = connectWaitMs_;
  connection_ = InitializeConnection(&params, nullptr);
  if (!connection_) return;

  ReportString("Start connection");
  int32_t state = connection_->GetState();  // starts the pending connect or listen
  // Without kAddrNoWait in the request's flags, the state is polled in 5 ms idle slices until it
  // stops connecting or listening, or until connectWaitMs_ runs out.
  if (!(flags & kAddrNoWait)) {
    const drv_deadline_t deadline = drvSetTimer(connectWaitMs_);
    while (Waiting(state) && !drvCheckTimer(deadline)) {
      drvIdleWait(nullptr, 0, kWaitSliceMs);
      state = connection_->GetState();
    }
  }
  if (state == kConnConnected) {
    ReportString("Connect OK");
    return;
  }
  // Only an asynchronous open keeps a connection that is still pending. Anything else that is not
  // connected is closed, leaving connection_ empty, so GetStatus reports kChannelNone.
  if ((flags & kAddrNoWait) && Waiting(state)) return;
  Close();
}

StubLanInterface::~StubLanInterface() { Close(); }

// For a real connection in state 0 or closed, the owned connection is released and the network
// closed before the holder itself goes. A second call returns at once.
void StubLanInterface::Close() {
  if (!connection_) return;
  ReportString("Close connection");
  IConnection* connection = connection_->connection();
  if (IsReal(connection)) {
    int32_t state = connection->GetState();
    if (state == 0 || state == kConnClosed) {
      connection_->ownedConnection().reset();
      if (connection_->network() != nullptr) connection_->network()->Close();
    }
  }
  connection_.reset();
}

// There are three outcomes: no connection, closed and failed states all read as kChannelNone.
uint8_t StubLanInterface::GetStatus() {
  if (!connection_) return kChannelNone;
  int32_t state = connection_->GetState();
  if (Waiting(state)) return kChannelConnecting;
  return state == kConnConnected ? kChannelConnected : kChannelNone;
}

int32_t StubLanInterface::Send(const uint8_t* bytes, uint32_t count) {
  if (!connection_ || connection_->connection() == nullptr) return -1;
  return connection_->connection()->Send(bytes, count);
}

// The wait is 100 ms unless byte 6 of the request body is 0. In that case bytes 2–5 (low byte
// first) give the wait, which is never below 100 ms; e.g. 2000 there gives up to 2000 ms. Returns
// the first non-zero Receive result (data or an error), or 0 at the deadline. A null body, as the
// read handler passes, waits 100 ms.
int32_t StubLanInterface::InternalRecv(const uint8_t* requestBody, uint32_t bodyLength, uint8_t* buffer,
                                       uint32_t size) {
  if (!connection_) return -1;
  connection_->GetState();  // a pending connection starts here
  IConnection* connection = connection_->connection();
  if (connection == nullptr) return -1;
  uint32_t wait = kMinRecvWaitMs;
  if (bodyLength > 0 && At(requestBody, bodyLength, 6) == 0) wait = Dword(requestBody, bodyLength, 2);
  // The wait runs in short slices so that the screens stay live meanwhile.
  connection->SetRecvTimeout(kMinRecvWaitMs);
  const drv_deadline_t deadline = drvSetTimer(std::max(wait, kMinRecvWaitMs));
  for (;;) {
    int32_t got = connection->Receive(buffer, size);
    if (got != 0 || drvCheckTimer(deadline)) return got;
    drvIdleWait(nullptr, 0, 0);
  }
}

// Each call builds a fresh channel from the open body; the device number is not used.
std::unique_ptr<StubLanInterface> GetStubConnection(uint8_t, const uint8_t* openBody, uint32_t bodyLength) {
  return std::make_unique<StubLanInterface>(openBody, bodyLength);
}

// Stops once more than kMaxNotifications have been sent, on a received command of 0, or on a
// master call other than a heartbeat with at least 2 data bytes. No message, or any other command,
// keeps the handler going.
bool CommsNotifyHandler::IsNeedStop(const LongMessage* received) {
  if (sent_ > kMaxNotifications) return true;
  if (received == nullptr || received->msg() == nullptr) return false;
  const T_Message* msg = received->msg();
  if (msg->command == 0) return true;
  if (msg->command != kMasterCallCommand) return false;
  CmdPacketView packet = CmdPacketView::OfMessage(*received);
  return packet.device() != kHeartBeatDevice || MessageDataSize(*received) < 2;
}

// After the first notification, each further one waits until kRepeatMs have passed. The packet
// carries the operation, the channel device, 0, a big-endian body length of 2, and the value in
// big-endian; a negative value, i.e. a receive error, is sent as 0xFFFF.
bool CommsNotifyHandler::Notify(LongMessage& message, uint8_t operation) {
  if (timing_ && !drvCheckTimer(repeatAt_)) return false;
  if (!message.allocate(kCmdPacketHeader + 2, 0)) return false;
  T_Message* msg = message.msg();
  msg->command = kNotifyCommand;
  msg->length = kCmdPacketHeader + 2;
  uint8_t* data = msg->data();
  data[0] = operation;
  data[1] = static_cast<uint8_t>(key());
  data[2] = 0;
  common::WORD_MSB(2, data + 3);
  common::WORD_MSB(value_ < 0 ? 0xFFFF : static_cast<uint16_t>(value_), data + 5);
  ++sent_;
  repeatAt_ = drvSetTimer(kRepeatMs);
  timing_ = true;
  return true;
}

// Re-reads the channel status while it is still connecting. Both connected and failed end in a
// notification, with value_ carrying the final status; an emptied slot reads as kChannelNone.
bool CommsOpenNotifyHandler::GetNotify(LongMessage& message) {
  if (value_ == kChannelConnecting) {
    value_ = *slot_ ? (*slot_)->GetStatus() : static_cast<uint8_t>(kChannelNone);
    if (value_ == kChannelConnected) ReportString("Connect OK");
  }
  if (value_ == kChannelConnecting) return false;
  return Notify(message, kSlvOpen);
}

// Receives only while value_ is 0 and nothing is held. Once value_ is non-zero, whether data or an
// error, no more receiving happens and the same notification repeats until the handler is stopped.
// Positive counts stay in the store for the next read request.
bool CommsReadNotifyHandler::GetNotify(LongMessage& message) {
  if (value_ == 0 && *slot_ && (*slot_)->readAheadCount() == 0) {
    StubLanInterface& channel = **slot_;
    // The store is taken once at its working size; a channel that stays
    // silent must not make it grow pass after pass.
    std::vector<uint8_t>& store = channel.readAhead();
    if (store.size() < kReadAheadSize) store.resize(kReadAheadSize);
    int32_t got = channel.InternalRecv(nullptr, 0, store.data(), static_cast<uint32_t>(store.size()));
    value_ = got;
    if (got > 0) channel.readAheadCount() = static_cast<uint32_t>(got);
  }
  if (value_ == 0) return false;
  return Notify(message, kSlvRead);
}

HostRelay::~HostRelay() { CloseAll(); }

// Returns null outside the channel range or for an empty slot.
StubLanInterface* HostRelay::channel(uint8_t device) {
  if (device < kFirstHostChannel || device >= kFirstHostChannel + kHostChannels) return nullptr;
  return Slot(device).get();
}

// Drops every pending notification first, then every channel's connection.
void HostRelay::CloseAll() {
  holder_.Clear();
  for (auto& slot : channels_) slot.reset();
}

// The reply is cleared before any check. The returned status is also the one Finish writes into
// the reply.
uint16_t HostRelay::MasterCallComms(LongMessage& reply, const LongMessage& request) {
  if (reply.msg() == nullptr) return kResultRefused;
  reply.msg()->command = 0;
  reply.msg()->length = 0;
  LongMessageCmdPacketShell shell(reply);
  CmdPacketView packet = CmdPacketView::OfMessage(request);
  const uint8_t device = packet.device();
  if (!packet.complete() || device < kFirstHostChannel || device >= kFirstHostChannel + kHostChannels ||
      !shell.Prepare(packet)) {
    shell.Finish(kResultRefused);
    return kResultRefused;
  }
  // A new request on a channel cancels whatever was pending on it.
  holder_.RemoveHandler(kCommsNotifyType, device);
  HostChannelSlot& slot = Slot(device);
  const uint8_t* body = packet.body();
  const uint16_t b = packet.length();
  uint16_t status = kResultRefused;
  uint16_t bodyLength = 0;

  switch (packet.operation()) {
    case kSlvOpen: {
      std::vector<uint8_t> openBody(body, body + b);
      // Without notifications, the flags byte is zeroed, which clears kAddrNoWait, so the
      // constructor waits for the connection itself.
      if (!NotificationsAllowed() && openBody.size() > 1) openBody[1] = 0;
      slot.reset();  // the old connection goes before the new one is made
      slot = GetStubConnection(device, openBody.data(), static_cast<uint32_t>(openBody.size()));
      // The status and link-speed body is sent only when notifications are allowed; otherwise a
      // pending or connected open answers status 0 with no body.
      const uint8_t channelStatus = slot->GetStatus();
      if (channelStatus == kChannelConnecting || channelStatus == kChannelConnected) {
        if (NotificationsAllowed()) {
          uint8_t* out = shell.Reserve(2);
          if (out != nullptr) {
            out[0] = channelStatus;
            out[1] = highSpeed_ ? kLinkHighSpeed : 0;
            bodyLength = 2;
          }
          if (channelStatus == kChannelConnecting) {
            holder_.SetHandler(std::make_unique<CommsOpenNotifyHandler>(device, &slot));
          }
        }
        status = 0;
      } else {
        slot.reset();
        status = kResultFailure;
      }
      break;
    }
    case kSlvRead: {
      if (!slot) break;
      // Read body layout: bytes 0–1 (low byte first) give the wanted count, capped at kMaxBody.
      // Bit 0 of byte 6 asks for a notification when nothing arrived, which also makes
      // InternalRecv wait only 100 ms. Held bytes are served first and the rest moved to the
      // front; e.g. with 300 held and 100 wanted, 200 remain.
      const uint32_t wanted = std::min<uint32_t>(Word(body, b, 0), LongMessageCmdPacketShell::kMaxBody);
      uint8_t* out = shell.Reserve(wanted);
      if (out == nullptr) {
        status = kResultFailure;
        break;
      }
      int32_t got = 0;
      uint32_t& held = slot->readAheadCount();
      if (held > 0) {
        std::vector<uint8_t>& store = slot->readAhead();
        const uint32_t taken = std::min(wanted, held);
        std::memcpy(out, store.data(), taken);
        std::memmove(store.data(), store.data() + taken, held - taken);
        held -= taken;
        got = static_cast<int32_t>(taken);
      } else if (wanted > 0) {
        got = slot->InternalRecv(body, b, out, wanted);
      }
      // A receive error is marked with kNoBodyMarker instead of a length, while the status stays
      // 0.
      bodyLength = got < 0 ? LongMessageCmdPacketShell::kNoBodyMarker : static_cast<uint16_t>(got);
      if (got == 0 && (At(body, b, 6) & 0x01) && NotificationsAllowed()) {
        holder_.SetHandler(std::make_unique<CommsReadNotifyHandler>(device, &slot));
      }
      status = 0;
      break;
    }
    case kSlvWrite: {
      if (!slot) break;
      // The reply body is the sent count as a 2-byte big-endian value.
      int32_t sent = slot->Send(body, b);
      if (sent < 0) {
        status = kResultFailure;
        break;
      }
      uint8_t* out = shell.Reserve(2);
      if (out == nullptr) {
        status = kResultFailure;
        break;
      }
      common::WORD_MSB(static_cast<uint16_t>(sent), out);
      bodyLength = 2;
      status = 0;
      break;
    }
    // The slot's reset destroys the channel, whose destructor closes the connection.
    case kSlvClose:
      slot.reset();
      status = 0;
      break;
    // Unknown operations, and reads or writes on an empty slot, answer kResultRefused with no
    // body.
    default:
      break;
  }
  shell.SetBodyLength(bodyLength);
  shell.Finish(status);
  return status;
}
