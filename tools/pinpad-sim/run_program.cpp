/*
 * Runs a child process with stdin on /dev/null and stdout and stderr piped back, and collects both
 * streams until each one closes or the deadline passes; then it reaps the child. The child leads
 * its own process group, so on time-out the whole group and the child itself get SIGKILL. A result
 * still at its defaults (exit code -1, no output) means the pipes or the fork could not be made.
 */
#include "tools/pinpad-sim/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace pinpadsim {

namespace {

// Monotonic milliseconds, so the deadline does not move when the wall clock is set.
long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, int timeoutMs) {
  ProgramResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // A process group of its own lets kill(-pid) below reach the child's own children as well.
    setpgid(0, 0);
    // Exit code 126 marks a folder that cannot be entered and 127 a program that could not be
    // started; _exit skips the atexit handlers and stdio buffers copied from the parent.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (argv[0].find('/') == std::string::npos) execvp(args[0], args.data());
    else execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  const long long deadline = NowMs() + timeoutMs;
  bool open[2] = {true, true};
  char buf[4096];
  while (open[0] || open[1]) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      result.timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    // A negative descriptor makes poll skip that entry, so a stream already at its end is no
    // longer watched.
    pollfd fds[2] = {{open[0] ? out[0] : -1, POLLIN, 0}, {open[1] ? err[0] : -1, POLLIN, 0}};
    // Each wait lasts at most 200 ms, so the deadline is checked often; an interrupted poll just
    // goes round again.
    if (poll(fds, 2, static_cast<int>(left > 200 ? 200 : left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      // A read of 0 (end of file) or an error closes that stream for the loop.
      if (got <= 0) open[i] = false;
      else (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  for (;;) {
    // After a time-out the kill has already gone out, so this waits blocking; otherwise it looks
    // every 2 ms until the deadline, so a child that closed its pipes but keeps running is still
    // killed.
    const pid_t w = waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (w == 0) {
      if (NowMs() > deadline) {
        result.timedOut = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
      } else {
        usleep(2000);
      }
    }
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

}  // namespace pinpadsim
