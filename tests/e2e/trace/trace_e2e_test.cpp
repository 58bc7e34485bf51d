// The trace viewer reads the logs of real runs: molvex pays against the PIN
// pad scenario player with PinpadLog=2, and pinpad-trace must tell the story
// from the logs alone: a clean purchase, one over a line that damages frames
// in both directions, and one whose PIN pad talks to a bank host on TCP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tools/pinpad-sim/sim_process.h"

namespace {

using testsupport::ProcessResult;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A serial line between molvex and the PIN pad that flips one character of
// chosen frames, the way line noise does: molvex opens "ttyS99" of its folder,
// the PIN pad sits behind another link, and the bytes pass through here.
class NoisyLine {
 public:
  NoisyLine(std::string pcLink, std::string pinpadLink, int damagePinpadFrame, int damagePcFrame)
      : pcLink_(std::move(pcLink)), pinpadLink_(std::move(pinpadLink)) {
    toPc_.damage = damagePinpadFrame;
    toPinpad_.damage = damagePcFrame;
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    fcntl(master_, F_SETFL, O_NONBLOCK);
    unlink(pcLink_.c_str());
    if (symlink(ptsname(master_), pcLink_.c_str()) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~NoisyLine() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    unlink(pcLink_.c_str());
    if (master_ >= 0) close(master_);
  }
  int damaged() const { return toPc_.done + toPinpad_.done; }

 private:
  struct Stream {
    int damage = 0;   // which frame to damage (1 = the first)
    int frames = 0;
    int offset = -1;  // position in the current frame
    int done = 0;
  };

  static void Pass(Stream& s, char* bytes, ssize_t n) {
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == 0x02) {
        ++s.frames;
        s.offset = 0;
      } else if (s.offset >= 0) {
        ++s.offset;
        // The fifth character is inside the Base64 text of every frame.
        if (s.offset == 5 && s.frames == s.damage) {
          bytes[i] = bytes[i] == 'A' ? 'B' : 'A';
          ++s.done;
        }
        if (bytes[i] == 0x03) s.offset = -1;
      }
    }
  }

  void Run() {
    while (!stop_ && pinpad_ < 0) {
      pinpad_ = open(pinpadLink_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      if (pinpad_ < 0) usleep(5000);
    }
    termios t{};
    if (pinpad_ >= 0 && tcgetattr(pinpad_, &t) == 0) {
      cfmakeraw(&t);
      // The PIN pad listens at the speed molvex sets on its side of the line.
      cfsetispeed(&t, B115200);
      cfsetospeed(&t, B115200);
      tcsetattr(pinpad_, TCSANOW, &t);
    }
    char buf[4096];
    while (!stop_) {
      pollfd p[2] = {{master_, POLLIN, 0}, {pinpad_, POLLIN, 0}};
      poll(p, 2, 20);
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        Pass(toPinpad_, buf, n);
        (void)!write(pinpad_, buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EIO) {
        // molvex has not opened its side yet, or has closed it: then the PIN
        // pad sees its line go away as well.
        if (toPinpad_.frames > 0) break;
        usleep(5000);
      }
      n = read(pinpad_, buf, sizeof buf);
      if (n > 0) {
        Pass(toPc_, buf, n);
        (void)!write(master_, buf, static_cast<size_t>(n));
      }
    }
    if (pinpad_ >= 0) close(pinpad_);
    pinpad_ = -1;
  }

  std::string pcLink_, pinpadLink_;
  int master_ = -1, pinpad_ = -1;
  Stream toPc_, toPinpad_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A bank host on 127.0.0.1 that answers the first bytes of a connection.
class BankHost {
 public:
  explicit BankHost(std::string reply) : reply_(std::move(reply)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~BankHost() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }

 private:
  void Serve() {
    int c = -1;
    while (!stop_) {
      if (c < 0) {
        c = listener_.Accept(20);
        continue;
      }
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 20) <= 0) continue;
      char buf[256];
      if (read(c, buf, sizeof buf) <= 0) {
        close(c);
        c = -1;
        continue;
      }
      (void)!write(c, reply_.data(), reply_.size());
    }
    if (c >= 0) close(c);
  }
  std::string reply_;
  testsupport::LoopbackListener listener_{2};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A purchase: the cheque in five master calls, then the approval.
const char kPurchase[] = R"(
[pinpad]
expect op=1 form=tlv
print-begin
print text="ОПЛАТА" attr=0x10
print text="Сумма: 100.00 RUB"
print text="ОДОБРЕНО"
print-end
answer code=0 auth=A1B2C3 rrn=612345678901 slip=0042 card=************1234 terminal=00012345 card-name="VISA" message="ОДОБРЕНО" card-type=2
)";

// A purchase the PIN pad has approved by the bank host, through the PC.
const char kOnlineAuthorisation[] = R"(
[pinpad]
expect op=1
host-open address=${HOST} port=${HOST_PORT} connect-wait=5000
host-write text="AUTH 10000"
host-read count=64 wait=5000 want="APPROVED 000123"
host-close
print-begin
print text="ОДОБРЕНО ХОСТОМ"
print-end
answer code=0 auth=000123 rrn=612345678905 slip=0046 card=************1234 terminal=00012345 message="ОДОБРЕНО"
)";

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(dir_.path()); }

  // A folder where molvex runs: the program and a pinpad.ini that logs the port at PinpadLog=2.
  static void Prepare(const std::string& folder) {
    testsupport::CopyProgram("molvex", folder);
    mkdir((folder + "/lock").c_str(), 0755);
    testsupport::WriteFile(folder + "/pinpad.ini", "LockPath=" + folder +
                                                       "/lock/\nComPort=9\nNewProtocol=1\nSpeed=115200\nEnableUSB=0\n"
                                                       "PinpadLog=2\n");
  }
  void TearDown() override { sim_.Stop(); }

  // Starts the simulator playing a scenario file, its device behind folder/ttyS99.
  void StartPinpad(const std::string& scenario, const std::string& folder, const std::vector<std::string>& sets = {}) {
    pinpadsim::SimLaunch launch;
    launch.program = testsupport::BuiltProgram("pinpad-sim");
    launch.scenario = scenario;
    launch.ptyFolder = folder;
    launch.transcript = folder + "/pinpad.transcript";
    launch.variables = sets;
    launch.output = dir_ / "pinpad.err";
    std::string error;
    ASSERT_TRUE(sim_.Start(launch, &error)) << error;
  }
  // The same for a PIN pad's part given as text.
  void StartPinpadPart(const std::string& part, const std::string& folder, const std::vector<std::string>& sets = {}) {
    const std::string file = dir_ / "pinpad-part.scn";
    testsupport::WriteFile(file, part);
    StartPinpad(file, folder, sets);
  }

  int FinishPinpad() { return sim_.Finish(30000); }

  ProcessResult Molvex() { return Molvex(dir_.path(), {"1", "10000"}); }
  ProcessResult Molvex(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {folder + "/molvex"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProcess(argv, {.cwd = folder, .env = {}, .input = "", .timeout_ms = 60000});
  }

  ProcessResult Trace(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {testsupport::BuiltProgram("pinpad-trace"), dir_.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testsupport::RunProcess(argv, {.cwd = "", .env = {}, .input = "", .timeout_ms = 60000});
  }

  // Lines of one kind: the fifth field (after date, time, gap and parties).
  std::vector<std::string> OfKind(const std::string& text, const std::string& kind) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(text)) {
      char f[5][64] = {};
      if (std::sscanf(l.c_str(), "%63s %63s %63s %63s %63s", f[0], f[1], f[2], f[3], f[4]) == 5 && kind == f[4]) {
        out.push_back(l);
      }
    }
    return out;
  }

  std::vector<std::string> Grep(const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(text)) {
      if (l.find(what) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  testsupport::TempDir dir_;
  pinpadsim::SimProcess sim_;
};

TEST_F(TraceTest, CleanPurchaseReadsAsTheStoryOfThePayment) {
  StartPinpadPart(kPurchase, dir_.path());
  ProcessResult run = Molvex();
  ASSERT_EQ(FinishPinpad(), 0) << testsupport::ReadFile(dir_ / "pinpad.err");
  ASSERT_NE(run.out.find("return:0"), std::string::npos) << run.out;

  ProcessResult trace = Trace({"--html", dir_ / "trace.html"});
  ASSERT_EQ(trace.exit_code, 0) << trace.err;
  const std::string& t = trace.out;
  EXPECT_EQ(Count(t, "[damaged]"), 0u) << t;
  EXPECT_EQ(Count(t, "[resend]"), 0u) << t;
  EXPECT_EQ(Grep(t, "PC->PINPAD message readiness test").size(), 1u) << t;
  EXPECT_EQ(Grep(t, "PC->PINPAD message operation request").size(), 1u) << t;
  EXPECT_EQ(Grep(t, "purchase (operation 1), amount 100.00").size(), 1u) << t;
  // The scenario's cheque: open, three lines, close, each answered.
  EXPECT_EQ(Grep(t, "PINPAD->PC message master call #").size(), 5u) << t;
  EXPECT_EQ(Grep(t, "PC->PINPAD message master call reply #").size(), 5u) << t;
  EXPECT_EQ(Grep(t, "text \"Сумма: 100.00 RUB\"").size(), 1u) << t;
  auto answer = Grep(t, "PINPAD->PC message final answer");
  ASSERT_EQ(answer.size(), 1u) << t;
  EXPECT_NE(answer[0].find("result code 0"), std::string::npos);
  EXPECT_NE(answer[0].find("A1B2C3"), std::string::npos);
  EXPECT_EQ(Grep(t, "port 9 opened").size(), 1u);
  EXPECT_EQ(Grep(t, "VLPILOT: finished with result 0").size(), 1u);
  // Every frame of a message was acknowledged by EOT.
  EXPECT_EQ(OfKind(t, "frame").size(), Grep(t, " ack     EOT").size()) << t;
  // Lines are in time order.
  std::string previous;
  for (const std::string& l : Lines(t)) {
    EXPECT_LE(previous.substr(0, 18), l.substr(0, 18));
    previous = l;
  }
}

TEST_F(TraceTest, NoisyLineShowsDamagedFramesTheirNaksAndResends) {
  // The second frame from the PIN pad (its first master call) and the third
  // from the PC (the first reply) are damaged on the way.
  mkdir((dir_ / "pinpad-side").c_str(), 0755);
  NoisyLine line(dir_ / "ttyS99", dir_ / "pinpad-side/ttyS99", 2, 3);
  StartPinpadPart(kPurchase, dir_ / "pinpad-side");
  ProcessResult run = Molvex();
  const int pinpad = FinishPinpad();
  ProcessResult trace = Trace();
  ASSERT_EQ(trace.exit_code, 0) << trace.err;
  const std::string& t = trace.out;
  ASSERT_EQ(pinpad, 0) << testsupport::ReadFile(dir_ / "pinpad.err") << run.out << run.err << run.exit_code << run.timed_out;
  ASSERT_NE(run.out.find("return:0"), std::string::npos) << run.out;
  ASSERT_EQ(line.damaged(), 2);
  // molvex logs what it received damaged; what it sent was damaged after it
  // was logged, so there the PIN pad's NAK and the resend tell the story.
  auto damaged = Grep(t, "[damaged]");
  ASSERT_EQ(damaged.size(), 1u) << t;
  EXPECT_NE(damaged[0].find("PINPAD->PC frame   data frame seq=0x00 (no. 0, last), 13 bytes, CRC BAD"),
            std::string::npos)
      << damaged[0];
  EXPECT_EQ(Grep(t, "PC->PINPAD ack     NAK").size(), 1u) << t;
  EXPECT_EQ(Grep(t, "PINPAD->PC ack     NAK").size(), 1u) << t;
  EXPECT_EQ(Grep(t, "[resend]").size(), 2u) << t;
  // The messages still came through whole, once each.
  EXPECT_EQ(Grep(t, "PINPAD->PC message master call #").size(), 5u) << t;
  EXPECT_EQ(Grep(t, "PC->PINPAD message master call reply #").size(), 5u) << t;
  EXPECT_EQ(Grep(t, "master call #500000, cmd 0xA0, 6 bytes, 1 frames sent again").size(), 1u) << t;
  EXPECT_EQ(Grep(t, "master call reply #500000, cmd 0x00, 5 bytes, 1 frames sent again").size(), 1u) << t;
  EXPECT_EQ(Grep(t, "message final answer").size(), 1u) << t;
}

TEST_F(TraceTest, BankHostOnTcpGetsItsOwnColumn) {
  BankHost host("APPROVED 000123");
  StartPinpadPart(kOnlineAuthorisation, dir_.path(),
              {"HOST=127.0.0.1", "HOST_PORT=" + std::to_string(host.port())});
  ProcessResult run = Molvex();
  ASSERT_EQ(FinishPinpad(), 0) << testsupport::ReadFile(dir_ / "pinpad.err");
  ASSERT_NE(run.out.find("return:0"), std::string::npos) << run.out;

  ProcessResult trace = Trace({"--messages"});
  ASSERT_EQ(trace.exit_code, 0) << trace.err;
  const std::string& t = trace.out;
  EXPECT_EQ(Grep(t, "PC->HOST   host    channel 0: connect to 127.0.0.1:" + std::to_string(host.port())).size(), 1u)
      << t;
  EXPECT_EQ(Grep(t, "PC->HOST   host    channel 0: send 10 bytes").size(), 1u) << t;
  auto received = Grep(t, "HOST->PC   host    channel 0: received 15 bytes");
  ASSERT_EQ(received.size(), 1u) << t;
  EXPECT_NE(received[0].find("\"APPROVED 000123\""), std::string::npos);
  EXPECT_EQ(Grep(t, "PC->HOST   host    channel 0: close").size(), 1u) << t;
  EXPECT_EQ(Grep(t, "PC->HOST   log     VLPILOT: Connect OK").size(), 1u) << t;
  EXPECT_EQ(OfKind(t, "frame").size(), 0u) << "--messages leaves frames out";
}

// A session read back from the logs becomes a case of its own: played against
// a fresh molvex it must leave the same response and cheque files.
TEST_F(TraceTest, LoggedSessionReplaysAsAScenarioWithTheSameFiles) {
  StartPinpadPart(kPurchase, dir_.path());
  ProcessResult run = Molvex();
  ASSERT_EQ(FinishPinpad(), 0) << testsupport::ReadFile(dir_ / "pinpad.err");
  ASSERT_NE(run.out.find("return:0"), std::string::npos) << run.out;

  const std::string scenario = dir_ / "replay.scn";
  ProcessResult trace = Trace({"--scenario", scenario});
  ASSERT_EQ(trace.exit_code, 0) << trace.err;
  const std::string text = testsupport::ReadFile(scenario);
  EXPECT_NE(text.find("\nmolvex args=\"1 10000\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nexpect op=1 amount=10000\n"), std::string::npos) << text;
  // The cheque: open, three lines, close, all on the printer.
  EXPECT_EQ(Count(text, "\ncall dev=3 "), 5u) << text;
  EXPECT_EQ(Count(text, "\nanswer-raw command=0 hex="), 1u) << text;

  std::vector<std::string> args;
  const size_t at = text.find("molvex args=\"");
  ASSERT_NE(at, std::string::npos);
  std::istringstream words(text.substr(at + 13, text.find('"', at + 13) - at - 13));
  for (std::string w; words >> w;) args.push_back(w);

  testsupport::TempDir fresh;
  Prepare(fresh.path());
  StartPinpad(scenario, fresh.path());
  ProcessResult again = Molvex(fresh.path(), args);
  ASSERT_EQ(FinishPinpad(), 0) << testsupport::ReadFile(dir_ / "pinpad.err");
  EXPECT_EQ(again.exit_code, run.exit_code);
  // Each run numbers its request from the clock, and the response file
  // repeats that number: it is the one thing that may differ.
  auto ownRequestId = [](const std::string& folder) {
    const std::string t = testsupport::ReadFile(folder + "/pinpad.transcript");
    const size_t at = t.find(" request-id=");
    unsigned id = 0;
    if (at == std::string::npos || std::sscanf(t.c_str() + at, " request-id=%X", &id) != 1) return std::string("?");
    char text[16];
    std::snprintf(text, sizeof text, "\r\n%08X\r\n", id);
    return std::string(text);
  };
  auto withoutId = [](std::string text, const std::string& id) {
    const size_t at = text.find(id);
    if (at != std::string::npos) text.replace(at, id.size(), "\r\n<request id>\r\n");
    return text;
  };
  const std::string firstId = ownRequestId(dir_.path()), secondId = ownRequestId(fresh.path());
  const std::string firstE = testsupport::ReadFile(dir_ / "e");
  ASSERT_NE(firstE.find(firstId), std::string::npos) << firstId << firstE;
  EXPECT_EQ(withoutId(testsupport::ReadFile(fresh / "e"), secondId), withoutId(firstE, firstId));
  const std::string cheque = testsupport::ReadFile(dir_ / "p");
  EXPECT_NE(cheque.find("100.00 RUB"), std::string::npos) << cheque;
  EXPECT_EQ(testsupport::ReadFile(fresh / "p"), cheque);
}

// The page as a browser renders it: one row per message, nothing fetched.
TEST_F(TraceTest, PageRendersOneRowPerMessageInChromium) {
  std::string chromium;
  for (const char* c : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(c, X_OK) == 0) chromium = c;
  }
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  StartPinpadPart(kPurchase, dir_.path());
  Molvex();
  ASSERT_EQ(FinishPinpad(), 0);
  const std::string page = dir_ / "trace.html";
  ProcessResult trace = Trace({"--html", page});
  ASSERT_EQ(trace.exit_code, 0);
  const size_t messages = OfKind(trace.out, "message").size();
  ASSERT_EQ(messages, 14u) << trace.out;

  testsupport::TempDir profile;
  auto run = [&](const std::string& what) {
    return testsupport::RunProcess({chromium, "--headless", "--no-sandbox", "--disable-gpu",
                                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                    "--no-first-run", "--user-data-dir=" + profile.path(), "--window-size=1400,900",
                                    what, "file://" + page},
                                   {.cwd = dir_.path(), .env = {}, .input = "", .timeout_ms = 120000});
  };
  ProcessResult dom = run("--dump-dom");
  ASSERT_EQ(dom.exit_code, 0) << dom.err;
  EXPECT_EQ(Count(dom.out, "<tr class=\"row message"), messages) << dom.out;
  // Every row carries its diagram, the final answer arrow points at the PC.
  EXPECT_GE(Count(dom.out, "<svg"), messages);
  EXPECT_NE(dom.out.find(">final answer</text>"), std::string::npos);
  EXPECT_NE(dom.out.find("Сумма: 100.00 RUB"), std::string::npos);
  ProcessResult shot = run("--screenshot=" + (dir_ / "trace.png"));
  ASSERT_EQ(shot.exit_code, 0) << shot.err;
  const std::string png = testsupport::ReadFile(dir_ / "trace.png");
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
