/*
 * Provides three SimChannel ends for the PIN pad. PtyChannel opens a pseudo-terminal master and
 * publishes its slave as folder/ttyS99, and can hold the slave open so the line survives the PC
 * reopening it. FdChannel works on a descriptor it does not own. TcpChannel listens on loopback
 * and serves one accepted peer at a time, taking the next one when the peer leaves. Read returns 0
 * for "nothing yet" on a timeout or a passing condition, and every Write loops until all bytes are
 * out or a hard error stops it.
 */
#include "tools/pinpad-sim/sim_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pinpadsim {

PtyChannel::PtyChannel(std::string folder, bool holdLine) : folder_(std::move(folder)), holdLine_(holdLine) {
  // On failure master_ stays -1, which ok() reports. Read then just sleeps out its timeouts.
  Open();
}

PtyChannel::~PtyChannel() { Unplug(); }

bool PtyChannel::Open() {
  // The master must be granted and unlocked before the slave named by ptsname can be opened.
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return false;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    master_ = -1;
    return false;
  }
  slave_ = ptsname(master_);
  // Non-blocking, so a read after poll or a write to a full buffer returns EAGAIN instead of
  // hanging.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Holding the slave open ourselves keeps the pty from hanging up while
  // the PC closes and reopens its port (for a speed change).
  if (holdLine_) keep_slave_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (keep_slave_ >= 0) {
    termios t{};
    tcgetattr(keep_slave_, &t);
    // Raw mode stops the terminal layer from echoing or editing the framed bytes.
    cfmakeraw(&t);
    tcsetattr(keep_slave_, TCSANOW, &t);
  }
  std::string link = linkPath();
  // A stale link from an earlier run is removed, because symlink fails on an existing path.
  unlink(link.c_str());
  if (symlink(slave_.c_str(), link.c_str()) != 0) return false;
  return true;
}

int PtyChannel::Read(uint8_t* buffer, size_t size, int timeout_ms) {
  if (master_ < 0) {
    // With no pty the timeout is still slept out, so callers polling in a loop do not spin.
    if (timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return 0;
  }
  pollfd p{master_, POLLIN, 0};
  int polled = poll(&p, 1, timeout_ms);
  if (polled <= 0) return 0;
  ssize_t got = read(master_, buffer, size);
  if (got < 0 && errno == EIO) {
    // Nobody holds the line open: the master stays "readable" until the PC
    // opens its port, so wait out the slice here instead of spinning.
    if (timeout_ms > 0) usleep(static_cast<useconds_t>(std::min(timeout_ms, 10)) * 1000);
    return 0;
  }
  // EAGAIN and EINTR count as "no data"; any other error reports the line as gone.
  if (got < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  return static_cast<int>(got);
}

bool PtyChannel::PeerPresent() {
  if (master_ < 0) return false;
  if (keep_slave_ >= 0) return true;  // our own hold hides the PC's
  pollfd p{master_, POLLIN, 0};
  poll(&p, 1, 0);
  // With no slave descriptor open anywhere, the master reports POLLHUP.
  return (p.revents & POLLHUP) == 0;
}

bool PtyChannel::Write(const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (master_ >= 0 && done < count) {
    ssize_t n = write(master_, bytes + done, count - done);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) return false;
      pollfd p{master_, POLLOUT, 0};
      // When the buffer is full, wait up to 100 ms for room, then retry the rest.
      poll(&p, 1, 100);
      continue;
    }
    done += static_cast<size_t>(n);
  }
  return done == count;
}

int PtyChannel::LineSpeedIndex() const {
  if (master_ < 0) return -1;
  termios t{};
  if (tcgetattr(master_, &t) != 0) return -1;
  // The PC sets its speed on the slave end; the pair shares it, so it is read here from the
  // master. Example: 19200 baud gives 6, and a speed not listed counts as 4 like 9600.
  switch (cfgetospeed(&t)) {
    case B1200: return 1;
    case B2400: return 2;
    case B9600: return 4;
    case B19200: return 6;
    case B38400: return 7;
    case B57600: return 8;
    case B115200: return 9;
    default: return 4;
  }
}

void PtyChannel::Unplug() {
  // Removing the link first makes the port vanish from the PC's view. The descriptors are reset to
  // -1 so a later Unplug or the destructor does not close them twice.
  unlink(linkPath().c_str());
  if (keep_slave_ >= 0) close(keep_slave_);
  if (master_ >= 0) close(master_);
  keep_slave_ = -1;
  master_ = -1;
}

bool PtyChannel::Replug() {
  Unplug();
  // Open makes a new pty, whose slave name may differ, and points the link at it again.
  return Open();
}

int FdChannel::Read(uint8_t* buffer, size_t size, int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  ssize_t got = read(fd_, buffer, size);
  if (got < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  // End of file means the other side closed, so it is reported as -1, unlike a timeout.
  return got == 0 ? -1 : static_cast<int>(got);
}

bool FdChannel::Write(const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd_, bytes + done, count - done);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) return false;
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

TcpChannel::TcpChannel(uint16_t port) {
  listen_ = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Loopback only. With port 0 the system chooses one, and getsockname reads it back into port_.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0) {
    close(listen_);
    listen_ = -1;
    return;
  }
  socklen_t length = sizeof a;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
}

TcpChannel::~TcpChannel() {
  Unplug();
  if (listen_ >= 0) close(listen_);
}

int TcpChannel::Read(uint8_t* buffer, size_t size, int timeout_ms) {
  if (peer_ < 0) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return 0;
    // A connection is only accepted here. Its data is read on a later call, so this call still
    // returns 0.
    peer_ = accept(listen_, nullptr, nullptr);
    return 0;
  }
  pollfd p{peer_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  ssize_t got = recv(peer_, buffer, size, 0);
  if (got <= 0) {
    // A closed or failed peer returns 0, not -1, so the caller keeps reading and the next Read
    // accepts a new connection.
    Unplug();  // the PC went away: wait for the next connection
    return 0;
  }
  return static_cast<int>(got);
}

bool TcpChannel::Write(const uint8_t* bytes, size_t count) {
  if (peer_ < 0) return false;
  size_t done = 0;
  while (done < count) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    ssize_t n = send(peer_, bytes + done, count - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void TcpChannel::Unplug() {
  if (peer_ >= 0) close(peer_);
  peer_ = -1;
}

}  // namespace pinpadsim
