// The browser page of "pinpad-sim --web": one page (its script and styles
// built into the program), the session's state, the live line pushed as
// server-sent events, and the person's actions. Every request carries the
// token printed at start (another local user cannot drive the PIN pad), and
// without a link every address answers with a page that says why.
#pragma once

#include <memory>
#include <string>

namespace pinpadsim {

class WebSession;

// A fresh random token (32 hexadecimal digits from /dev/urandom); "" when
// there is no randomness to be had.
std::string NewWebToken();

// "[ADDRESS:]PORT" into its parts (127.0.0.1 unless an address is given);
// false when it is not of that form.
bool ParseWebAddress(const std::string& text, std::string* host, int* port);

class WebServer {
 public:
  // session: the PIN pad the page drives; nullptr when the link is not up,
  // and then linkError says why on every page.
  WebServer(WebSession* session, std::string token, std::string linkError = "");
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds host:port (port 0: any free port); false when it cannot.
  bool Bind(const std::string& host, int port);
  int port() const { return port_; }
  // Serves until Stop (from another thread or a signal's watcher).
  void Serve();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace pinpadsim
