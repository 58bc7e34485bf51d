// The bank host of a case: listens on 127.0.0.1 (a port of the system's
// choice) and answers the first bytes of each connection with its reply.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace pinpadsim {

class BankHost {
 public:
  BankHost();
  ~BankHost();
  BankHost(const BankHost&) = delete;
  BankHost& operator=(const BankHost&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // The reply goes out delayMs after the first bytes of a connection.
  void SetReply(const std::string& reply, int delayMs);
  // Everything the host received so far.
  std::string received();

 private:
  void Serve();

  int fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string reply_;
  int delayMs_ = 0;
  std::string received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port of 127.0.0.1 that was free a moment ago; -1 when none.
int FreeLoopbackPort();

}  // namespace pinpadsim
