// Whole-process figures of a terminal on TCP against the same PIN pad on the
// serial link: molvex against pinpad-sim, one run after the other.
//   - processor time (user and system) of a purchase with 30 commands of the
//     terminal, as a ratio to the same purchase with 30 service requests of a
//     PIN pad on a pty, measured in the same run (limit: 1);
//   - processor share while the terminal keeps molvex waiting 10 seconds
//     (limit: 1 % of one core).
// Usage: ttk_bench [runs]   (programs are taken from this program's folder)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "molvex_runs.h"
#include "test_support.h"

namespace {

using benchruns::Figures;
using benchruns::Median;

// Plays the scenario on a pty (port 0) or as a terminal on TCP, and runs
// a purchase of molvex against it.
Figures Run(const std::string& scenario, bool terminal) {
  const std::string dir = benchruns::MolvexFolder("ttk-bench");
  const int port = terminal ? testsupport::FreeLoopbackPort() : 0;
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
  pinpadsim::SimProcess sim;
  benchruns::StartSimulator(sim, dir, scenario, terminal ? port : -1);
  Figures f = benchruns::RunPurchase(dir);
  benchruns::JoinSimulator(sim, f);
  benchruns::RemoveFolder(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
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
