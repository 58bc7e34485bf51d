// Running the real molvex, one operation per process, in a folder of its own,
// and the whole-process figures the kernel keeps of it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/pinpad-sim/sim_process.h"

namespace benchruns {

struct Figures {
  double cpuMs = 0;  // user and system time
  double wallMs = 0;
  long maxRssKb = 0;
  int exitCode = -1;  // -2: the PIN pad's side failed
};

// The folder of this program, where the build puts molvex and pinpad-sim too.
inline const std::string& BinFolder() {
  static const std::string folder = [] {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::exit(1);
    self[n] = '\0';
    const std::string path(self);
    return path.substr(0, path.rfind('/'));
  }();
  return folder;
}

// A new folder under /tmp with a copy of molvex and a folder for its lock.
inline std::string MolvexFolder(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  std::string dir = mkdtemp(pattern.data());
  mkdir((dir + "/lock").c_str(), 0755);
  std::ifstream in(BinFolder() + "/molvex", std::ios::binary);
  std::ofstream out(dir + "/molvex", std::ios::binary);
  out << in.rdbuf();
  out.close();
  chmod((dir + "/molvex").c_str(), 0755);
  return dir;
}

inline void RemoveFolder(const std::string& dir) {
  const std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

// Runs args in dir, its output into the file out.
inline pid_t Spawn(const std::string& dir, std::vector<std::string> args, const std::string& out = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// A purchase of 100.00 by the molvex in dir, measured from start to exit.
inline Figures RunPurchase(const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(dir, {dir + "/molvex", "1", "10000"});
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Figures f;
  f.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.cpuMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
            usage.ru_stime.tv_usec / 1e3;
  f.maxRssKb = usage.ru_maxrss;
  f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

// The simulator playing scenario for the molvex in dir: a PIN pad behind
// dir/ttyS99, or a terminal on 127.0.0.1:port when port is given.
inline bool StartSimulator(pinpadsim::SimProcess& sim, const std::string& dir, const std::string& scenario,
                           int port = -1) {
  pinpadsim::SimLaunch launch;
  launch.program = BinFolder() + "/pinpad-sim";
  launch.scenario = scenario;
  launch.cwd = dir;
  if (port >= 0) {
    launch.tcpPort = port;
    launch.output = dir + "/sim.out";
  } else {
    launch.ptyFolder = dir;
  }
  std::string error;
  if (sim.Start(launch, &error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

// Waits for the simulator; one that did not end well marks the figures failed.
inline void JoinSimulator(pinpadsim::SimProcess& sim, Figures& f) {
  if (sim.Finish(600000) != 0) f.exitCode = -2;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace benchruns
