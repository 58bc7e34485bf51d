/*
 * Provides TCP connections over non-blocking IPv4 sockets. TSocketInterface creates a socket for
 * each outgoing Call. For Listen it keeps one listening socket per port in a map that it owns and
 * closes. Either way it hands out a TSocketConnection through the virtual CreateSocketConnection.
 * A connection starts as connecting or listening, and GetState moves it on by polling: it
 * completes the connect, or accepts a peer and switches to the accepted socket. Send and Receive
 * poll through CheckSocketState with their own waits, and every error moves the state to closed,
 * after which they fail. TLinEthernetInterface supplies non-blocking mode, the concrete connection
 * and the eth0 address.
 */
#include "molvex/link/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/report.h"
#include "common/result_codes.h"

namespace {

// These are report levels for ReportStringEx. kSendPasses bounds how many polls one Send may make.
constexpr int kTrafficLog = 2;
constexpr int kPollLog = 3;
constexpr int kSendPasses = 25;

// The tag text identifies which path closed the socket.
void CloseSocket(int socket, const char* what) {
  close(socket);
  ReportStringEx(kTrafficLog, "%s", what);
}

}  // namespace

TSocketConnection::TSocketConnection(int socket, bool outgoing)
    : socket_(socket), state_(outgoing ? kConnConnecting : kConnListening) {
  // The socket is remembered as the listening one so the destructor leaves it open. After an
  // accept, socket_ is the accepted socket, and that one is closed.
  if (!outgoing) listenSocket_ = socket;
}

TSocketConnection::~TSocketConnection() {
  // A listening socket belongs to the interface's map.
  if (socket_ >= 0 && socket_ != listenSocket_) CloseSocket(socket_, "closesocket 4");
}

void TSocketConnection::CheckSocketState(int direction) {
  // The flags are cleared on every call so a readiness from an earlier poll never carries over.
  errorFlag_ = 0;
  readyToSend_ = 0;
  readyToReceive_ = 0;
  pollfd fds{socket_, static_cast<short>(direction == 0 ? POLLIN : POLLOUT), 0};
  // The setters keep both waits at 100 ms or more; the default is 200 ms.
  int wait = static_cast<int>(direction == 0 ? recvWaitMs_ : sendWaitMs_);
  int polled;
  do {
    polled = poll(&fds, 1, wait);
  } while (polled < 0 && errno == EINTR);
  // A timeout (0) leaves all flags clear and is not an error.
  if (polled > 0) {
    errorFlag_ = (fds.revents & (POLLERR | POLLNVAL | POLLHUP)) ? 1 : 0;
    readyToSend_ = (fds.revents & POLLOUT) ? 1 : 0;
    readyToReceive_ = (fds.revents & POLLIN) ? 1 : 0;
  } else if (polled < 0) {
    errorFlag_ = 1;
  }
  if (!errorFlag_) return;
  // errno is saved before the report calls below can change it.
  int system_error = errno;
  ReportStringEx(kPollLog, "fds[0].events: %04X", static_cast<unsigned>(fds.events));
  ReportStringEx(kPollLog, "fds[1].revents: %04X", static_cast<unsigned>(fds.revents));
  const char* side = direction == 0 ? "In" : "Out";
  if (fds.revents & POLLNVAL) ReportStringEx(kPollLog, "%s: POLLNVAL", side);
  if (fds.revents & POLLERR) ReportStringEx(kPollLog, "%s: POLLERR", side);
  if (fds.revents & POLLHUP) ReportStringEx(kPollLog, "%s: POLLHUP", side);
  if (readyToSend_) ReportStringEx(kPollLog, "bReadyToSend");
  if (readyToReceive_) ReportStringEx(kPollLog, "bReadyToReceive");
  // Every error sets lastError_ and closes the connection. The message names the state the
  // connection was in.
  lastError_ = kResultBadData;
  const char* what = state_ == kConnConnecting  ? "connecting socket is in the error state"
                     : state_ == kConnListening ? "listening socket is in error state"
                                                : "socket is in the error state";
  ReportString("%s (%d)", what, system_error);
  state_ = kConnClosed;
}

int32_t TSocketConnection::GetState() {
  if (state_ == kConnConnecting) {
    // For a pending connect, writability means the attempt has finished and SO_ERROR tells whether
    // it succeeded. No readiness within the wait keeps the state connecting, so callers call
    // GetState again.
    CheckSocketState(1);
    if (errorFlag_) {
      state_ = kConnClosed;
    } else if (readyToSend_) {
      int pending = 0;
      socklen_t length = sizeof pending;
      // If getsockopt itself fails, its errno is treated as a connect failure.
      if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
      state_ = pending == 0 ? kConnConnected : kConnClosed;
    }
  } else if (state_ == kConnListening) {
    CheckSocketState(0);
    if (errorFlag_) {
      state_ = kConnClosed;
    } else if (readyToReceive_) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      // A failed accept leaves the state listening, so the next GetState tries again.
      int accepted = accept(socket_, reinterpret_cast<sockaddr*>(&peer), &length);
      if (accepted >= 0) {
        int flags = fcntl(accepted, F_GETFL, 0);
        fcntl(accepted, F_SETFL, flags | O_NONBLOCK);
        socket_ = accepted;  // the listening socket stays in the interface's map
        // The peer address is kept in network order, as accept gives it.
        peerAddress_ = peer.sin_addr.s_addr;
        state_ = kConnConnected;
      }
    }
  }
  return state_;
}

int32_t TSocketConnection::Send(const uint8_t* bytes, uint32_t count) {
  // SO_SNDBUF is grown for a message larger than any before it. sendBufferSize_ records that size
  // even when setsockopt fails, so the attempt is not repeated for the same size.
  if (count > sendBufferSize_) {
    ReportStringEx(kTrafficLog, "MaxSendBufferSize = %i", static_cast<int>(count));
    int current = 0;
    socklen_t length = sizeof current;
    getsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &current, &length);
    ReportStringEx(kTrafficLog, "so_sndbuf: %i", current);
    int wanted = static_cast<int>(count);
    if (setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted) == 0) {
      ReportStringEx(kTrafficLog, "setsockopt (MaxSendBufferSize = %i)", wanted);
    } else {
      ReportStringEx(kTrafficLog, "ERROR: setsockopt MaxSendBufferSize");
    }
    sendBufferSize_ = count;
  }
  uint32_t sent = 0;
  int32_t last = 0;
  bool error_seen = false;
  if (count != 0 && bytes != nullptr && state_ != kConnClosed) {
    // Each pass waits up to sendWaitMs_, and passes without readiness still count. With the 200 ms
    // default, a stalled peer fails after about 25 × 200 = 5 s. Partial sends continue from the
    // offset already reached.
    for (int pass = 0; pass < kSendPasses && sent < count; ++pass) {
      CheckSocketState(1);
      if (errorFlag_) {
        error_seen = true;
        break;
      }
      if (!readyToSend_) continue;
      ssize_t result = send(socket_, bytes + sent, count - sent, MSG_NOSIGNAL);
      last = static_cast<int32_t>(result);
      ReportStringEx(kTrafficLog, "send S=%u, l=%i, r=%i", static_cast<unsigned>(socket_),
                     static_cast<int>(count - sent), static_cast<int>(result));
      if (result < 0) {
        // Transient errors are retried on the next pass.
        if (errno == EAGAIN || errno == EINTR) continue;
        error_seen = true;
        break;
      }
      sent += static_cast<uint32_t>(result);
    }
  }
  // Only a complete send of a non-zero count succeeds. A zero count, null bytes or a closed
  // connection fall through to failure and close the connection.
  if (sent == count && count != 0 && !error_seen) return static_cast<int32_t>(count);
  ReportStringEx(kTrafficLog, "send S=%u, l=%i, r=%i, res=%d, has err=%d", static_cast<unsigned>(socket_),
                 static_cast<int>(count), static_cast<int>(sent), static_cast<int>(last), error_seen ? 1 : 0);
  ReportString("%s", sent != count || count == 0 ? "send buffer is overflowed" : "send");
  lastError_ = kResultBadData;
  state_ = kConnClosed;
  return kTransferFailed;
}

int32_t TSocketConnection::Receive(uint8_t* buffer, uint32_t size) {
  // A connection that has failed or whose peer has gone stays closed: the
  // peer's end is reported once.
  if (state_ == kConnClosed) return kTransferFailed;
  CheckSocketState(0);
  if (errorFlag_) return kTransferFailed;
  // No data within the wait returns 0 and keeps the connection open.
  if (!readyToReceive_) return 0;
  ssize_t got = recv(socket_, buffer, size, 0);
  ReportStringEx(kTrafficLog, "recv S=%u,  ml=%i ,r=%i", static_cast<unsigned>(socket_), static_cast<int>(size),
                 static_cast<int>(got));
  // recv returning 0 for a non-empty buffer means the peer shut down. That is reported once; later
  // calls fail at the closed-state check.
  if (got == 0 && size != 0) {
    ReportStringEx(kTrafficLog, "recv1");
    lastError_ = kResultBadData;
    state_ = kConnClosed;
    return kTransferPeerGone;
  }
  if (got < 0) {
    // Transient errors return 0 and leave the state unchanged.
    if (errno == EAGAIN || errno == EINTR) return 0;
    ReportStringEx(kTrafficLog, "recv2");
    lastError_ = kResultBadData;
    state_ = kConnClosed;
    return kTransferSocketError;
  }
  return static_cast<int32_t>(got);
}

int TLinEthernetConnection::GetSystemError() const { return errno; }

TSocketInterface::~TSocketInterface() { Close(); }

void TSocketInterface::Close() {
  // Connections made from these sockets never close them, so this is the only place they are
  // closed.
  for (auto& [port, socket] : listening_) close(socket);
  listening_.clear();
}

int TSocketInterface::CreateSocket() {
  int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s < 0) {
    ReportString("socket (%d)", errno);
    return -1;
  }
  // Non-blocking mode makes connect return EINPROGRESS for GetState to finish. SO_REUSEADDR lets a
  // port be bound again soon after closing.
  SetNonblockingMode(s);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return s;
}

uint16_t TSocketInterface::Call(const T_Addr_Params& address, std::unique_ptr<IConnection>* connection) {
  int s = CreateSocket();
  if (s < 0) return kResultBadData;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // The four address bytes are first octet first, which is already network order. The port is host
  // order and is converted.
  std::memcpy(&target.sin_addr.s_addr, address.address, 4);
  target.sin_port = htons(address.port);
  // EINPROGRESS and EALREADY are the normal results for a non-blocking connect, and the connection
  // starts in the connecting state.
  if (connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EALREADY &&
      errno != EINPROGRESS) {
    ReportString("connect (%d)", errno);
    CloseSocket(s, "closesocket 3");
    return kResultBadData;
  }
  // The name is built from the socket number. TLinEthernetInterface ignores it, and Listen passes
  // whatever name the last Call left.
  std::snprintf(name_, sizeof name_, "sock%010lu.txt", static_cast<unsigned long>(s));
  *connection = CreateSocketConnection(s, true, name_, nullptr);
  return 0;
}

uint16_t TSocketInterface::Listen(uint16_t port, std::unique_ptr<IConnection>* connection) {
  // Listen on a known port reuses its socket: every call returns a new listening connection on
  // that socket, and GetState accepts the next peer.
  auto found = listening_.find(port);
  int s;
  if (found != listening_.end()) {
    s = found->second;
  } else {
    s = CreateSocket();
    if (s < 0) return kResultBadData;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ReportString("bind (%d)", errno);
      CloseSocket(s, "closesocket 1");
      return kResultBadData;
    }
    // The backlog allows one pending connection.
    if (listen(s, 1) != 0) {
      ReportString("listen (%d)", errno);
      CloseSocket(s, "closesocket 2");
      return kResultBadData;
    }
    listening_[port] = s;
  }
  *connection = CreateSocketConnection(s, false, name_, nullptr);
  return 0;
}

uint16_t TLinEthernetInterface::GetSelfParams(T_Self_Params* params) {
  if (params == nullptr) return kResultBadData;
  *params = T_Self_Params{};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return kResultBadData;
  uint16_t result = kResultBadData;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Only an IPv4 entry named "eth0" is used, and the first one wins. If it has no netmask, the
    // search ends and the call fails.
    if (entry->ifa_name == nullptr || std::strcmp(entry->ifa_name, "eth0") != 0) continue;
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (entry->ifa_netmask == nullptr) break;
    // The address and mask are stored in network order, as the interface list gives them.
    params->address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
    params->mask = reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
    result = 0;
    break;
  }
  freeifaddrs(list);
  return result;
}

void TLinEthernetInterface::SetNonblockingMode(int socket) {
  int flags = fcntl(socket, F_GETFL, 0);
  fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

// The name and file system arguments are unused.
std::unique_ptr<IConnection> TLinEthernetInterface::CreateSocketConnection(int socket, bool outgoing, const char*,
                                                                           void*) {
  return std::make_unique<TLinEthernetConnection>(socket, outgoing);
}

int TLinEthernetInterface::GetSystemError() { return errno; }
