/*
 * A test bank host on the loopback interface: the constructor binds and listens, then starts a
 * thread running Serve. Serve takes one connection at a time, records every byte received, and
 * sends the configured reply once per connection after its first read. reply_, delayMs_ and
 * received_ are shared with the test thread under mutex_, and stop_ ends the loop within about 50
 * ms.
 */
#include "tools/pinpad-sim/bank_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "common/loopback.h"

namespace pinpadsim {

int FreeLoopbackPort() { return common::FreeLoopbackPort(); }

BankHost::BankHost() {
  fd_ = common::BindLoopbackSocket(&port_);
  // A failed listen closes the socket, so ok() reports false and no thread starts.
  if (fd_ >= 0 && listen(fd_, 4) != 0) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
}

BankHost::~BankHost() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

void BankHost::SetReply(const std::string& reply, int delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = reply;
  delayMs_ = delayMs;
}

std::string BankHost::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void BankHost::Serve() {
  while (!stop_) {
    pollfd l{fd_, POLLIN, 0};
    if (poll(&l, 1, 50) <= 0) continue;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    bool replied = false;
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 50) <= 0) continue;
      char buf[512];
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      std::string reply;
      int delay = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<size_t>(n));
        reply = reply_;
        delay = delayMs_;
      }
      if (!replied) {
        // The delay is slept outside the lock, so SetReply and received stay usable meanwhile; the
        // destructor waits out a delay in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        (void)!write(c, reply.data(), reply.size());
        replied = true;
      }
    }
    close(c);
  }
}

}  // namespace pinpadsim
