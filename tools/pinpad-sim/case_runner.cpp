/*
 * Runs molvex test cases against a simulated PIN pad and bank host, one case per temporary folder,
 * and then many cases in parallel. A CaseRun copies molvex into its folder and writes pinpad.ini;
 * Load or LoadText parses the scenario; PreparePos runs the handler of each [pos] and [host] step,
 * collecting the command line, extra ini lines and delayed actions; StartPinpad launches the
 * simulator; RunPos runs molvex directly, on a tmux console or through the plug-in host in a
 * private cash-desk root, while threads play the delayed actions; FinishPinpad gathers what was
 * left behind and Check judges it. Each stage returns early once the case has failed or been
 * skipped, and Fail keeps only the first reason.
 */
#include "tools/pinpad-sim/case_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/pinpad-sim/console_steps.h"
#include "tools/pinpad-sim/tmux_console.h"

namespace pinpadsim {

namespace {

// Runs a program as on a cash desk: the case's folder is the processing
// folder /vondra/cash/paysystems/vl and its conf/ the plug-in's
// /vondra/cash/conf, the rest of the machine is seen as it is. Nothing is
// changed outside the case: it runs under "unshare --mount", and the mounts
// go with the process.   sh -c SCRIPT cash-desk ROOT CASE_DIR PROGRAM [ARGS...]
const char kCashDeskRoot[] = R"sh(set -eu
root=$1 case_dir=$2
shift 2
mount -t tmpfs cash-desk "$root"
for entry in /*; do
  name=${entry#/}
  if [ "$name" = vondra ]; then continue; fi
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name"
    mount --rbind "$entry" "$root/$name"
  fi
done
mkdir -p "$root/vondra/cash/paysystems/vl" "$root/vondra/cash/conf"
mount --bind "$case_dir" "$root/vondra/cash/paysystems/vl"
mount --bind "$case_dir/conf" "$root/vondra/cash/conf"
exec chroot "$root" "$@"
)sh";

// rfind from position 0 can only match at the very start, so an empty prefix always matches.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Writes the whole file aside, then renames it over the old one.
bool Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
  // The rename replaces the old file in one step on the same file system, so a reader polling the
  // file never sees it half written; the mode only applies when the aside file is created.
  const std::string aside = path + ".new";
  const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    // A failed or zero-byte write stops the loop; the size check below then turns it into a
    // failure.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == content.size() && fsync(fd) == 0;
  close(fd);
  // On any failure the aside file is removed and the old file, if any, stays as it was.
  if (!ok || rename(aside.c_str(), path.c_str()) != 0) {
    unlink(aside.c_str());
    return false;
  }
  return true;
}

// A last line without a line end is still returned, a trailing carriage return is dropped, and a
// missing file gives no lines.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(WholeFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // FTW_DEPTH hands each folder over after its entries, so remove() finds it empty by then.
  chmod(path, 0700);  // folders a case made read-only can still be emptied
  return remove(path);
}

void RemoveTree(const std::string& path) {
  // The top folder is opened first so nftw can enter it even when a case made it read-only;
  // FTW_PHYS removes symbolic links themselves, never their targets.
  chmod(path.c_str(), 0700);
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempFolder(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's of pattern in place; "" tells the caller no folder was made.
  return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

// The last lines of a text, for a failure's details.
std::string Tail(const std::string& text, size_t lines = 40) {
  // Walks back over up to lines+1 line ends; for "a\nb\nc\n" with lines=1 it stops at the newline
  // before "c" and returns "c\n". A text with fewer lines, or an empty one, comes back whole.
  size_t at = text.size();
  for (size_t n = 0; at > 0 && n <= lines; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos || at == text.size() ? text : text.substr(at + 1);
}

}  // namespace

// A constructor cannot return a failure, so problems are recorded with Fail and each later stage
// sees failed() and does nothing.
CaseRun::CaseRun(CaseOptions options) : options_(std::move(options)) {
  folder_ = TempFolder("pinpad-case");
  result_.folder = folder_;
  host_ = std::make_unique<BankHost>();
  listenPort_ = FreeLoopbackPort();
  terminalPort_ = FreeLoopbackPort();
  if (folder_.empty() || !host_->ok()) {
    Fail("no folder or no port for the case");
    return;
  }
  // WholeFile gives "" for an unreadable file, so reading the copy back also rejects a missing or
  // empty molvex; 0755 makes the copy executable.
  if (!Write(molvex(), WholeFile(options_.molvex), 0755) || WholeFile(molvex()).empty()) {
    Fail("cannot copy " + options_.molvex);
    return;
  }
  WriteIni();
}

CaseRun::~CaseRun() {
  // The simulator and the bank host are stopped before the folder they write into is removed; with
  // keep the folder stays for inspection.
  sim_.Stop();
  host_.reset();
  if (!options_.keep && !folder_.empty()) RemoveTree(folder_);
}

// Returning false lets callers write return Fail(...) or Write(...) || Fail(...).
bool CaseRun::Fail(const std::string& why) {
  if (result_.status != CaseStatus::kFailed) {
    result_.status = CaseStatus::kFailed;
    result_.why = why;
  }
  return false;
}

void CaseRun::Skip(const std::string& why) {
  // Only a case still ok can become skipped, so a failure is never hidden behind a skip.
  if (result_.status == CaseStatus::kOk) {
    result_.status = CaseStatus::kSkipped;
    result_.why = why;
  }
}

void CaseRun::WriteIni(const std::string& extra) {
  // LockPath always comes first; a default line is dropped when extra already has a line starting
  // with its key, e.g. extra "Speed=9600\n" drops "Speed=115200" and keeps the other three.
  std::string base = "LockPath=" + folder_ + "/lock/\n";
  for (const char* line : {"ComPort=9", "NewProtocol=1", "Speed=115200", "EnableUSB=0"}) {
    const std::string key(line, std::strchr(line, '=') + 1);
    if (("\n" + extra).find("\n" + key) == std::string::npos) base += std::string(line) + "\n";
  }
  if (!Write(Path("pinpad.ini"), base + extra)) Fail("cannot write " + Path("pinpad.ini"));
  // An existing lock folder makes mkdir fail harmlessly, so the second call from PreparePos is
  // fine.
  mkdir(Path("lock").c_str(), 0755);
}

bool CaseRun::Load(const std::string& path) {
  source_ = path;
  // Opening the file first tells an unreadable case apart from an empty one, which WholeFile alone
  // cannot.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read " + path);
  return Parse(WholeFile(path), path);
}

// With no source the text is later written to case.scn for the simulator to play.
bool CaseRun::LoadText(const std::string& text) { return Parse(text, ""); }

std::vector<std::string> CaseRun::Variables() const {
  std::vector<std::string> all = {"HOST=127.0.0.1", "HOST_PORT=" + std::to_string(host_->port()),
                                  "LISTEN_PORT=" + std::to_string(listenPort_),
                                  "TERMINAL_PORT=" + std::to_string(terminalPort_)};
  // Built-in variables come first, so in ParseOptionsOfCase a user variable of the same name
  // overwrites them.
  all.insert(all.end(), options_.variables.begin(), options_.variables.end());
  return all;
}

ParseOptions CaseRun::ParseOptionsOfCase() const {
  ParseOptions parse;
  for (const std::string& v : Variables()) {
    const size_t eq = v.find('=');
    // An entry without '=' is left out of the parse map but is still handed to the simulator by
    // Variables.
    if (eq != std::string::npos) parse.variables[v.substr(0, eq)] = v.substr(eq + 1);
  }
  return parse;
}

bool CaseRun::Parse(const std::string& text, const std::string& source) {
  const ParseOptions parse = ParseOptionsOfCase();
  std::string error;
  if (!ParseScenario(text, parse, scenario_, &error)) return Fail(error);
  // source_ and text_ change only when the scenario parsed.
  source_ = source;
  text_ = text;
  return true;
}

bool CaseRun::PreparePos() {
  if (failed()) return false;
  // All [pos] steps run before all [host] steps, each through the member handler the keyword table
  // gives; the first handler that fails ends preparation.
  for (const std::vector<Step>* part : {&scenario_.pos, &scenario_.host}) {
    const Section section = part == &scenario_.pos ? Section::kPos : Section::kHost;
    for (const Step& step : *part) {
      const KeywordForm* spec = FindKeyword(section, step.keyword);
      if (spec == nullptr || spec->handlers.onCase == nullptr) {
        return Fail("line " + std::to_string(step.line) + ": no handler for '" + step.keyword + "'");
      }
      if (!(this->*spec->handlers.onCase)(step)) return false;
    }
  }
  // At least one of a molvex line or a plug-in operation must have been seen by the handlers
  // above.
  if (args_.empty() && !throughPlugin_) return Fail("no molvex command line or plug-in operation in [pos]");
  if (!scenario_.console.empty()) {
    if (throughPlugin_) return Fail("a case through the plug-in has no [console]");
    if (!TmuxConsole::Available()) {
      Skip("needs tmux");
      return false;
    }
  }
  if (throughPlugin_) {
    if (options_.pluginHost.empty() || options_.plugin.empty()) {
      Skip("needs --plugin-host");
      return false;
    }
    // The plug-in runs molvex through the real sudo in a private mount namespace.
    if (geteuid() != 0) return Fail("a case through the plug-in runs as root (sudo, mounts)");
  }
  // Rewrites pinpad.ini now that PosIni has collected the case's own lines, which override the
  // defaults key by key.
  WriteIni(ini_);
  return !failed();
}

bool CaseRun::PosIni(const Step& step) {
  // Lines accumulate in step order and are only written by the WriteIni in PreparePos.
  ini_ += step.Text("line") + "\n";
  return true;
}

bool CaseRun::PosFile(const Step& step) {
  const std::string where = "line " + std::to_string(step.line) + ": ";
  const std::string name = step.Text("name");
  // Makes each parent folder from the outermost in, e.g. "a/b/c.txt" makes "a" then "a/b"; folders
  // that already exist are left alone.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    mkdir(Path(name.substr(0, slash)).c_str(), 0755);
  }
  std::string content;
  if (step.Has("from")) {
    std::ifstream from(step.Text("from"), std::ios::binary);
    if (!from) return Fail(where + "cannot read " + step.Text("from"));
    content = WholeFile(step.Text("from"));
  } else {
    std::vector<uint8_t> bytes;
    if (!StepBytes(step, false, bytes)) return Fail(where + "bad hex");
    content.assign(bytes.begin(), bytes.end());
  }
  return Write(Path(name), content) || Fail(where + "cannot write " + Path(name));
}

bool CaseRun::PosMolvex(const Step& step) {
  // Words are split on blanks with no quoting, and a later molvex step replaces the command line
  // of an earlier one.
  std::istringstream words(step.Text("args"));
  args_.clear();
  for (std::string word; words >> word;) args_.push_back(word);
  if (args_.empty()) return Fail("line " + std::to_string(step.line) + ": an empty command line");
  return true;
}

bool CaseRun::PosPlugin(const Step& step) {
  // Request fields keep their blanks: each is one name=value of the host.
  args_ = {step.Text("op")};
  for (const auto& [key, value] : step.args) {
    if (key != "op" && key != "config") args_.push_back(key + "=" + value);
  }
  mkdir(Path("conf").c_str(), 0755);
  throughPlugin_ = true;
  // conf/ is what the cash-desk script binds as /vondra/cash/conf, so the plug-in finds this file
  // there.
  return Write(Path("conf/corvelvl.conf"), step.Text("config")) ||
         Fail("line " + std::to_string(step.line) + ": cannot write the plug-in's configuration");
}

bool CaseRun::PosWrite(const Step& step) {
  // Kept for RunPos, where a thread waits for the transcript line the step names before writing.
  during_.push_back(step);
  return true;
}

bool CaseRun::HostReply(const Step& step) {
  // The delay defaults to 0 when the step gives none.
  host_->SetReply(step.Text("text"), static_cast<int>(step.Number("delay", 0)));
  return true;
}

bool CaseRun::HostDial(const Step& step) {
  // Like write steps, played later by a RunPos thread once the PIN pad reaches the step's line.
  during_.push_back(step);
  return true;
}

bool CaseRun::StartPinpad() {
  if (source_.empty()) {
    // A case given as text is played from a file of its own.
    source_ = Path("case.scn");
    if (!Write(source_, text_)) return Fail("cannot write " + source_);
  }
  return StartPinpad(source_);
}

bool CaseRun::StartPinpad(const std::string& scenarioPath) {
  if (failed()) return false;
  // A terminal on TCP listens on the case's terminal port; a PIN pad sits behind ttyS99.
  ParseOptions probe = ParseOptionsOfCase();
  probe.pinpadOnly = true;
  Scenario part;
  std::string error;
  if (!LoadScenario(scenarioPath, probe, part, &error)) return Fail(error);
  const bool terminal = part.protocol == "ttk";
  SimLaunch launch;
  launch.program = options_.simulator;
  launch.scenario = scenarioPath;
  if (terminal) launch.tcpPort = terminalPort_;
  else launch.ptyFolder = folder_;
  launch.transcript = Path("pinpad.txt");
  launch.files = Path("pinpad");
  launch.output = Path("pinpad.err");
  launch.variables = Variables();
  if (!sim_.Start(launch, &error)) return Fail(error);
  return true;
}

ProgramResult CaseRun::RunMolvex(const std::vector<std::string>& args) {
  // The copy in the case folder runs with the folder as its working directory and the case's time
  // limit.
  std::vector<std::string> argv = {molvex()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, folder_, options_.molvexTimeoutMs);
}

void CaseRun::RunPlugin() {
  const std::string root = TempFolder("cash-desk");
  // The host runs in the cash desk's root: the paths must not depend on where we are.
  auto absolute = [](const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    const std::string out = full != nullptr ? full : path;
    std::free(full);
    return out;
  };
  // The script's arguments are the root, the case folder and the program, here the plug-in host
  // with the plug-in and the operation's fields after it; realpath keeps them valid after chroot,
  // since the rest of the machine is bound into the root unchanged.
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c", kCashDeskRoot,
                                   "cash-desk", root, folder_, absolute(options_.pluginHost),
                                   absolute(options_.plugin)};
  argv.insert(argv.end(), args_.begin(), args_.end());
  const ProgramResult r = RunProgram(argv, folder_, options_.molvexTimeoutMs);
  outcome_.exitCode = r.exitCode;
  outcome_.termSignal = r.termSignal;
  outcome_.timedOut = r.timedOut;
  outcome_.out = r.out;
  outcome_.err = r.err;
  // The mounts ended with the namespace, so only the empty mount point is left to remove.
  rmdir(root.c_str());
}

// A word for sh, as it is.
static std::string ShellWord(const std::string& word) {
  // Single quotes make sh take every character literally; a quote inside becomes '\'' , so it's
  // turns into 'it'\''s'.
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void CaseRun::RunOnConsole() {
  // molvex on a console of 80 by 24 with its screens shown in UTF-8; the
  // console has no exit status of its own, so the shell leaves molvex's in a
  // file. (A sanitizer build's leak report is left to the other tests.)
  const std::string rc = Path("molvex.rc");
  std::string command = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 ./molvex";
  for (const std::string& a : args_) command += " " + ShellWord(a);
  // Writing aside and then renaming makes molvex.rc appear whole, so the wait below never reads a
  // partial number.
  command += "; echo $? > molvex.rc.new && mv molvex.rc.new molvex.rc";
  // The folder's unique last component keeps the tmux sessions of parallel cases apart.
  TmuxConsole console("pinpad-case-" + folder_.substr(folder_.rfind('/') + 1));
  std::string error;
  if (!console.Start(folder_, command, 80, 24, &error)) {
    Fail(error);
    return;
  }
  ConsoleSteps steps(console);
  for (const Step& step : scenario_.console) {
    Finding finding;
    if (!steps.Play(step, &finding)) {
      // The screen at the failed step is kept for the failure's details.
      outcome_.console = steps.lastScreen();
      Fail("line " + std::to_string(step.line) + ": " + step.source + ": expected " + finding.expected +
           ", found " + finding.found);
      sim_.Stop();  // molvex ends with the console; the PIN pad's part is not played out
      return;
    }
  }
  // Polls every 50 ms until the exit status file appears or the case's time limit is used up.
  for (int waited = 0; access(rc.c_str(), F_OK) != 0; waited += 50) {
    if (waited >= options_.molvexTimeoutMs) {
      outcome_.timedOut = true;
      outcome_.console = console.Capture();
      Fail("molvex did not end within " + std::to_string(options_.molvexTimeoutMs) + " ms");
      return;
    }
    usleep(50000);
  }
  outcome_.exitCode = std::atoi(WholeFile(rc).c_str());
  outcome_.console = steps.lastScreen();
}

void CaseRun::RunPos() {
  if (failed() || skipped()) return;
  // What the POS and the network peers do while molvex runs, each once the
  // PIN pad has logged the line it waits for.
  std::atomic<bool> ended{false};
  // Rereads the whole transcript every 10 ms; it gives up once molvex has ended, so a step whose
  // line never comes does nothing.
  auto awaitPinpad = [&](const std::string& prefix) {
    while (!ended) {
      for (const std::string& line : Lines(Path("pinpad.txt"))) {
        if (StartsWith(line, prefix)) return true;
      }
      usleep(10000);
    }
    return false;
  };
  std::vector<std::thread> actions;
  for (const Step& step : during_) {
    // The step is copied into the thread because the loop variable changes under it.
    actions.emplace_back([&, step] {
      if (!awaitPinpad(step.Text("when"))) return;
      if (step.keyword == "write") {
        if (!Write(Path(step.Text("name")), step.Text("text"))) {
          std::fprintf(stderr, "pinpad-sim: cannot write %s\n", Path(step.Text("name")).c_str());
        }
        return;
      }
      // dial: a peer on the network connects to the PC, sends its text and stays a while.
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(step.Number("port")));
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Retries for about two seconds while molvex may not be listening yet.
      for (int i = 0; i < 100 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) usleep(20000);
      const std::string text = step.Text("text");
      (void)!write(s, text.data(), text.size());
      // The connection stays open for hold milliseconds (none by default) before the peer hangs
      // up.
      usleep(static_cast<useconds_t>(step.Number("hold", 0)) * 1000);
      close(s);
    });
  }
  if (!scenario_.console.empty()) {
    RunOnConsole();
  } else if (throughPlugin_) {
    RunPlugin();
  } else {
    const ProgramResult r = RunMolvex(args_);
    outcome_.exitCode = r.exitCode;
    outcome_.termSignal = r.termSignal;
    outcome_.timedOut = r.timedOut;
    outcome_.out = r.out;
    outcome_.err = r.err;
  }
  // Setting ended releases threads still waiting, and join also waits for peers that are holding
  // their connection.
  ended = true;
  for (std::thread& t : actions) t.join();
}

void CaseRun::FinishPinpad(int timeoutMs) {
  outcome_.folder = folder_;
  // Waits up to timeoutMs for the simulator to end, then reads what it and the bank host left.
  outcome_.pinpadExit = sim_.Finish(timeoutMs);
  outcome_.pinpadErr = WholeFile(Path("pinpad.err"));
  outcome_.transcript = Lines(Path("pinpad.txt"));
  outcome_.hostReceived = host_->received();
}

void CaseRun::Check() {
  if (failed() || skipped()) return;
  if (outcome_.pinpadExit != 0) {
    // The player's own message names the step that went wrong.
    std::string why = outcome_.pinpadErr;
    // Strips the 12-character "pinpad-sim: " prefix and trailing line ends so the message reads as
    // part of the failure.
    const size_t at = why.find("pinpad-sim: ");
    if (at != std::string::npos) why = why.substr(at + 12);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    Fail("the PIN pad's part: " + (why.empty() ? "pinpad-sim ended with " + std::to_string(outcome_.pinpadExit) : why));
    return;
  }
  // A molvex without its command clients answers 252 without asking the PIN pad.
  const std::vector<std::string> e = ResponseLines(folder_);
  // Any transcript line "readiness" or beginning "connected " means molvex did talk to the PIN
  // pad.
  const bool asked = std::any_of(outcome_.transcript.begin(), outcome_.transcript.end(), [](const std::string& l) {
    return l == "readiness" || StartsWith(l, "connected ");
  });
  if (!e.empty() && e[0] == "252," && !asked) {
    Fail("molvex answered 252 without asking the PIN pad");
    return;
  }
  // Checks run in file order and the first that does not hold ends the case.
  for (const Step& check : scenario_.checks) {
    Finding finding;
    if (!RunCheck(outcome_, check, &finding)) {
      Fail("line " + std::to_string(check.line) + ": " + check.source + ": expected " + finding.expected +
           ", found " + finding.found);
      return;
    }
  }
}

CaseResult RunCase(const std::string& path, const CaseOptions& options) {
  CaseRun run(options);
  // Each stage returns false on failure or skip, so the chain stops at the first one.
  if (run.Load(path) && run.PreparePos() && run.StartPinpad()) {
    run.RunPos();
    run.FinishPinpad();
    run.Check();
  }
  CaseResult result = run.result();
  if (result.status == CaseStatus::kFailed) {
    const CaseOutcome& o = run.outcome();
    // Details are gathered only for a failed case, with the last lines of each output for a
    // reader.
    result.details = "molvex: exit " + std::to_string(o.exitCode) + "\n" + Tail(o.out) + Tail(o.err) +
                     "pinpad-sim: exit " + std::to_string(o.pinpadExit) + "\n" + Tail(o.pinpadErr) +
                     "transcript:\n" + Tail(WholeFile(run.Path("pinpad.txt"))) + "log:\n" + Tail(MolvexLog(run.folder()));
    if (!o.console.empty()) result.details += "console:\n" + o.console;
  }
  return result;
}

int RunCases(const std::vector<std::string>& paths, const CaseOptions& options, int jobs, FILE* out) {
  std::vector<CaseResult> results(paths.size());
  std::vector<bool> done(paths.size(), false);
  std::mutex mutex;
  size_t printed = 0;
  int failed = 0;
  std::atomic<size_t> next{0};
  // Lines come out in the order of the files, each as soon as those before it are done.
  auto worker = [&] {
    // The atomic counter hands each index to exactly one worker; the case itself runs outside the
    // lock.
    for (size_t i = next++; i < paths.size(); i = next++) {
      CaseResult r = RunCase(paths[i], options);
      std::lock_guard<std::mutex> lock(mutex);
      results[i] = std::move(r);
      done[i] = true;
      // Prints the longest run of finished cases from the first unprinted one; with two jobs, if
      // case 1 ends before case 0, nothing is printed until case 0 ends, then both lines appear.
      for (; printed < paths.size() && done[printed]; ++printed) {
        const CaseResult& p = results[printed];
        const std::string& name = paths[printed];
        if (p.status == CaseStatus::kOk) std::fprintf(out, "ok %s\n", name.c_str());
        else if (p.status == CaseStatus::kSkipped) std::fprintf(out, "skipped %s: %s\n", name.c_str(), p.why.c_str());
        else std::fprintf(out, "FAILED %s: %s\n", name.c_str(), p.why.c_str()), ++failed;
        if (options.keep) std::fprintf(out, "  kept in %s\n", p.folder.c_str());
        std::fflush(out);
      }
    }
  };
  std::vector<std::thread> threads;
  // A jobs value below 1 still runs one worker; the return value is the number of failed cases.
  for (int j = 0; j < std::max(1, jobs); ++j) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  return failed;
}

}  // namespace pinpadsim
