/*
 * Runs the simulator program as a child process and waits until its link is usable. Start builds
 * the command line from SimLaunch, sends the child's output to a file, and polls every 10 ms for
 * readiness: in pty mode the ttyS99 link existing, in TCP mode "ready" appearing in the output.
 * Finish waits for the child to exit and returns its exit code, and Stop ends it with SIGTERM.
 * pid_ is -1 whenever no child is tracked.
 */
#include "tools/pinpad-sim/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace pinpadsim {

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool SimProcess::Start(const SimLaunch& launch, std::string* error, int readyMs) {
  // Only one child is tracked; any earlier one is ended first.
  Stop();
  if (launch.tcpPort >= 0 && launch.output.empty()) {
    *error = "a terminal says on its output when it listens: give it one";
    return false;
  }
  std::vector<std::string> args = {launch.program, "--scenario", launch.scenario};
  if (launch.tcpPort >= 0) {
    args.insert(args.end(), {"--tcp", std::to_string(launch.tcpPort)});
  } else {
    args.insert(args.end(), {"--pty", launch.ptyFolder});
    // A link left by an earlier run would pass the readiness test at once, so it is removed before
    // the start.
    unlink((launch.ptyFolder + "/ttyS99").c_str());
  }
  if (!launch.transcript.empty()) args.insert(args.end(), {"--transcript", launch.transcript});
  if (!launch.files.empty()) args.insert(args.end(), {"--files", launch.files});
  for (const std::string& v : launch.variables) args.insert(args.end(), {"--set", v});
  const std::string output = launch.output.empty() ? "/dev/null" : launch.output;
  std::vector<char*> argv;
  // argv points into args. The forked child has its own copy, which execv reads.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    *error = "cannot start " + launch.program;
    return false;
  }
  if (pid_ == 0) {
    // 126 tells a failed chdir apart from 127, a failed execv.
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
    // The output file is truncated at each start, so a ready line from an earlier run is not
    // found.
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // A PIN pad is there once its link is; a terminal once it says it listens.
  auto ready = [&] {
    if (launch.tcpPort < 0) return access((launch.ptyFolder + "/ttyS99").c_str(), F_OK) == 0;
    return !launch.output.empty() && ReadText(launch.output).find("ready") != std::string::npos;
  };
  // The readiness test runs at least once, even with readyMs 0.
  for (int waited = 0; waited <= readyMs; waited += 10) {
    if (ready()) return true;
    int status = 0;
    // The child is reaped if it already exited, and the output it left is returned as the reason.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = launch.program + " ended before its link was up: " + ReadText(output);
      return false;
    }
    usleep(10000);
  }
  Stop();
  *error = launch.program + " did not get its link up: " + ReadText(output);
  return false;
}

int SimProcess::Finish(int timeoutMs) {
  if (pid_ <= 0) return -1;
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // The result is -1 when the child was killed by a signal, hit the timeout (it is then
      // stopped) or was never started.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  Stop();
  return -1;
}

void SimProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace pinpadsim
