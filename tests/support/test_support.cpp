/*
 * Test helpers for scratch folders, whole-file reading and writing, running a child program with
 * captured output under a time limit, and a loopback TCP listener. RunProcess forks and joins
 * three pipes to the child's standard streams. It writes all the input, drains both output pipes
 * with poll until they close or the deadline passes, then reaps the child. TempDir and RemoveTree
 * work as a pair: the folder made in the constructor is deleted, contents first, in the
 * destructor.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/loopback.h"

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the trailing six X characters in
  // place, so it needs a writable, NUL-terminated copy of the pattern.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/suite-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// RemoveTree reports no errors, so the destructor never throws.
TempDir::~TempDir() { RemoveTree(path_); }

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Make sure folders we made read-only in a test can still be emptied.
  chmod(path, 0700);
  // remove() deletes files and empty folders alike; a nonzero return makes nftw stop the walk.
  return remove(path);
}

void RemoveTree(const std::string& path) {
  // FTW_DEPTH reports a folder after everything in it, so the folder is already empty when it
  // comes to be removed. FTW_PHYS removes symbolic links themselves rather than following them,
  // and 16 caps the descriptors nftw keeps open.
  chmod(path.c_str(), 0700);
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string, not an error.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content, unsigned mode) {
  {
    // The inner scope closes the stream, flushing the content, before chmod sets the mode; chmod
    // is not narrowed by the umask.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  chmod(path.c_str(), mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // lstat counts a symbolic link as present even when its target is missing.
  return lstat(path.c_str(), &st) == 0;
}

std::string MonthlyLogName(const std::string& prefix) {
  time_t now = time(nullptr);
  tm parts {};
  localtime_r(&now, &parts);
  char name[64];
  // tm_year counts from 1900, so %100 leaves the last two digits of the year; tm_mon starts at 0,
  // hence the +1.
  std::snprintf(name, sizeof name, "%s%02d%02d.log", prefix.c_str(), parts.tm_year % 100, parts.tm_mon + 1);
  return name;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = ReadFile(path);
  size_t start = 0;
  // A trailing newline adds no empty last line, while blank lines inside are kept: "a\n\nb\n"
  // gives "a", "", "b". An empty file gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string BuiltProgram(const std::string& name) { return std::string(SUITE_BIN_DIR) + "/" + name; }

std::string CopyProgram(const std::string& name, const std::string& dir, const std::string& as) {
  std::string target = dir + "/" + (as.empty() ? name : as);
  // The copy is byte for byte and gets mode 0755 whatever the source's mode was.
  WriteFile(target, ReadFile(BuiltProgram(name)), 0755);
  return target;
}

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body, 0755);
}

static long long NowMs() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // CLOCK_MONOTONIC keeps deadlines unaffected by changes to the wall clock.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // The child leads its own process group so that a timeout can kill it together with anything
    // it started.
    setpgid(0, 0);
    // Exit status 126 marks a failed chdir and 127 a failed exec, both seen by the caller as
    // exit_code.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // putenv keeps the very pointer it is given, so each entry is duplicated; the copies live
    // until exec replaces the process.
    for (const auto& e : options.env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (argv[0].find('/') == std::string::npos) execvp(args[0], args.data());
    else execv(args[0], args.data());
    _exit(127);
  }
  // Without closing its copies of the child's ends, the parent would never see end-of-file on the
  // output pipes.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!options.input.empty()) {
    // Ignoring SIGPIPE keeps the test process alive when the child exits without reading its
    // input; the setting stays for the rest of the process.
    signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = write(in_pipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  // Closing the write end gives the child end-of-file on standard input.
  close(in_pipe[1]);

  long long deadline = NowMs() + options.timeout_ms;
  bool out_open = true, err_open = true;
  char buf[4096];
  while (out_open || err_open) {
    long long left = deadline - NowMs();
    if (left <= 0) {
      result.timed_out = true;
      // The group kill reaches descendants, and the direct kill reaches the child even if it has
      // not yet called setpgid.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    // Waits at most 200 ms at a time so the deadline is checked often even while the child is
    // silent.
    int n = poll(fds, 2, static_cast<int>(left > 200 ? 200 : left));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up still leads to a read, which returns 0 and marks that stream closed; poll skips
      // a descriptor of -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (true) {
    // After a timeout the wait blocks, since SIGKILL was sent. Otherwise it polls every 2 ms until
    // the deadline, then kills the child and switches to a blocking wait.
    pid_t w = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (w == 0) {
      if (NowMs() > deadline) {
        result.timed_out = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
      } else {
        usleep(2000);
      }
    }
  }
  // A killed child sets only term_signal, leaving exit_code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

LoopbackListener::LoopbackListener(int backlog) {
  int port = -1;
  fd_ = common::BindLoopbackSocket(&port);
  port_ = static_cast<uint16_t>(port);
  // BindLoopbackSocket reports the chosen port through the pointer; a negative descriptor or a
  // failed listen throws.
  if (fd_ < 0 || listen(fd_, backlog) != 0) throw std::runtime_error("cannot listen on 127.0.0.1");
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close(fd_);
}

int LoopbackListener::Accept(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  // A poll timeout or error gives -1 without calling accept4.
  if (poll(&p, 1, timeout_ms) <= 0) return -1;
  // SOCK_CLOEXEC keeps the accepted socket out of programs later started with exec by RunProcess.
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int FreeLoopbackPort() { return common::FreeLoopbackPort(); }

bool HaveTmux() {
  ProcessOptions options;
  options.timeout_ms = 30000;
  // A missing tmux makes exec fail with 127, so only a successful run of tmux -V counts.
  return RunProcess({"tmux", "-V"}, options).exit_code == 0;
}

}  // namespace testsupport
