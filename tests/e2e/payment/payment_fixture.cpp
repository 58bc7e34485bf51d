#include "payment_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/codepage.h"

namespace paymente2e {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }


std::vector<std::string> ScenarioFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".scn") == 0) files.push_back(folder + "/" + name);
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// The raw text of a member of a one-line JSON object ("" when missing): a
// number as written, a string with its quotes and escapes, a list with its
// brackets.
std::string JsonMember(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  size_t at = json.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = at;
  int depth = 0;
  bool inText = false;
  do {
    const char c = json[end];
    if (inText) {
      if (c == '\\') ++end;
      else if (c == '"') inText = false;
    } else if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) break;  // the end of the enclosing object
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
    ++end;
  } while (end < json.size() && (inText || depth > 0 || (json[end] != ',' && json[end] != '}')));
  return json.substr(at, end - at);
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out + "\"";
}

// The strings in a JSON list of strings.
size_t JsonListSize(const std::string& list) {
  size_t quotes = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '\\') ++i;
    else if (list[i] == '"') ++quotes;
  }
  return quotes / 2;
}

}  // namespace

std::string TranscriptRequestId(const std::vector<std::string>& transcript, const std::string& op) {
  for (const std::string& line : transcript) {
    if (!StartsWith(line, "request ") || line.find(" op=" + op + " ") == std::string::npos) continue;
    const size_t at = line.find("request-id=");
    if (at == std::string::npos) return "";
    std::string id = line.substr(at + 11);
    return id.substr(0, id.find(' '));
  }
  return "";
}

BankHost::BankHost() {
  thread_ = std::thread([this] { Serve(); });
}

BankHost::~BankHost() {
  stop_ = true;
  thread_.join();
}

void BankHost::SetReply(const std::string& reply, int delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = reply;
  delayMs_ = delayMs;
}

std::string BankHost::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void BankHost::Serve() {
  while (!stop_) {
    const int c = listener_.Accept(50);
    if (c < 0) continue;
    bool replied = false;
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 50) <= 0) continue;
      char buf[512];
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      std::string reply;
      int delay = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<size_t>(n));
        reply = reply_;
        delay = delayMs_;
      }
      if (!replied) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        (void)!write(c, reply.data(), reply.size());
        replied = true;
      }
    }
    close(c);
  }
}

void PaymentTest::SetUp() {
  const char* chosen = std::getenv("PAYMENT_E2E_MOLVEX");
  molvex_ = chosen != nullptr ? chosen : testsupport::BuiltProgram("molvex-shortwaits");
  std::string copy = dir_ / "molvex";
  testsupport::WriteFile(copy, testsupport::ReadFile(molvex_), 0755);
  molvex_ = copy;
  listenPort_ = testsupport::FreeLoopbackPort();
  terminalPort_ = testsupport::FreeLoopbackPort();
  WriteIni();
}

void PaymentTest::TearDown() {
  if (simPid_ > 0) {
    kill(simPid_, SIGTERM);
    waitpid(simPid_, nullptr, 0);
    simPid_ = -1;
  }
}

void PaymentTest::WriteIni(const std::string& extra) {
  // The first of two equal keys wins: a case's own line replaces the base one.
  std::string base = "LockPath=" + dir_.path() + "/lock/\n";
  for (const char* line : {"ComPort=9", "NewProtocol=1", "Speed=115200", "EnableUSB=0"}) {
    const std::string key(line, std::strchr(line, '=') + 1);
    if (("\n" + extra).find("\n" + key) == std::string::npos) base += std::string(line) + "\n";
  }
  testsupport::WriteFile(Path("pinpad.ini"), base + extra);
  mkdir(Path("lock").c_str(), 0755);
}

pinpadsim::Scenario PaymentTest::LoadCase(const std::string& path) {
  pinpadsim::ParseOptions options;
  options.variables = {{"HOST", "127.0.0.1"},
                       {"HOST_PORT", std::to_string(host_.port())},
                       {"LISTEN_PORT", std::to_string(listenPort_)},
                       {"TERMINAL_PORT", std::to_string(terminalPort_)},
                       {"SOURCE_DIR", SOURCE_DIR}};
  pinpadsim::Scenario scenario;
  std::string error;
  EXPECT_TRUE(pinpadsim::LoadScenario(path, options, scenario, &error)) << error;
  return scenario;
}

void PaymentTest::StartPinpad(const std::string& scenarioPath) {
  unlink(Path("ttyS99").c_str());
  // A terminal on TCP listens on the case's terminal port; a PIN pad sits behind ttyS99.
  pinpadsim::ParseOptions probeOptions;
  probeOptions.pinpadOnly = true;
  pinpadsim::Scenario probe;
  std::string ignored;
  const bool terminal =
      pinpadsim::LoadScenario(scenarioPath, probeOptions, probe, &ignored) && probe.protocol == "ttk";
  std::vector<std::string> args = {testsupport::BuiltProgram("pinpad-sim"),
                                   "--scenario",
                                   scenarioPath,
                                   terminal ? "--tcp" : "--pty",
                                   terminal ? std::to_string(terminalPort_) : dir_.path(),
                                   "--transcript",
                                   Path("pinpad.txt"),
                                   "--files",
                                   Path("pinpad"),
                                   "--set",
                                   "HOST=127.0.0.1",
                                   "--set",
                                   "HOST_PORT=" + std::to_string(host_.port()),
                                   "--set",
                                   "LISTEN_PORT=" + std::to_string(listenPort_),
                                   "--set",
                                   "TERMINAL_PORT=" + std::to_string(terminalPort_)};
  const std::string err = Path("pinpad.err");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    dup2(fd, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  simPid_ = pid;
  if (terminal) {
    auto ready = [&] { return testsupport::ReadFile(err).find("ready") != std::string::npos; };
    for (int i = 0; i < 500 && !ready(); ++i) usleep(10000);
    ASSERT_TRUE(ready()) << testsupport::ReadFile(err);
    return;
  }
  for (int i = 0; i < 500 && access(Path("ttyS99").c_str(), F_OK) != 0; ++i) usleep(10000);
  ASSERT_EQ(access(Path("ttyS99").c_str(), F_OK), 0) << testsupport::ReadFile(err);
}

SimResult PaymentTest::FinishPinpad(int timeoutMs) {
  SimResult r;
  if (simPid_ <= 0) return r;
  int status = 0;
  for (int waited = 0;; waited += 10) {
    pid_t done = waitpid(simPid_, &status, WNOHANG);
    if (done == simPid_) break;
    if (waited >= timeoutMs) {
      kill(simPid_, SIGTERM);
      waitpid(simPid_, &status, 0);
      break;
    }
    usleep(10000);
  }
  simPid_ = -1;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = testsupport::ReadFile(Path("pinpad.err"));
  if (testsupport::FileExists(Path("pinpad.txt"))) r.transcript = testsupport::ReadLines(Path("pinpad.txt"));
  return r;
}

testsupport::ProcessResult PaymentTest::RunMolvex(const std::vector<std::string>& args, int timeoutMs) {
  std::vector<std::string> argv = {molvex_};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProcess(argv, {.cwd = dir_.path(), .env = {}, .input = "", .timeout_ms = timeoutMs});
}

testsupport::ProcessResult PaymentTest::RunPlugin(const std::vector<std::string>& operation, int timeoutMs) {
  const char* chosen = std::getenv("PAYMENT_E2E_PLUGIN");
  const std::string plugin = chosen != nullptr ? chosen : PLUVAN_PLUGIN;
  testsupport::TempDir root;
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "sh",
                                   std::string(SOURCE_DIR) + "/tests/e2e/payment/cash-desk-root.sh", root.path(),
                                   dir_.path(), PLUVAN_HOST, plugin};
  argv.insert(argv.end(), operation.begin(), operation.end());
  return testsupport::RunProcess(argv, {.cwd = dir_.path(), .env = {}, .input = "", .timeout_ms = timeoutMs});
}

void PaymentTest::PreparePos(const pinpadsim::Scenario& scenario, const std::string& path,
                             std::vector<std::string>* args) {
  std::string ini;
  bool haveCommandLine = false;
  for (const pinpadsim::Step& step : scenario.pos) {
    if (step.keyword == "ini") {
      ini += step.Text("line") + "\n";
    } else if (step.keyword == "file") {
      const std::string name = step.Text("name");
      for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        mkdir(Path(name.substr(0, slash)).c_str(), 0755);
      }
      if (step.Has("from")) {
        ASSERT_TRUE(testsupport::FileExists(step.Text("from"))) << "line " << step.line;
        testsupport::WriteFile(Path(name), testsupport::ReadFile(step.Text("from")));
        continue;
      }
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(pinpadsim::StepBytes(step, false, bytes)) << "line " << step.line;
      testsupport::WriteFile(Path(name), std::string(bytes.begin(), bytes.end()));
    } else if (step.keyword == "molvex") {
      std::istringstream words(step.Text("args"));
      for (std::string word; words >> word;) args->push_back(word);
      haveCommandLine = true;
    } else if (step.keyword == "plugin") {
      // Request fields keep their blanks: each is one name=value of the host.
      args->push_back(step.Text("op"));
      for (const auto& [key, value] : step.args) {
        if (key != "op" && key != "config") args->push_back(key + "=" + value);
      }
      mkdir(Path("conf").c_str(), 0755);
      testsupport::WriteFile(Path("conf/corvelvl.conf"), step.Text("config"));
      throughPlugin_ = true;
      haveCommandLine = true;
    }
  }
  ASSERT_TRUE(haveCommandLine) << path << ": no molvex command line or plug-in operation in [pos]";
  if (throughPlugin_) {
    if (std::string(PLUVAN_HOST).empty()) GTEST_SKIP() << "built without the plug-in";
    // The plug-in runs molvex through the real sudo in a private mount namespace.
    ASSERT_EQ(geteuid(), 0u) << "a case through the plug-in runs as root (sudo, mounts)";
  }
  for (const pinpadsim::Step& step : scenario.host) {
    if (step.keyword == "reply") host_.SetReply(step.Text("text"), static_cast<int>(step.Number("delay", 0)));
  }
  WriteIni(ini);
}

void PaymentTest::RunCase(const std::string& path) {
  pinpadsim::Scenario scenario = LoadCase(path);
  if (HasFailure()) return;
  std::vector<std::string> args;
  PreparePos(scenario, path, &args);
  if (HasFatalFailure() || IsSkipped()) return;
  StartPinpad(path);
  if (HasFatalFailure()) return;

  // What the POS and the network peers do while molvex runs, each once the
  // PIN pad has logged the line it waits for.
  std::atomic<bool> ended{false};
  auto awaitPinpad = [&](const std::string& prefix) {
    while (!ended) {
      for (const std::string& line : testsupport::ReadLines(Path("pinpad.txt"))) {
        if (StartsWith(line, prefix)) return true;
      }
      usleep(10000);
    }
    return false;
  };
  std::vector<std::thread> actions;
  for (const pinpadsim::Step& step : scenario.pos) {
    if (step.keyword != "write") continue;
    actions.emplace_back([&, step] {
      if (awaitPinpad(step.Text("when"))) testsupport::WriteFile(Path(step.Text("name")), step.Text("text"));
    });
  }
  for (const pinpadsim::Step& step : scenario.host) {
    if (step.keyword != "dial") continue;
    actions.emplace_back([&, step] {
      if (!awaitPinpad(step.Text("when"))) return;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(step.Number("port")));
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      for (int i = 0; i < 100 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) usleep(20000);
      const std::string text = step.Text("text");
      (void)!write(s, text.data(), text.size());
      usleep(static_cast<useconds_t>(step.Number("hold", 0)) * 1000);
      close(s);
    });
  }
  molvexResult_ = throughPlugin_ ? RunPlugin(args) : RunMolvex(args);
  ended = true;
  for (std::thread& t : actions) t.join();
  sim_ = FinishPinpad();
  CheckCase(scenario);
}

void PaymentTest::CheckCase(const pinpadsim::Scenario& scenario) {
  EXPECT_EQ(sim_.exit_code, 0) << sim_.err << Transcript();
  // A molvex without its command clients answers 252 without asking the PIN pad.
  std::vector<std::string> e = Response();
  bool asked = std::any_of(sim_.transcript.begin(), sim_.transcript.end(), [](const std::string& line) {
    return line == "readiness" || line.rfind("connected ", 0) == 0;
  });
  EXPECT_FALSE(!e.empty() && e[0] == "252," && !asked) << "molvex answered 252 without asking the PIN pad";
  for (const pinpadsim::Step& check : scenario.checks) Check(check);
}

void PaymentTest::Check(const pinpadsim::Step& check) {
  SCOPED_TRACE("check on line " + std::to_string(check.line));
  const std::string& k = check.keyword;
  const testsupport::ProcessResult& r = molvexResult_;
  if (k == "exit") {
    EXPECT_EQ(r.exit_code, check.Number("code", -1)) << r.out << Log();
    EXPECT_EQ(r.term_signal, 0);
  } else if (k == "return") {
    EXPECT_NE(r.out.find("return:" + check.Text("code") + "\n"), std::string::npos) << r.out;
  } else if (k == "response") {
    std::vector<std::string> e = Response();
    if (check.Has("lines")) {
      EXPECT_EQ(e.size(), static_cast<size_t>(check.Number("lines")));
    }
    if (check.Has("line")) {
      size_t i = static_cast<size_t>(check.Number("line", 0));
      ASSERT_TRUE(i >= 1 && i <= e.size()) << "the response file has " << e.size() << " lines";
      if (check.Has("text")) {
        EXPECT_EQ(e[i - 1], Koi8(check.Text("text")));
      }
      if (check.Has("prefix")) {
        EXPECT_TRUE(StartsWith(e[i - 1], Koi8(check.Text("prefix")))) << e[i - 1];
      }
    }
  } else if (k == "cheque") {
    EXPECT_NE(Cheque().find(Koi8(check.Text("contains"))), std::string::npos) << Cheque();
  } else if (k == "file") {
    const std::string path = Path(check.Text("name"));
    if (check.Has("exists")) {
      EXPECT_EQ(testsupport::FileExists(path), check.Number("exists") != 0) << path;
    }
    if (check.Has("contains")) {
      EXPECT_NE(testsupport::ReadFile(path).find(check.Text("contains")), std::string::npos) << path;
    }
    if (check.Has("text") || check.Has("hex") || check.Has("pattern")) {
      ASSERT_TRUE(testsupport::FileExists(path)) << path;
      std::vector<uint8_t> want;
      ASSERT_TRUE(pinpadsim::StepBytes(check, false, want));
      std::string got = testsupport::ReadFile(path);
      size_t offset = static_cast<size_t>(check.Number("offset", 0));
      got = offset <= got.size() ? got.substr(offset, check.Has("offset") ? want.size() : std::string::npos) : "";
      EXPECT_EQ(got, std::string(want.begin(), want.end()));
    }
  } else if (k == "session") {
    // "SESS.D": open=none when nothing is in progress (the file missing, or
    // request identifier 0), open=N when it holds the request identifier that
    // the PIN pad saw in the request of operation N.
    const std::string session = testsupport::ReadFile(Path("SESS.D"));
    uint32_t id = 0;
    if (session.size() == 12) {
      for (int i = 7; i >= 4; --i) id = id << 8 | static_cast<uint8_t>(session[i]);
    }
    const std::string open = check.Text("open");
    if (open == "none") {
      EXPECT_EQ(id, 0u) << "SESS.D still names a request in progress";
    } else {
      const std::string sent = TranscriptRequestId(sim_.transcript, open);
      ASSERT_FALSE(sent.empty()) << "no request of operation " << open << Transcript();
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(id));
      EXPECT_EQ(hex, sent) << "SESS.D does not hold the request of operation " << open;
    }
  } else if (k == "log") {
    EXPECT_NE(Log().find(check.Text("contains")), std::string::npos) << Log();
  } else if (k == "pinpad") {
    auto saw = [&](const std::string& prefix) {
      return std::any_of(sim_.transcript.begin(), sim_.transcript.end(),
                         [&](const std::string& line) { return StartsWith(line, prefix); });
    };
    if (check.Has("saw")) {
      EXPECT_TRUE(saw(check.Text("saw"))) << Transcript();
    }
    if (check.Has("not-saw")) {
      EXPECT_FALSE(saw(check.Text("not-saw"))) << Transcript();
    }
  } else if (k == "host") {
    EXPECT_EQ(host_.received(), check.Text("received"));
  } else if (k == "plugin-answer") {
    const std::string value = JsonMember(r.out, check.Text("field"));
    if (check.Has("number")) {
      EXPECT_EQ(value, check.Text("number")) << r.out << r.err;
    }
    if (check.Has("text")) {
      EXPECT_EQ(value, JsonText(check.Text("text"))) << r.out << r.err;
    }
    if (check.Has("count")) {
      EXPECT_EQ(JsonListSize(value), static_cast<size_t>(check.Number("count"))) << r.out << r.err;
    }
  } else {
    ADD_FAILURE() << "no check for '" << k << "'";
  }
}

std::vector<std::string> PaymentTest::Response() const {
  std::vector<std::string> lines;
  if (!testsupport::FileExists(Path("e"))) return lines;
  const std::string text = testsupport::ReadFile(Path("e"));
  size_t start = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string PaymentTest::Cheque() const {
  return testsupport::FileExists(Path("p")) ? testsupport::ReadFile(Path("p")) : std::string();
}

std::string PaymentTest::Log() const {
  const std::string path = Path(testsupport::MonthlyLogName("tarn"));
  return testsupport::FileExists(path) ? testsupport::ReadFile(path) : std::string();
}

std::string PaymentTest::Transcript() const {
  return testsupport::FileExists(Path("pinpad.txt")) ? testsupport::ReadFile(Path("pinpad.txt")) : std::string();
}

std::vector<std::string> PaymentTest::CaseFiles() {
  std::vector<std::string> files = ScenarioFilesIn(PINPAD_SCENARIOS);
  std::vector<std::string> tests = ScenarioFilesIn(TEST_SCENARIOS);
  files.insert(files.end(), tests.begin(), tests.end());
  return files;
}

std::string PaymentTest::Koi8(const std::string& utf8) {
  std::vector<char> cp866(utf8.size() + 1);
  size_t n = common::UTF8Tocp866(cp866.data(), utf8.c_str(), cp866.size());
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(common::cp866toKoi8r(static_cast<uint8_t>(cp866[i])));
  return out;
}

}  // namespace paymente2e
