// Whole-process figures of a terminal on TCP against the same PIN pad on the
// serial link: molvex against pinpad-sim, one run after the other.
//   - processor time (user and system) of a purchase with 30 commands of the
//     terminal, as a ratio to the same purchase with 30 service requests of a
//     PIN pad on a pty, measured in the same run (limit: 1);
//   - processor share while the terminal keeps molvex waiting 10 seconds
//     (limit: 1 % of one core).
// Usage: ttk_bench [runs]   (programs are taken from this program's folder)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string g_bin;

struct Figures {
  double cpuMs = 0;
  double wallMs = 0;
  int exitCode = -1;
};

std::string MakeFolder() {
  char name[] = "/tmp/ttk-bench-XXXXXX";
  std::string dir = mkdtemp(name);
  mkdir((dir + "/lock").c_str(), 0755);
  std::ifstream in(g_bin + "/molvex", std::ios::binary);
  std::ofstream out(dir + "/molvex", std::ios::binary);
  out << in.rdbuf();
  out.close();
  chmod((dir + "/molvex").c_str(), 0755);
  return dir;
}

int FreePort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);
  return ntohs(a.sin_port);
}

// Runs args in dir, its output into the file out (none: thrown away).
pid_t Spawn(const std::string& dir, std::vector<std::string> args, const std::string& out = "/dev/null") {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(sink, 1);
    dup2(sink, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Plays the scenario on a pty (port 0) or as a terminal on TCP, and runs
// a purchase of molvex against it.
Figures Run(const std::string& scenario, bool terminal) {
  std::string dir = MakeFolder();
  const int port = terminal ? FreePort() : 0;
  {
    std::ofstream ini(dir + "/pinpad.ini");
    ini << "LockPath=" << dir << "/lock/\nEnableUSB=0\nComPort=9\nNewProtocol=1\nSpeed=115200\n";
    if (terminal) ini << "PinpadIPAddr=127.0.0.1\nPinpadIPPort=" << port << "\n";
  }
  // A cash desk's INI file was written long before the payment. One written
  // just now is read again on every lookup until its times settle, which
  // would charge both runs for file reads that a till never makes.
  const timespec past[2] = {{time(nullptr) - 10, 0}, {time(nullptr) - 10, 0}};
  utimensat(AT_FDCWD, (dir + "/pinpad.ini").c_str(), past, 0);
  const std::string simOut = dir + "/sim.out";
  pid_t sim = terminal ? Spawn(dir, {g_bin + "/pinpad-sim", "--scenario", scenario, "--tcp", std::to_string(port)},
                               simOut)
                       : Spawn(dir, {g_bin + "/pinpad-sim", "--scenario", scenario, "--pty", dir});
  if (terminal) {
    // The terminal says "ready" once it listens.
    auto ready = [&] {
      std::ifstream in(simOut);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text.find("ready") != std::string::npos;
    };
    for (int i = 0; i < 500 && !ready(); ++i) usleep(10000);
  } else {
    for (int i = 0; i < 500 && access((dir + "/ttyS99").c_str(), F_OK) != 0; ++i) usleep(10000);
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = Spawn(dir, {dir + "/molvex", "1", "10000"});
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Figures f;
  f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.cpuMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
            usage.ru_stime.tv_usec / 1e3;
  f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  int simStatus = 0;
  waitpid(sim, &simStatus, 0);
  if (!WIFEXITED(simStatus) || WEXITSTATUS(simStatus) != 0) f.exitCode = -2;
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
  return f;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  g_bin = std::string(self).substr(0, std::string(self).rfind('/'));
  const std::string scenarios = BENCH_SCENARIOS;

  std::vector<double> serialCpu, ttkCpu, ratios, waitShare;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    // Alternated, so that a busy moment of the machine falls on both.
    Figures s = Run(scenarios + "/thirty-calls.scn", false);
    Figures t = Run(scenarios + "/ttk-thirty-commands.scn", true);
    if (s.exitCode != 0 || t.exitCode != 0) {
      std::fprintf(stderr, "run %d failed: serial %d, terminal %d\n", i, s.exitCode, t.exitCode);
      ++failures;
      continue;
    }
    serialCpu.push_back(s.cpuMs);
    ttkCpu.push_back(t.cpuMs);
    if (s.cpuMs > 0) ratios.push_back(t.cpuMs / s.cpuMs);
  }
  const int waitRuns = std::max(1, runs / 2);
  for (int i = 0; i < waitRuns; ++i) {
    Figures w = Run(scenarios + "/ttk-ten-seconds.scn", true);
    if (w.exitCode != 0) {
      std::fprintf(stderr, "wait %d failed: %d\n", i, w.exitCode);
      ++failures;
      continue;
    }
    waitShare.push_back(100.0 * w.cpuMs / w.wallMs);
  }
  const double serial = Median(serialCpu);
  const double ttk = Median(ttkCpu);
  std::printf("purchase over the serial link, 30 service requests: median %.1f ms processor time\n", serial);
  std::printf("purchase from a terminal on TCP, 30 commands: median %.1f ms processor time\n", ttk);
  std::printf("ratio terminal/serial: %.2f of the medians, median of the run pairs %.2f (limit 1)\n",
              serial > 0 ? ttk / serial : 0.0, Median(ratios));
  std::printf("terminal keeps molvex waiting 10 s: median %.2f %% of one core (limit 1 %%)\n", Median(waitShare));
  std::printf("runs: %d pairs, %d waits, %d failed\n", runs, waitRuns, failures);
  return failures == 0 ? 0 : 1;
}
