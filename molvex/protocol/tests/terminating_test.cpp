// Ending an operation early: the abort file, the controller and the notifications.
#include <string>

#include "molvex/protocol/msb_env.h"
#include "molvex/protocol/terminating.h"
#include "protocol_fixture.h"

namespace {

class Terminating : public ProtocolFixture {};

// Collects what would go to the PIN pad.
class CollectingEnv : public INotifyEnvironment {
 public:
  // Keeps the command and length of each message handed over, in the order it arrived.
  void Send(LongMessage& message) override {
    commands.push_back(message.msg()->command);
    lengths.push_back(message.msg()->length);
  }
  std::vector<uint8_t> commands;
  std::vector<uint16_t> lengths;
};

TEST_F(Terminating, FileTexts) {
  const struct {
    std::string text;
    uint8_t flag;
  } cases[] = {{"ABORT", 2}, {"cancel\r\n", 1}, {"Abort\n\n", 2}, {"CANCEL now", 0}, {"", 0}, {"ABORTX", 0}};
  // A file holding exactly ABORT or CANCEL in any case, with trailing CR/LF, gives flag 2 or 1.
  // Other text, extra words or an empty file give 0, but the file still counts as readable.
  for (const auto& c : cases) {
    testsupport::WriteFile(Path("POLLING.OFF"), c.text);
    bool readable = false;
    EXPECT_EQ(GetTerminatingFlag(Path("POLLING.OFF").c_str(), &readable), c.flag) << c.text;
    EXPECT_TRUE(readable);
  }
  bool readable = true;
  // A missing file gives flag 0 and clears readable.
  EXPECT_EQ(GetTerminatingFlag(Path("missing").c_str(), &readable), 0);
  EXPECT_FALSE(readable);
  EXPECT_FALSE(ReadTerminatingFile(Path("missing").c_str()).present);
  // The text, as the warning about it shows it: the first 100 bytes, without trailing control characters.
  testsupport::WriteFile(Path("POLLING.OFF"), "Stop please\r\n" + std::string(120, 'x'));
  // 13 characters plus 120 are cut to the first 100, so 87 'x' remain. The inner CR/LF stays
  // because only trailing control characters are stripped.
  EXPECT_EQ(ReadTerminatingFile(Path("POLLING.OFF").c_str()).text, "Stop please\r\n" + std::string(87, 'x'));
  testsupport::WriteFile(Path("POLLING.OFF"), "Stop please\r\n");
  const TerminatingFile file = ReadTerminatingFile(Path("POLLING.OFF").c_str());
  EXPECT_TRUE(file.present && file.readable);
  EXPECT_EQ(file.text, "Stop please");
}

TEST_F(Terminating, RepeatedRequestRefusesAnotherUntilItsTriesAreUsed) {
  TerminatingController& c = TerminatingController::instance();
  // While the abort request still has tries left, a manual request is refused. After 100 tries it
  // is inactive, and new requests are accepted again.
  EXPECT_TRUE(c.setCurrentOperation(kTerminateAbort, 1));
  EXPECT_TRUE(c.isAbortActive());
  EXPECT_FALSE(c.setCurrentOperation(kTerminateManual, 0));
  for (int i = 0; i < 100; ++i) c.nextTryNotificate();
  EXPECT_FALSE(c.isAbortActive());
  EXPECT_TRUE(c.setCurrentOperation(kTerminateManual, 0));
  EXPECT_TRUE(c.setCurrentOperation(kTerminateRemoteState, 0));
  EXPECT_FALSE(c.isAbortActive());
}

TEST_F(Terminating, CancelFileBecomesOkAndNotifiesSpacedOut) {
  testsupport::WriteFile(Path("POLLING.OK"), "old");
  testsupport::WriteFile(Path("POLLING.OFF"), "CANCEL");
  // Handling a CANCEL file removes POLLING.OFF, moves its text into POLLING.OK over the old
  // content, and queues a cancel notification retried 100 times.
  MsbDavizEnv env('P', 1);
  env.ProcessTerminatingFlags();
  EXPECT_FALSE(testsupport::FileExists(Path("POLLING.OFF")));
  EXPECT_EQ(testsupport::ReadFile(Path("POLLING.OK")), "CANCEL");
  EXPECT_NE(Log().find("Operation terminated by file POLLING.OFF"), std::string::npos);
  EXPECT_NE(Log().find("Run cancel notify (retry 100 times)"), std::string::npos);

  CollectingEnv sink;
  const uint64_t start = drvGetTimeMSec64();
  // Busy-polls until two notifications have gone out; the second must come at least 650 ms after
  // start. The first is command 0x50 with no body.
  while (sink.commands.size() < 2) {
    env.notifications().RefreshNotifications(nullptr);
    env.notifications().SendNotifications(sink);
  }
  EXPECT_GE(drvGetTimeMSec64() - start, 650u);
  EXPECT_EQ(sink.commands[0], 0x50);
  EXPECT_EQ(sink.lengths[0], 0);
}

TEST_F(Terminating, AbortHandlerSendsItsTriesPlusOne) {
  AbortNotifyHandler manual(*GetTerminatingKind(kTerminateManual));
  LongMessageDynamic m;
  // The manual handler sends one notification, 0x5B with 4 bytes starting with 1008 little-endian,
  // then asks to stop and sends nothing more.
  EXPECT_TRUE(manual.GetNotify(m));
  EXPECT_EQ(m.msg()->command, 0x5B);
  EXPECT_EQ(m.msg()->length, 4);
  EXPECT_EQ(m.msg()->data()[0], 1008 & 0xFF);
  EXPECT_EQ(m.msg()->data()[1], 1008 >> 8);
  EXPECT_TRUE(manual.IsNeedStop(nullptr));
  EXPECT_FALSE(manual.GetNotify(m));
  AbortNotifyHandler cancel(*GetTerminatingKind(kTerminateCancel));
  // The cancel handler does not ask to stop.
  EXPECT_FALSE(cancel.IsNeedStop(nullptr));
}

TEST_F(Terminating, InvalidTextIsReportedOnceUntilTheFileIsGone) {
  MsbDavizEnv env('P', 1);
  auto count = [&] {
    std::string log = Log();
    size_t n = 0;
    // Counting starts at the first full warning for 'STOP' and then counts every later "WARNING!
    // Invalid text".
    for (size_t at = log.find("WARNING! Invalid text in POLLING.OFF: 'STOP'"); at != std::string::npos;
         at = log.find("WARNING! Invalid text", at + 1)) {
      ++n;
    }
    return n;
  };
  testsupport::WriteFile(Path("POLLING.OFF"), "STOP\n");
  env.ProcessTerminatingFlags();
  // The same invalid file, still present, is warned about only once.
  env.ProcessTerminatingFlags();
  EXPECT_EQ(count(), 1u);
  std::remove(Path("POLLING.OFF").c_str());
  // Removing the file rearms the warning, so writing it again logs a second one.
  env.ProcessTerminatingFlags();
  testsupport::WriteFile(Path("POLLING.OFF"), "STOP");
  env.ProcessTerminatingFlags();
  EXPECT_EQ(count(), 2u);
  // Invalid text never queues a notification.
  EXPECT_EQ(env.notifications().size(), 0u);
}

}  // namespace
