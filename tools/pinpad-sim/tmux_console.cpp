/*
 * Drives a detached tmux session on a private server socket by running the tmux program for each
 * action: Start creates the session, Capture reads the pane's text, Keys sends keys, and Stop
 * kills the server. Every command goes through Command, which adds the socket name and an empty
 * configuration, and each run is capped at 30 seconds.
 */
#include "tools/pinpad-sim/tmux_console.h"

#include "tools/pinpad-sim/run_program.h"

namespace pinpadsim {

namespace {

const int kTmuxTimeoutMs = 30000;

}  // namespace

bool TmuxConsole::Available() { return RunProgram({"tmux", "-V"}, "", kTmuxTimeoutMs).exitCode == 0; }

std::vector<std::string> TmuxConsole::Command(std::vector<std::string> args) const {
  // No configuration of the user's: the console looks the same everywhere.
  args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
  return args;
}

bool TmuxConsole::Start(const std::string& folder, const std::string& command, int columns, int rows,
                        std::string* error) {
  const ProgramResult r = RunProgram(
      Command({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "-c", folder, command}),
      "", kTmuxTimeoutMs);
  // Set even when new-session fails, so Stop still sends kill-server after a failed start.
  started_ = true;
  if (r.exitCode == 0) return true;
  *error = "tmux cannot start a session: " + r.err;
  return false;
}

std::string TmuxConsole::Capture(bool styled) {
  std::vector<std::string> args = {"capture-pane", "-p"};
  if (styled) args.push_back("-e");
  return RunProgram(Command(args), "", kTmuxTimeoutMs).out;
}

bool TmuxConsole::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys"};
  args.insert(args.end(), keys.begin(), keys.end());
  return RunProgram(Command(args), "", kTmuxTimeoutMs).exitCode == 0;
}

void TmuxConsole::Stop() {
  if (!started_) return;
  started_ = false;
  RunProgram(Command({"kill-server"}), "", kTmuxTimeoutMs);
}

}  // namespace pinpadsim
