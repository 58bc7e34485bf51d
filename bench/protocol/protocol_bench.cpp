// Whole-process figures of a payment: molvex against pinpad-sim playing a scenario on a pty.
//   - processor time of a purchase with 30 service requests, beyond start-up
//     (a run that ends at once without a PIN pad is the reference);
//   - processor share while the PIN pad keeps molvex waiting 10 seconds;
//   - peak memory of the process.
// Usage: protocol_bench [runs]   (programs are taken from this program's folder)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "molvex_runs.h"

namespace {

using benchruns::Figures;
using benchruns::Median;

void WriteIni(const std::string& dir, bool withPinpad) {
  std::ofstream ini(dir + "/pinpad.ini");
  ini << "LockPath=" << dir << "/lock/\nEnableUSB=0\n";
  if (withPinpad) ini << "ComPort=9\nNewProtocol=1\nSpeed=115200\n";
}

Figures WithScenario(const std::string& scenario) {
  const std::string dir = benchruns::MolvexFolder("protocol-bench");
  WriteIni(dir, true);
  pinpadsim::SimProcess sim;
  benchruns::StartSimulator(sim, dir, scenario);
  Figures f = benchruns::RunPurchase(dir);
  benchruns::JoinSimulator(sim, f);
  benchruns::RemoveFolder(dir);
  return f;
}

Figures StartUpOnly() {
  const std::string dir = benchruns::MolvexFolder("protocol-bench");
  WriteIni(dir, false);
  Figures f = benchruns::RunPurchase(dir);
  benchruns::RemoveFolder(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string scenarios = BENCH_SCENARIOS;

  std::vector<double> startCpu, purchaseCpu, purchaseWall, waitShare, rss;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    Figures s = StartUpOnly();
    startCpu.push_back(s.cpuMs);
    Figures p = WithScenario(scenarios + "/thirty-calls.scn");
    if (p.exitCode != 0) ++failures;
    purchaseCpu.push_back(p.cpuMs);
    purchaseWall.push_back(p.wallMs);
    rss.push_back(static_cast<double>(p.maxRssKb));
  }
  const int waitRuns = std::max(1, runs / 2);
  for (int i = 0; i < waitRuns; ++i) {
    Figures w = WithScenario(scenarios + "/ten-seconds.scn");
    if (w.exitCode != 0) ++failures;
    waitShare.push_back(100.0 * w.cpuMs / w.wallMs);
    rss.push_back(static_cast<double>(w.maxRssKb));
  }
  const double start = Median(startCpu);
  const double purchase = Median(purchaseCpu);
  std::printf("start-up only (no PIN pad): median %.1f ms processor time\n", start);
  std::printf("purchase, 30 service requests: median %.1f ms processor time, %.1f ms beyond start-up "
              "(limit 50 ms), %.0f ms wall\n",
              purchase, purchase - start, Median(purchaseWall));
  std::printf("waiting 10 s for the PIN pad: median %.2f %% of one core (limit 2 %%)\n", Median(waitShare));
  std::printf("peak memory: median %.1f MB, largest %.1f MB (limit 16 MB)\n", Median(rss) / 1024.0,
              *std::max_element(rss.begin(), rss.end()) / 1024.0);
  std::printf("runs: %d purchases, %d waits, %d failed\n", runs, waitRuns, failures);
  return failures == 0 ? 0 : 1;
}
