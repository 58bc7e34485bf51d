/*
 * Keeps up to eight network connections, outgoing or listening, behind handles 1 to 8 for the C
 * entry points. InitializeConnection brings the Ethernet interface up, then listens or calls and
 * waits for the result. With kAddrNoWait it returns at once with a placeholder
 * NetworkInterfaceAdapter. U1ConnectionAdapter::GetState later swaps the placeholder for a real
 * connection, or for a StubConnection, once the network reports connected. The table also
 * remembers the last device and interface: a change of device type closes the old interface, and
 * freeing a real connection that has ended closes its interface.
 */
#include "molvex/link/numbered_connections.h"

#include <cstring>

#include "molvex/link/device_access.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "pc/report.h"
#include "common/result_codes.h"
#include "molvex/platform/run_state.h"

namespace {

constexpr uint32_t kNetworkUpWaitMs = 60000;
constexpr uint32_t kDefaultConnectWaitMs = 20300;
constexpr int kEscape = 27;
constexpr int kNoDevice = 0;

struct NumberedTable {
  static constexpr RunPart kSlot = RunPart::kLinkConnections;
  CommonMapper<U1ConnectionAdapter, 8l> mapper;
  // The device of the previous InitializeConnection; a different device closes the recorded
  // interface first.
  int lastDevice = kNoDevice;
  INetworkInterface* network = nullptr;
};

NumberedTable& Table() { return RunPartOf<NumberedTable>(); }

// Maps connection types 4, 5 and 7 to devices. Any other type gives kNoDevice, which
// InitializeConnection then rejects.
int DeviceOfType(uint8_t type) {
  switch (type) {
    case 4: return DEVICE_GPRS;
    case 5: return DEVICE_ETHERNET;
    case 7: return DEVICE_WIFI;
    default: return kNoDevice;
  }
}

// Listen or connect as the flags ask; nullptr when no connection object results.
std::unique_ptr<IConnection> StartConnection(INetworkInterface* network, const uint8_t* address, uint16_t port,
                                             uint8_t flags) {
  std::unique_ptr<IConnection> connection;
  if (flags & kAddrListen) {
    if (network->Listen(port, &connection) != 0) return nullptr;
  } else {
    ReportString("Connecting to port %d", port);
    T_Addr_Params target;
    std::memcpy(target.address, address, 4);
    target.port = port;
    if (network->Call(target, &connection) != 0) return nullptr;
  }
  return connection;
}

// A connection counts as real unless it is the placeholder waiting for the network or the stub
// left by a failed late start.
bool IsReal(IConnection* connection) {
  return connection != nullptr && dynamic_cast<NetworkInterfaceAdapter*>(connection) == nullptr &&
         dynamic_cast<StubConnection*>(connection) == nullptr;
}

// Idle work and the keyboard for one pass of a wait; true when Esc was pressed.
bool IdlePass() {
  drvIdleWait(nullptr, 0, 0);
  // Each pass runs drvIdleWait once and reads a key, so Esc cuts the wait loops short.
  return LinkReadKey() == kEscape;
}

U1ConnectionAdapter* Entry(uint32_t handle) {
  // Handles 1 to 8 map to slots 0 to 7; 0 and anything above 8 find nothing.
  if (handle < 1 || handle > 8) return nullptr;
  return Table().mapper.entries[handle - 1].get();
}

}  // namespace

int32_t NetworkInterfaceAdapter::GetState() {
  if (network_ == nullptr) return kConnClosed;
  int32_t state = network_->GetCurrentState();
  // Raw states: negative means closed, 0 to 2 means the network is still coming up, 3 means
  // connected, and anything above 3 means closed.
  if (state < 0) return kConnClosed;
  if (state < 3) return kConnNetworkDown;
  if (state == 3) return kConnConnected;
  return kConnClosed;
}

U1ConnectionAdapter::U1ConnectionAdapter(std::unique_ptr<IConnection> connection, const T_Addr_Params& address,
                                         INetworkInterface* network)
    : connection_(std::move(connection)),
      port_(address.port),
      flags_(address.flags),
      connectWaitMs_(address.connectWaitMs),
      network_(network) {
  std::memcpy(address_, address.address, 4);
}

bool U1ConnectionAdapter::IsPending() const {
  return dynamic_cast<NetworkInterfaceAdapter*>(connection_.get()) != nullptr;
}

int32_t U1ConnectionAdapter::GetState() {
  if (!connection_) return kConnClosed;
  // A placeholder is replaced once its network is up, and the deferred listen or call starts then.
  // A failed start leaves a StubConnection, which is never promoted again, so later calls still
  // have an object to ask.
  if (IsPending() && connection_->GetState() == kConnConnected) {
    std::unique_ptr<IConnection> made;
    if (network_ != nullptr) made = StartConnection(network_, address_, port_, flags_);
    connection_ = made ? std::move(made) : std::make_unique<StubConnection>();
  }
  return connection_->GetState();
}

std::unique_ptr<U1ConnectionAdapter> InitializeConnection(const T_Addr_Params* address,
                                                          const T_Self_Params* selfParams) {
  if (address == nullptr) return nullptr;
  NumberedTable& table = Table();
  int device = DeviceOfType(address->type);
  // Switching device type closes the previous interface. The recorded interface is then forgotten
  // until this call finds a new one.
  if (device != table.lastDevice && table.network != nullptr) table.network->Close();
  table.lastDevice = device;
  table.network = nullptr;

  // WiFi and GPRS interfaces do not exist on this platform.
  if (device != DEVICE_ETHERNET) return nullptr;
  auto* network = dynamic_cast<INetworkInterface*>(LinkDeviceLayer()->GetDevice(DEVICE_ETHERNET, 0));
  if (network == nullptr) return nullptr;
  table.network = network;

  if (selfParams != nullptr) {
    uint16_t answer = network->SetSelfParams(selfParams);
    // An interface that does not support self parameters is still accepted.
    if (answer != 0 && answer != kResultNotSupported) return nullptr;
  }
  // An interface that is not already connected is closed before Open, so that it starts again from
  // closed.
  if (network->GetCurrentState() != kConnConnected) network->Close();
  if (network->Open() != 0) {
    network->Close();
    return nullptr;
  }
  // kAddrNoWait skips both waits. Polling tdrv_GetCallStatus later promotes the placeholder.
  if (address->flags & kAddrNoWait) {
    return std::make_unique<U1ConnectionAdapter>(std::make_unique<NetworkInterfaceAdapter>(network), *address,
                                                 network);
  }

  // The interface gets up to 60 s to come up. Closing, timeout or Esc closes it and fails the
  // call.
  drv_deadline_t up_deadline = drvSetTimer(kNetworkUpWaitMs);
  for (;;) {
    int32_t state = network->GetCurrentState();
    if (state == kConnConnected) break;
    if (state == kConnClosed || drvCheckTimer(up_deadline) || IdlePass()) {
      network->Close();
      return nullptr;
    }
  }
  std::unique_ptr<IConnection> connection = StartConnection(network, address->address, address->port, address->flags);
  if (!connection) {
    network->Close();
    return nullptr;
  }

  auto adapter = std::make_unique<U1ConnectionAdapter>(std::move(connection), *address, network);
  bool listening = (address->flags & kAddrListen) != 0;
  // A connectWaitMs of 0 selects 20,300 ms.
  drv_deadline_t deadline = drvSetTimer(address->connectWaitMs != 0 ? address->connectWaitMs : kDefaultConnectWaitMs);
  int32_t state = 0;
  bool escaped = false;
  for (;;) {
    state = adapter->GetState();
    if (state == kConnListening || state == kConnConnected || state == kConnClosed) break;
    if (drvCheckTimer(deadline)) break;
    if (IdlePass()) {
      escaped = true;
      break;
    }
  }
  // A listener is returned whatever state the wait ended in, even after a timeout or Esc. A call
  // is returned only when it is connected and Esc was not pressed.
  if (listening) return adapter;
  if (state == kConnConnected && !escaped) return adapter;
  // The interface is closed only when the connection itself ended (state 0 or closed); after a
  // timeout or Esc it stays open.
  bool failed = state == 0 || state == kConnClosed;
  bool real = IsReal(adapter->connection());
  adapter.reset();
  if (failed && real) network->Close();
  return nullptr;
}

namespace {

void FreeEntry(std::unique_ptr<U1ConnectionAdapter>& entry) {
  if (!entry) return;
  IConnection* connection = entry->connection();
  // Only a real connection that has ended takes its network interface down with it. A live
  // connection or a placeholder is just dropped with its entry.
  if (connection != nullptr && IsReal(connection)) {
    int32_t state = connection->GetState();
    if (state == 0 || state == kConnClosed) {
      entry->ownedConnection().reset();
      if (entry->network() != nullptr) entry->network()->Close();
    }
  }
  entry.reset();
}

}  // namespace

extern "C" {

uint32_t tdrv_Call(const T_Addr_Params* address, const T_Self_Params* selfParams) {
  std::unique_ptr<U1ConnectionAdapter> made = InitializeConnection(address, selfParams);
  if (!made) return 0;
  auto& entries = Table().mapper.entries;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!entries[i]) {
      entries[i] = std::move(made);
      return i + 1;
    }
  }
  // The table is full: the connection just opened is closed again here, as
  // nobody else could ever reach it.
  FreeEntry(made);
  return 0;
}

int32_t tdrv_Send(uint32_t handle, const uint8_t* bytes, uint32_t count) {
  U1ConnectionAdapter* entry = Entry(handle);
  // An unknown handle sends nothing and returns 0.
  if (entry == nullptr || entry->connection() == nullptr) return 0;
  return entry->connection()->Send(bytes, count);
}

int32_t tdrv_RecvTmo(uint32_t handle, uint8_t* buffer, uint32_t size, uint32_t ms) {
  U1ConnectionAdapter* entry = Entry(handle);
  if (entry == nullptr || entry->connection() == nullptr) return -1;
  // The timeout is set before every receive, because each call may pass a different one.
  entry->connection()->SetRecvTimeout(ms);
  return entry->connection()->Receive(buffer, size);
}

uint32_t tdrv_GetCallStatus(uint32_t handle) {
  U1ConnectionAdapter* entry = Entry(handle);
  if (entry == nullptr) return 0;
  // GetState may also start a deferred connection. The statuses are 2 for waiting, 3 for
  // connected, 8 for network down, and 0 for closed or unknown.
  switch (entry->GetState()) {
    case kConnConnecting:
    case kConnListening: return 2;
    case kConnConnected: return 3;
    case kConnNetworkDown: return 8;
    default: return 0;
  }
}

uint32_t tdrv_Hangup(uint32_t handle) {
  // An unknown handle is returned unchanged; a freed one gives 0.
  if (Entry(handle) == nullptr) return handle;
  FreeEntry(Table().mapper.entries[handle - 1]);
  return 0;
}

}  // extern "C"

void tdrv_HangupAll() {
  for (auto& entry : Table().mapper.entries) FreeEntry(entry);
  // With the interface and device forgotten, the next InitializeConnection closes no earlier
  // interface.
  Table().network = nullptr;
  Table().lastDevice = kNoDevice;
}
