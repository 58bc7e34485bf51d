// A console of its own for a program with screens: a tmux server on a
// private socket holding one session of a fixed size, read back as text
// (capture-pane) and typed at (send-keys).
#pragma once

#include <string>
#include <vector>

namespace pinpadsim {

class TmuxConsole {
 public:
  // socket: a name no other console of this user uses at the same time.
  explicit TmuxConsole(std::string socket) : socket_(std::move(socket)) {}
  ~TmuxConsole() { Stop(); }
  TmuxConsole(const TmuxConsole&) = delete;
  TmuxConsole& operator=(const TmuxConsole&) = delete;

  // Whether tmux can be run here.
  static bool Available();

  // Runs a shell command in folder on a console of columns by rows.
  bool Start(const std::string& folder, const std::string& command, int columns, int rows, std::string* error);
  // What the console shows, a line per row; styled: with the escape
  // sequences of its attributes.
  std::string Capture(bool styled = false);
  // Types keys (tmux key names: "Down", "Enter", "F1", "BSpace", "7").
  bool Keys(const std::vector<std::string>& keys);
  // Ends the session and whatever still runs in it.
  void Stop();

 private:
  std::vector<std::string> Command(std::vector<std::string> args) const;

  std::string socket_;
  bool started_ = false;
};

}  // namespace pinpadsim
