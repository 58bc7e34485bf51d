// Runs a case file whole: a fresh folder with a copy of molvex, the base
// "pinpad.ini" and the [pos] part's lines and files, the bank host of [host]
// on 127.0.0.1, the PIN pad of [pinpad] on a pseudo-terminal behind
// "ttyS99" (or the terminal on TCP), molvex with the [pos] command line (or
// the POS host running the plug-in; or, for a case with [console], on a
// console of its own while the cashier's steps are played), then every line
// of [checks].
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/pinpad-sim/bank_host.h"
#include "tools/pinpad-sim/case_checks.h"
#include "tools/pinpad-sim/run_program.h"
#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/sim_process.h"

namespace pinpadsim {

struct CaseOptions {
  std::string molvex;     // the program under test, copied into each case's folder
  std::string simulator;  // the pinpad-sim program
  // The POS host test program that loads the plug-in, and the plug-in file;
  // without them a case through the plug-in is skipped.
  std::string pluginHost;
  std::string plugin;
  std::vector<std::string> variables;  // NAME=VALUE for ${NAME}, over the runner's own
  bool keep = false;                   // leave the folder behind
  int molvexTimeoutMs = 60000;
};

enum class CaseStatus { kOk, kFailed, kSkipped };

struct CaseResult {
  CaseStatus status = CaseStatus::kOk;
  std::string why;      // "line N: <check>: expected X, found Y", or why it was skipped
  std::string details;  // what molvex and the PIN pad said, for a failed case
  std::string folder;   // kept with CaseOptions::keep
};

// One case in its folder, step by step, for runs the file form cannot say
// (a second run of molvex, a signal in the middle); RunCase does them all.
class CaseRun {
 public:
  explicit CaseRun(CaseOptions options);
  ~CaseRun();
  CaseRun(const CaseRun&) = delete;
  CaseRun& operator=(const CaseRun&) = delete;

  // Reads a case file, or a case text, with this run's ${HOST}, ${HOST_PORT},
  // ${LISTEN_PORT} and ${TERMINAL_PORT}.
  bool Load(const std::string& path);
  bool LoadText(const std::string& text);
  // The [pos] and [host] parts before molvex starts: INI lines, files, the
  // host's reply, molvex's command line.
  bool PreparePos();
  // The simulator playing the case's PIN pad (or another part file).
  bool StartPinpad();
  bool StartPinpad(const std::string& scenarioPath);
  // molvex (or the plug-in) with the case's command line, and what the POS
  // and the peers do meanwhile.
  void RunPos();
  // molvex once with these arguments.
  ProgramResult RunMolvex(const std::vector<std::string>& args);
  // Waits for the simulator and collects the outcome.
  void FinishPinpad(int timeoutMs = 30000);
  // Every check of the case, and that the PIN pad's part was played whole.
  void Check();

  // pinpad.ini: the base lines (the first of two equal keys wins: a case's
  // own line replaces the base one), then extra.
  void WriteIni(const std::string& extra = "");

  const Scenario& scenario() const { return scenario_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // The copy of molvex the case runs.
  std::string molvex() const { return Path("molvex"); }
  CaseOutcome& outcome() { return outcome_; }
  const CaseResult& result() const { return result_; }
  bool failed() const { return result_.status == CaseStatus::kFailed; }
  bool skipped() const { return result_.status == CaseStatus::kSkipped; }
  // The first failure counts; the case goes on no further.
  bool Fail(const std::string& why);
  void Skip(const std::string& why);

 private:
  // The [pos] and [host] keywords of the keyword table (keywords.cpp).
  friend const std::vector<SectionForm>& ScenarioSections();
  bool PosIni(const Step& step);
  bool PosFile(const Step& step);
  bool PosMolvex(const Step& step);
  bool PosPlugin(const Step& step);
  bool PosWrite(const Step& step);
  bool HostReply(const Step& step);
  bool HostDial(const Step& step);

  bool Parse(const std::string& text, const std::string& source);
  // NAME=VALUE for ${NAME}: the runner's own, then those of the options.
  std::vector<std::string> Variables() const;
  ParseOptions ParseOptionsOfCase() const;
  void RunPlugin();
  void RunOnConsole();

  CaseOptions options_;
  std::string folder_;
  std::string source_;  // the case file ("" for a text)
  std::string text_;
  Scenario scenario_;
  std::vector<std::string> args_;
  std::string ini_;          // the [pos] part's lines of pinpad.ini
  std::vector<Step> during_;  // what the POS and the peers do while molvex runs
  bool throughPlugin_ = false;
  std::unique_ptr<BankHost> host_;
  int listenPort_ = 0;
  int terminalPort_ = 0;
  SimProcess sim_;
  CaseOutcome outcome_;
  CaseResult result_;
};

// One case file, whole.
CaseResult RunCase(const std::string& path, const CaseOptions& options);
// Every case file, jobs at a time, one line each on out ("ok NAME", "FAILED
// NAME: ...", "skipped NAME: ..."); the number of failed cases.
int RunCases(const std::vector<std::string>& paths, const CaseOptions& options, int jobs, FILE* out);

}  // namespace pinpadsim
