// molvex's link against the simulator on real ptys and sockets: the PIN pad
// search, speeds and framings, the simulator's faults and its message handlers.
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "molvex/link/tests/link_test_env.h"
#include "tools/pinpad-sim/pinpad_sim.h"
#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/scenario_player.h"

using namespace linktest;
using namespace pinpadsim;

namespace {

// The monthly main log in dir, whose name MonthlyLogName builds from tarn.
std::string MainLog(const std::string& dir) {
  return testsupport::ReadFile(dir + "/" + testsupport::MonthlyLogName("tarn"));
}

class SimTest : public LinkTest {
 protected:
  // Short link timings keep the fault and search cases quick; the 8-second PIN pad wait leaves
  // room for searches that try both speeds.
  void SetUp() override {
    LinkTest::SetUp();
    LinkTimings& t = LinkTimingsForTests();
    t.frameAckMs = 300;
    t.readinessReplyMs = 500;
    t.pinpadWaitMs = 8000;
    t.pinpadRetryMs = 50;
    t.speedSettleMs = 50;
    t.restartWaitMs = 50;
  }
  void TearDown() override {
    StopSim();
    LinkTest::TearDown();
  }
  // Starts the simulator on a pty whose ttyS99 lands in folder ("" = the working folder).
  void StartSim(SimOptions options, const std::string& folder = "") {
    // The simulator is dropped before its channel because it holds the channel's raw pointer. A
    // running simulator thread must have been stopped with StopSim first, because assigning to a
    // joinable std::thread ends the program.
    sim_.reset();
    channel_.reset();
    // The pty's ttyS99 appears in the folder, and the link opens it as port 9.
    channel_ = std::make_unique<PtyChannel>(folder.empty() ? dir_.path() : folder);
    ASSERT_TRUE(channel_->ok());
    sim_ = std::make_unique<PinpadSim>(channel_.get(), std::move(options));
    stop_ = false;
    thread_ = std::thread([this] { sim_->Run(stop_); });
  }
  void StopSim() {
    // Run watches stop_, so setting it ends the loop and the join waits for that. Once joined the
    // thread is no longer joinable, so a second call only sets the flag.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The link's result for one readiness exchange: 0 when the PIN pad answered; the cases below
  // expect 99 when it stays silent.
  uint16_t Ready(T_PinpadProperties* p = nullptr) { return TestPinpadOK(p, 643, 0, nullptr); }

  std::unique_ptr<PtyChannel> channel_;
  std::unique_ptr<PinpadSim> sim_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(SimTest, ReadinessThroughPort9AndTheFaultsTheLinkSurvives) {
  SimOptions options;
  options.readiness.modelName = "KOZEN S1";
  StartSim(options);
  ASSERT_EQ(drvOpenComPort(9, kSpeedIndex115200, 0), 0);
  T_PinpadProperties p;
  ASSERT_EQ(Ready(&p), 0);
  EXPECT_EQ(p.versionMajor, 21);
  EXPECT_STREQ(p.modelName, "KOZEN S1");
  EXPECT_TRUE(drvIsHighSpeedConnection(9));
  StopSim();

  struct Case {
    Fault fault;
    uint16_t result;
  } cases[] = {{Fault::kBadCrc, 0},  {Fault::kOutOfSequence, 0}, {Fault::kDuplicate, 0},
               {Fault::kGarbage, 0}, {Fault::kSilence, 99},      {Fault::kStopMidFrame, 99}};
  // The same simulator runs again on the same pty for each fault. Bad CRCs, out-of-order or
  // repeated frames and garbage are recovered within the exchange (0), while silence or stopping
  // mid-frame fails it (99). In every case the next exchange must work, so each fault spoils one
  // answer only.
  for (const auto& c : cases) {
    sim_->AddFault(c.fault);
    stop_ = false;
    thread_ = std::thread([this] { sim_->Run(stop_); });
    EXPECT_EQ(Ready(), c.result) << static_cast<int>(c.fault);
    EXPECT_EQ(Ready(), 0) << "and the next exchange works " << static_cast<int>(c.fault);
    StopSim();
  }
}

TEST_F(SimTest, PinpadAt9600IsMovedToTheOptimalSpeed) {
  SimOptions options;
  // The simulator starts at 9600; the search must reach it, move both ends to 115,200 and write
  // that speed to the ini.
  options.speedIndex = kSpeedIndex9600;
  StartSim(options);
  uint8_t speed = kSpeedIndex9600;
  EXPECT_EQ(stubWaitForPinpad(5000, 50, &speed, nullptr, 643, 0, nullptr), 0);
  EXPECT_EQ(speed, kSpeedIndex115200);
  EXPECT_EQ(sim_->speedIndex(), kSpeedIndex115200);
  EXPECT_NE(Ini().find("Speed=115200"), std::string::npos);
}

TEST_F(SimTest, SpeedsAlternateUntilThePinpadAnswers) {
  StartSim(SimOptions{});  // listens at 115,200 only
  // The search starts at 9600, which the simulator does not hear, so it must switch to 115,200.
  // The PIN pad already spoke that speed, so nothing is written.
  uint8_t speed = kSpeedIndex9600;
  EXPECT_EQ(stubWaitForPinpad(8000, 50, &speed, nullptr, 643, 0, nullptr), 0);
  EXPECT_EQ(speed, kSpeedIndex115200);
  EXPECT_EQ(Ini().find("Speed="), std::string::npos) << "no speed change was needed";

  StopSim();
  // With the simulator stopped, a 1.2-second search finds nobody.
  speed = kSpeedIndex9600;
  EXPECT_EQ(stubWaitForPinpad(1200, 50, &speed, nullptr, 643, 0, nullptr), 99) << "nobody answers";
}

TEST_F(SimTest, FramingFollowsWhatThePinpadSpeaks) {
  SimOptions old_pad;
  old_pad.legacyOnly = true;
  old_pad.readiness.versionMajor = 12;
  StartSim(old_pad);
  // Set to 5 so that a legacy PIN pad's reset to 0 can be seen.
  NextMessageId() = 5;
  uint8_t speed = kSpeedIndex115200;
  T_PinpadProperties p;
  EXPECT_EQ(stubWaitForPinpad(8000, 50, &speed, &p, 643, 0, nullptr), 0);
  EXPECT_EQ(p.versionMajor, 12);
  EXPECT_EQ(NextMessageId(), 0u);
  EXPECT_NE(Ini().find("NewProtocol=0"), std::string::npos);
  StopSim();

  StartSim(SimOptions{});
  drvCloseComPort(9);  // the old device is gone: a new one behind ttyS99
  ASSERT_EQ(drvOpenComPort(9, kSpeedIndex115200, 0), 0);
  // Set to 0 so that any advance shows the current framing was taken up.
  NextMessageId() = 0;
  EXPECT_EQ(Ready(&p), 0);
  EXPECT_NE(NextMessageId(), 0u) << "a current PIN pad switches the run to the current framing";
  EXPECT_NE(Ini().find("NewProtocol=1"), std::string::npos);
  EXPECT_EQ(Ready(&p), 0);
  StopSim();
  // The new simulator saw two readiness requests: the first still in legacy framing, the one after
  // the switch in data framing.
  ASSERT_EQ(sim_->received().size(), 2u);
  EXPECT_EQ(sim_->received()[0].framing, Framing::kLegacy);
  EXPECT_EQ(sim_->received()[1].framing, Framing::kData);
}

TEST_F(SimTest, SearchModesAndTheUsbSearch) {
  WriteIni("EnableUSB=0\n");
  PINPAD_PORT() = 0;
  // With USB off and no port set, the failing test does not search the COM ports.
  EXPECT_EQ(TestPinpad(PinpadTestParams{}, nullptr, kSearchWhenFailing, nullptr), 99);
  EXPECT_EQ(MainLog(dir_.path()).find("Start Find COM"), std::string::npos);

  // A USB PIN pad in a fake sysfs tree, its device node being the simulator's pty.
  std::string usb = dir_ / "usbpad";
  mkdir(usb.c_str(), 0755);
  StartSim(SimOptions{}, usb);
  std::string sys = dir_ / "sys";
  // A fake sysfs: device 1-1 with vendor 1234, its interface's tty ttyACM0 reached through
  // class/tty, and dev/ttyACM0 leading to the simulator's pty slave.
  for (const char* d : {"", "/bus", "/bus/usb", "/bus/usb/devices", "/bus/usb/devices/1-1",
                        "/bus/usb/devices/1-1/1-1:1.0", "/bus/usb/devices/1-1/1-1:1.0/tty",
                        "/bus/usb/devices/1-1/1-1:1.0/tty/ttyACM0", "/class", "/class/tty", "/dev"}) {
    mkdir((sys + d).c_str(), 0755);
  }
  testsupport::WriteFile(sys + "/bus/usb/devices/1-1/idVendor", "1234\n");
  symlink((sys + "/bus/usb/devices/1-1/1-1:1.0/tty/ttyACM0").c_str(), (sys + "/class/tty/ttyACM0").c_str());
  symlink(channel_->slavePath().c_str(), (sys + "/dev/ttyACM0").c_str());
  UsbSearchRoots roots;
  roots.usbDevices = sys + "/bus/usb/devices";
  roots.classTty = sys + "/class/tty/";
  roots.dev = sys + "/dev";
  SetUsbSearchRootsForTests(roots);
  // VID_1234 matches the idVendor written above.
  testsupport::WriteFile(dir_ / "findcom.ini", "VID_1234\n");

  WriteIni("EnableUSB=1\nSpeed=115200\n");
  PINPAD_PORT() = 9;  // configured, but there is no ttyS99 here
  PORT_SPEED() = kSpeedIndex115200;
  uint16_t info = 77;
  PinpadTestParams params;
  params.askFunction = true;
  params.functionId = 0x1234;
  // Port 9 fails, so the search finds the USB PIN pad, numbered 100, and saves it to the ini; info
  // takes the function id that was asked.
  EXPECT_EQ(TestPinpad(params, nullptr, kSearchWhenFailing, &info), 0);
  EXPECT_EQ(PINPAD_PORT(), 100);
  EXPECT_EQ(info, 0x1234);
  EXPECT_NE(Ini().find("ComPort=100"), std::string::npos);
  EXPECT_NE(MainLog(dir_.path()).find("Find pinpad at 100 port. Update pinpad.ini"), std::string::npos);
  // Empty roots are set again so that later tests do not search this tree.
  SetUsbSearchRootsForTests(UsbSearchRoots{});
}

TEST_F(SimTest, RestartAndAnUnpluggedPinpad) {
  SimOptions options;
  options.restartMs = 1200;  // longer than three unanswered transmissions
  options.unplugMs = 300;
  StartSim(options);
  ASSERT_EQ(drvOpenComPort(9, kSpeedIndex115200, 0), 0);
  // After the restart the PIN pad stays silent for 1200 ms, so the first readiness fails. That
  // failure and the 400 ms pause together outlast the boot.
  EXPECT_EQ(termRestartPinpad(), 0);
  EXPECT_EQ(Ready(), 99) << "still booting";
  usleep(400000);
  EXPECT_EQ(Ready(), 0);

  sim_->AddFault(Fault::kUnplug);  // read by the simulator's thread only at its next answer
  // The unplugged PIN pad fails this exchange. The loop then tries every 100 ms, for up to 2
  // seconds, until the link has reopened the port.
  EXPECT_NE(Ready(), 0);
  uint16_t result = 99;
  for (int i = 0; i < 20 && result != 0; ++i) {
    usleep(100000);
    result = Ready();
  }
  EXPECT_EQ(result, 0) << "the port is reopened on the new device";
}

// A handler of the test's own: answers command 0x78 with a long message.
class LongAnswer : public MessageHandler {
 public:
  // Returning false for any other command leaves it to the simulator's other handling. The 40,000
  // bytes cycle through 0-250, so a lost, repeated or shifted block changes the values checked.
  // The 0x33 given here is what DoExchangeWithPP returns.
  bool OnMessage(const SimMessage& message, SimSession& session) override {
    if (message.command != 0x78) return false;
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    return session.Reply(message, 0x33, data);
  }
};

TEST_F(SimTest, HandlersAnswerFirstAndLongMessagesPass) {
  SimOptions options;
  StartSim(options);
  sim_->AddHandler(std::make_unique<LongAnswer>());
  ASSERT_EQ(drvOpenComPort(9, kSpeedIndex115200, 0), 0);
  T_MessageBuf<4> request;
  request.msg()->command = 0x78;
  request.msg()->length = 0;
  LongMessageDynamic reply;
  EXPECT_EQ(DoExchangeWithPP(9, request.msg(), &reply, 10, 0), 0x33);
  ASSERT_EQ(reply.msg()->length, 40000);
  for (int i = 0; i < 40000; ++i) ASSERT_EQ(reply.msg()->data()[i], i % 251);

  request.msg()->command = 0x79;  // nobody knows it
  // No handler takes 0x79, and the exchange reports 252.
  EXPECT_EQ(DoExchangeWithPP(9, request.msg(), &reply, 3, 0), 252);
}

TEST_F(SimTest, SameFramingOverTcp) {
  // Port 0 lets the channel take a free port, which port() reads back.
  TcpChannel tcp(0);
  ASSERT_TRUE(tcp.ok());
  PinpadSim sim(&tcp, SimOptions{});
  std::atomic<bool> stop{false};
  std::thread runner([&] { sim.Run(stop); });
  T_Addr_Params a;
  a.type = 5;
  a.address[0] = 127;
  a.address[3] = 1;
  a.port = tcp.port();
  uint32_t handle = tdrv_Call(&a, nullptr);
  ASSERT_NE(handle, 0u);
  // One data frame, sequence 0, holding command 0x50 with message id 42.
  std::vector<uint8_t> frame = Peer::DataFrame(0, Peer::Image(0x50, 42, {0x83, 2, 0, 0, 0, 1}));
  ASSERT_EQ(tdrv_Send(handle, frame.data(), static_cast<uint32_t>(frame.size())), (int32_t)frame.size());
  std::vector<uint8_t> got;
  // Reads for up to 30 times 200 ms, until at least two bytes have come and the last is ETX.
  for (int i = 0; i < 30 && (got.size() < 2 || got.back() != pplink::ETX); ++i) {
    uint8_t buffer[1024];
    int32_t n = tdrv_RecvTmo(handle, buffer, sizeof buffer, 200);
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  ASSERT_FALSE(got.empty());
  // The first byte acknowledges the frame sent; the answer's frame follows it.
  EXPECT_EQ(got[0], pplink::EOT);
  ASSERT_GT(got.size(), 3u);
  uint8_t sequence = 0;
  uint8_t payload[255];
  // The answer's frame text lies between the first three bytes and the closing ETX.
  int n = pplink::DecodeTypedFrameText(got.data() + 3, got.size() - 4, &sequence, payload);
  ASSERT_GT(n, 7);
  EXPECT_EQ(payload[0], 0);  // answered
  // The request's id 42 comes back, low byte first.
  EXPECT_EQ(payload[3] | payload[4] << 8, 42);
  EXPECT_EQ(payload[6], 0x80);
  const uint8_t eot = pplink::EOT;
  // Acknowledging the answer lets the simulator's send end before it is stopped.
  EXPECT_EQ(tdrv_Send(handle, &eot, 1), 1);
  stop = true;
  runner.join();
  tdrv_Hangup(handle);
}

// The PC's end of a TCP link, frame by frame: sends one message in one data
// frame and takes the PIN pad's answer, acknowledging it.
class TcpPc {
 public:
  explicit TcpPc(uint16_t port) {
    T_Addr_Params a;
    a.type = 5;
    a.address[0] = 127;
    a.address[3] = 1;
    a.port = port;
    handle_ = tdrv_Call(&a, nullptr);
  }
  ~TcpPc() {
    if (handle_ != 0) tdrv_Hangup(handle_);
  }
  bool ok() const { return handle_ != 0; }
  // The answer's payload (command, length, id, data); empty when none came.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> frame = Peer::DataFrame(0, image);
    if (tdrv_Send(handle_, frame.data(), static_cast<uint32_t>(frame.size())) != static_cast<int32_t>(frame.size())) return {};
    std::vector<uint8_t> got;
    // The same reading as in SameFramingOverTcp, but with up to 50 reads and at least three bytes
    // before an ETX counts.
    for (int i = 0; i < 50 && (got.size() < 3 || got.back() != pplink::ETX); ++i) {
      uint8_t buffer[1024];
      int32_t n = tdrv_RecvTmo(handle_, buffer, sizeof buffer, 200);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    // Anything shorter than four bytes or not starting with EOT counts as no answer.
    if (got.size() < 4 || got[0] != pplink::EOT) return {};
    uint8_t sequence = 0;
    uint8_t payload[255];
    int n = pplink::DecodeTypedFrameText(got.data() + 3, got.size() - 4, &sequence, payload);
    // Fewer than 7 payload bytes cannot hold the header fields the tests read.
    if (n < 7) return {};
    const uint8_t eot = pplink::EOT;
    // The acknowledgement lets the PIN pad's send end.
    tdrv_Send(handle_, &eot, 1);
    return std::vector<uint8_t>(payload, payload + n);
  }

 private:
  uint32_t handle_ = 0;
};

TEST_F(SimTest, ScenarioPlayedOverTcp) {
  pinpadsim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario("[pinpad]\nreadiness model-name=TCPPAD\nexpect op=1 amount=10000 form=fixed\n"
                            "answer-code code=4104\n",
                            ParseOptions{}, scenario, &error))
      << error;
  TcpChannel tcp(0);
  ASSERT_TRUE(tcp.ok());
  const std::string transcript = dir_ / "pinpad.txt";
  bool played = false;
  // The player runs on its own thread; played and error are read only after the join.
  std::thread player([&] { played = ScenarioPlayer(tcp, scenario, transcript).Run(&error, 0); });
  TcpPc pc(tcp.port());
  ASSERT_TRUE(pc.ok());
  // The readiness answer must name the model set in the scenario.
  std::vector<uint8_t> readiness = pc.Exchange(Peer::Image(0x50, 42, {}));
  EXPECT_NE(std::string(readiness.begin(), readiness.end()).find("TCPPAD=*="), std::string::npos);
  // Amount 10000 in bytes 0-1 and op 1 in byte 6, matching the scenario's expect line.
  std::vector<uint8_t> request(69, 0);
  request[0] = 0x10;  // 10000, low byte first
  request[1] = 0x27;
  request[6] = 1;
  std::vector<uint8_t> answer = pc.Exchange(Peer::Image(0x6D, 43, request));
  player.join();
  EXPECT_TRUE(played) << error;
  // The answer's 13 bytes end with the scenario's code 4104 in bytes 11-12, low byte first.
  ASSERT_EQ(answer.size(), 13u);
  EXPECT_EQ(answer[3] | answer[4] << 8, 43);
  EXPECT_EQ(answer[6], 0x80);  // the reply bit
  EXPECT_EQ(answer[11] | answer[12] << 8, 4104);
  EXPECT_NE(testsupport::ReadFile(transcript).find("request fixed op=1 amount=10000"), std::string::npos);
}

}  // namespace
