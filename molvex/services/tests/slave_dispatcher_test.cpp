/*
 * Drives the slave command dispatcher, through slvDoCommand and the fixture's Slave helper, and
 * checks each device handler's statuses, reply bodies and side effects. InstallRecordingUi points
 * the print and getKey entries of slvUi at captureless lambdas that log into the test's UiRecord,
 * so assertions compare the logged call strings. The statuses seen are 0 for served or ignored
 * requests, 13 for packets or bodies too short to use, 5 for the reboot notice and 6 for heartbeat
 * data. The last two come with no reply body. Some tests also install shell-runner, beeper,
 * magnetic-reader or heartbeat hooks of their own.
 */
#include <string>
#include <vector>

#include "molvex/services/registration.h"
#include "molvex/ui/ui_registration.h"
#include "molvex/ui/watched_state.h"
#include "services_fixture.h"

namespace {

// The print engine and keyboard as the dispatcher reaches them, recorded.
struct UiRecord {
  std::vector<std::string> calls;
  // Queued keyboard codes; getKey hands them out front first and answers -2 once the queue is
  // empty.
  std::vector<int> keys;
  // What openPrinter and initNewCheck return, so a test can make either fail; PrinterOpenModes
  // uses 7 and 253.
  int openResult = 0;
  int newCheckResult = 0;
};
// The table holds plain function pointers, so the lambdas cannot capture; they reach the current
// test's record through this global, set on each SetUp.
UiRecord* g_ui = nullptr;

void InstallRecordingUi(UiRecord& record) {
  g_ui = &record;
  // stdKey and setCardState are left as the table already had them.
  SlvUiCalls& ui = slvUi();
  ui.initNewCheck = [] { g_ui->calls.push_back("new"); return g_ui->newCheckResult; };
  ui.reprintLastCheck = [](int mode) { g_ui->calls.push_back("reprint " + std::to_string(mode)); return 0; };
  ui.openPrinter = [](int mode) { g_ui->calls.push_back("open " + std::to_string(mode)); return g_ui->openResult; };
  ui.writeSpoolAndPrint = [](const char* text, uint8_t attributes) {
    g_ui->calls.push_back("line " + std::to_string(attributes) + " " + text);
  };
  ui.doneNewCheck = [] { g_ui->calls.push_back("done"); };
  ui.setPrintCounter = [](uint8_t counter) { g_ui->calls.push_back("counter " + std::to_string(counter)); };
  ui.getKey = [] {
    // -2 is also the no-key value that drvGetKey returns.
    if (g_ui->keys.empty()) return -2;
    int key = g_ui->keys.front();
    g_ui->keys.erase(g_ui->keys.begin());
    return key;
  };
}

class SlaveDispatcherTest : public ServicesFixture {
 protected:
  void SetUp() override {
    ServicesFixture::SetUp();
    // Runs after ServicesFixture::SetUp, so these entries are the ones in force for the test body.
    InstallRecordingUi(ui_);
  }
  UiRecord ui_;
};

TEST_F(SlaveDispatcherTest, EmptyRequestResetsTheCardRecord) {
  // Track 2 is filled first so that finding it cleared proves the empty request reset the card
  // record.
  std::snprintf(slvState().card.track2, sizeof slvState().card.track2, "%s", "4000=12");
  LongMessageDynamic request;
  LongMessageDynamic reply;
  request.msg()->length = 0;
  EXPECT_EQ(slvDoCommand(reply, request), 0);
  EXPECT_EQ(reply.msg()->length, 0);
  EXPECT_EQ(slvState().card.track2[0], 0);
}

TEST_F(SlaveDispatcherTest, RequestShorterThanAPacketIsRefused) {
  LongMessageDynamic request;
  LongMessageDynamic reply;
  // Three bytes are fewer than a packet header; the refusal code 13 shows both as the return value
  // and as the reply's command.
  request.msg()->length = 3;
  request.msg()->data()[0] = 1;
  EXPECT_EQ(slvDoCommand(reply, request), 13);
  EXPECT_EQ(reply.msg()->command, 13);
  EXPECT_EQ(reply.msg()->length, 0);
}

TEST_F(SlaveDispatcherTest, ReplyEchoesThePacketHeader) {
  // An empty body gives a reply that is only the header: length 5, with the operation, the device
  // and the extra byte 0x5A echoed and a body length of 0.
  Answer answer = Slave(2, 35, {}, 0x5A);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.length, 5);
  EXPECT_EQ(answer.operation, 2);
  EXPECT_EQ(answer.device, 35);
  EXPECT_EQ(answer.extra, 0x5A);
  EXPECT_EQ(answer.bodyLength, 0);
}

// Requests that are not served answer 0 with an empty body.
TEST_F(SlaveDispatcherTest, UnservedOperationsAndDevices) {
  struct Case {
    uint8_t operation, device;
    uint16_t status;
  } cases[] = {{7, 3, 0}, {7, 38, 0}, {1, 99, 0}, {3, 99, 0}, {2, 35, 0}, {3, 35, 0}, {7, 49, 0}, {7, 47, 0}};
  for (const Case& c : cases) {
    // Each case carries a three-byte body, so an empty answer cannot come from a length check.
    Answer answer = Slave(c.operation, c.device, {1, 2, 3});
    EXPECT_EQ(answer.status, c.status) << int(c.operation) << "/" << int(c.device);
    EXPECT_EQ(answer.command, c.status);
    EXPECT_EQ(answer.body.size(), 0u);
  }
}

// Every handler checks its body length before it reads the body.
TEST_F(SlaveDispatcherTest, ShortBodiesAreRefused) {
  struct Case {
    uint8_t operation, device;
    size_t length;
  } cases[] = {
      {1, 3, 0}, {3, 3, 0}, {1, 38, 6}, {2, 38, 7}, {3, 38, 4}, {3, 40, 33}, {3, 43, 0},
  };
  for (const Case& c : cases) {
    // Each body is too short for its operation and device; the answer is 13 with a zero reply
    // length.
    Answer answer = Slave(c.operation, c.device, std::vector<uint8_t>(c.length, 'A'));
    EXPECT_EQ(answer.status, 13) << int(c.operation) << "/" << int(c.device) << " b=" << c.length;
    EXPECT_EQ(answer.length, 0);
  }
  // No handler reached the printer before refusing.
  EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(SlaveDispatcherTest, BodyLongerThanTheMessageIsCutToWhatArrived) {
  LongMessageDynamic request;
  LongMessageDynamic reply;
  // Operation 3 on device 3 prints a line: attribute 0x10, logged as 16, then the text "AB".
  FillRequest(request, 3, 3, Bytes("\x10" "AB"));
  request.msg()->data()[3] = 200;  // claims 200 bytes, carries 3
  EXPECT_EQ(slvDoCommand(reply, request), 0);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0], "line 16 AB");
}

TEST_F(SlaveDispatcherTest, EveryPacketOfARequestIsServed) {
  LongMessageDynamic first;
  FillRequest(first, 3, 3, Bytes("\x01" "one"));
  LongMessageDynamic second;
  FillRequest(second, 3, 3, Bytes("\x02" "two"));
  LongMessageDynamic request;
  // Two complete packets are copied back to back into one request, and both lines must be printed
  // in order.
  const uint16_t a = first.msg()->length;
  const uint16_t b = second.msg()->length;
  // allocate sizes the buffer before the raw copies; the length field is set to the sum
  // afterwards.
  request.allocate(a + b, 0);
  std::memcpy(request.msg()->data(), first.msg()->data(), a);
  std::memcpy(request.msg()->data() + a, second.msg()->data(), b);
  request.msg()->length = static_cast<uint16_t>(a + b);
  LongMessageDynamic reply;
  EXPECT_EQ(slvDoCommand(reply, request), 0);
  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"line 1 one", "line 2 two"}));
}

TEST_F(SlaveDispatcherTest, ReplyNeverGrowsPastAFixedMessage) {
  // A 600-byte file is opened with operation 1 and then read whole with operation 2 into a reply
  // buffer of only 64 bytes.
  testsupport::WriteFile(Path("BIG.BIN"), std::string(600, 'x'));
  LongMessageDynamic request;
  FillRequest(request, 1, 38, Cat({Bytes("RR"), Le32(0), Bytes("BIG.BIN")}));
  T_MessageBuf<64> small;
  LongMessageStatic reply(small.bytes, sizeof small.bytes);
  EXPECT_EQ(slvDoCommand(reply, request), 0);
  FillRequest(request, 2, 38, Cat({Le32(0), Le32(600)}));
  EXPECT_EQ(slvDoCommand(reply, request), 0);
  EXPECT_EQ(reply.msg()->length, 64);
  // The body-length byte says 59, the 64 bytes less the 5 header bytes, so the read is cut to fit
  // the buffer.
  EXPECT_EQ(reply.msg()->data()[3], 59);
}

TEST_F(SlaveDispatcherTest, PrinterOpenModes) {
  struct Case {
    std::vector<uint8_t> body;
    uint16_t status;
    std::vector<std::string> calls;
    uint16_t uiMode;
  } cases[] = {
      {{0}, 0, {"new"}, 0},
      {{1}, 0, {"reprint 1"}, 0},
      {{2}, 7, {"open 2"}, 0},
      {{0, 0xFF, 0xFF}, 0, {"new"}, 0x60},
      {{1, 0x20, 0x00, 3}, 0, {"counter 3", "reprint 1"}, 0x20},
  };
  // The first body byte picks the action: 0 starts a new cheque, 1 reprints, and 2 only opens the
  // printer in that mode, whose result 7 becomes the status. Further bytes set the UI mode and, in
  // the four-byte case, the print counter before the reprint.
  ui_.openResult = 7;
  for (const Case& c : cases) {
    ui_.calls.clear();
    // The UI mode is cleared before each case, so the expected value shows only what that body
    // set.
    pcc_GetUImode() = 0;
    Answer answer = Slave(1, 3, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(ui_.calls, c.calls);
    EXPECT_EQ(pcc_GetUImode(), c.uiMode);
  }
  ui_.calls.clear();
  // A failing new-cheque start passes its result straight through as the status.
  ui_.newCheckResult = 253;
  EXPECT_EQ(Slave(1, 3, {0}).status, 253);
}

TEST_F(SlaveDispatcherTest, PrinterLinesAndClose) {
  // Attribute 0x40 is logged as 64; operation 4 ends the cheque with doneNewCheck.
  EXPECT_EQ(Slave(3, 3, Bytes("\x40" "TOTAL 10.00")).status, 0);
  EXPECT_EQ(Slave(3, 3, {0}).status, 0);  // an empty line still goes to the spool
  EXPECT_EQ(Slave(4, 3).status, 0);
  EXPECT_EQ(ui_.calls, (std::vector<std::string>{"line 64 TOTAL 10.00", "line 0 ", "done"}));
}

// The PIN pad's cheque reaches the print engine: the spool keeps the line.
TEST_F(SlaveDispatcherTest, ChequeGoesThroughThePrintEngine) {
  // Restores the real UI table, so the cheque goes through termInitNewCheck,
  // termWriteSpoolAndPrint and termDoneNewCheck, and SPLC.D can be read back.
  slvUiResetForTests();
  RegisterUiDevices();
  Slave(1, 3, {0});
  EXPECT_EQ(Slave(3, 3, Bytes("\x10" "PURCHASE")).status, 0);
  EXPECT_EQ(Slave(4, 3).status, 0);
  EXPECT_NE(testsupport::ReadFile(Path("SPLC.D")).find("PURCHASE"), std::string::npos);
  // Registration is undone so the devices and the display hook do not carry over into later tests.
  UnregisterDeviceFactoriesForTests();
  drvDisplayInitHook.Set(nullptr);
}

TEST_F(SlaveDispatcherTest, KeyboardDeliversStandardKeyCodes) {
  // Codes go through stdKey of their low byte: 0x0148 and 8 arrive as 4 and 9, and '1' as itself.
  ui_.keys = {'1', 0x0148, 8};
  Answer read = Slave(2, 2);
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.body, (std::vector<uint8_t>{'1', 4, 9}));
  ui_.keys = {'5', '6'};
  // Operation 1 throws away every waiting key, so the read after it returns nothing.
  EXPECT_EQ(Slave(1, 2).status, 0);
  EXPECT_TRUE(ui_.keys.empty());
  EXPECT_TRUE(Slave(2, 2).body.empty());
}

// The shell runner takes a captureless lambda; this global lets it record commands into the test's
// vector.
std::vector<std::string>* g_shell = nullptr;

TEST_F(SlaveDispatcherTest, ClockReadsAndSetsThePcTime) {
  uint32_t before_date = 0, before_time = 0;
  drvGetDateAndTime(&before_date, &before_time);
  // Operation 2 on device 5 answers two 32-bit values, the date as YYYYMMDD and the time as
  // HHMMSS.
  Answer read = Slave(2, 5);
  ASSERT_EQ(read.body.size(), 8u);
  EXPECT_EQ(Dword(read.body), before_date);  // YYYYMMDD (the test does not run across midnight)
  EXPECT_LE(Dword(read.body, 4), 235959u);

  std::vector<std::string> shell;
  g_shell = &shell;
  // Commands are recorded instead of run, so the machine's clock is left alone.
  drvSetShellRunnerForTests([](const char* command) {
    g_shell->push_back(command);
    return 0;
  });
  // Setting the clock issues two shell commands, day-month-year and hour:minute:second, with no
  // leading zeros.
  EXPECT_EQ(Slave(3, 5, Cat({Le32(20260102), Le32(30405)})).status, 0);
  drvSetShellRunnerForTests(nullptr);
  EXPECT_EQ(shell, (std::vector<std::string>{"date 2-1-2026", "time 3:4:5"}));
}

// The clock and the beeper ignore what they cannot use, and the merchant
// cheque answers every begin with its outcome in the body: none is a refusal.
TEST_F(SlaveDispatcherTest, IgnoredLengthsAreNoRefusal) {
  std::vector<std::string> shell;
  g_shell = &shell;
  drvSetShellRunnerForTests([](const char* command) {
    g_shell->push_back(command);
    return 0;
  });
  // Only an 8-byte body sets the clock; shorter and longer bodies answer 0 and change nothing.
  for (size_t length : {0u, 7u, 9u}) {
    Answer clock = Slave(3, 5, std::vector<uint8_t>(length, 1));
    EXPECT_EQ(clock.status, 0) << length;
    EXPECT_TRUE(clock.body.empty());
  }
  drvSetShellRunnerForTests(nullptr);
  EXPECT_TRUE(shell.empty());  // the PC's clock stays as it is

  std::vector<bool> beeps;
  slvSetBeeperForTests([&](bool error) { beeps.push_back(error); });
  // A beep request with no body sounds nothing and is still not refused.
  EXPECT_EQ(Slave(3, 32).status, 0);
  EXPECT_TRUE(beeps.empty());

  // Seven bytes carry no count, yet the begin answers 0 with a four-byte zero outcome.
  Answer begin = Slave(1, 44, std::vector<uint8_t>(7, 'A'));
  EXPECT_EQ(begin.status, 0);
  ASSERT_EQ(begin.body.size(), 4u);
  EXPECT_EQ(Dword(begin.body), 0u);
  EXPECT_EQ(slvState().merchant.expected, 0u);  // no count announced
}

TEST_F(SlaveDispatcherTest, RebootNoticeAnnouncesTheWait) {
  struct Case {
    std::vector<uint8_t> body;
    uint32_t wait;
  } cases[] = {{{}, 20000}, {Le32(1000), 20000}, {Le32(45000), 45000}, {{0x30, 0x75, 0}, 20000}};
  for (const Case& c : cases) {
    // rebootWaitMs is spoiled first so each case shows the value the notice stored. The wait never
    // drops below 20000 ms, and a three-byte body counts as no body.
    slvState().rebootWaitMs = 1;
    Answer answer = Slave(1, 41, c.body);
    EXPECT_EQ(answer.status, 5);
    EXPECT_EQ(answer.length, 0);
    EXPECT_EQ(slvGetRebootTimeout(), c.wait);
  }
}

TEST_F(SlaveDispatcherTest, HeartBeatDataGetNoReply) {
  std::vector<std::pair<int, uint32_t>> seen;
  slvSetHeartBeatHook([&](uint8_t status, uint32_t ms) { seen.emplace_back(status, ms); });
  // The body is 32-bit seconds and a status byte, so 90 seconds reach the hook as 90000 ms with
  // status 7.
  Answer answer = Slave(3, 45, Cat({Le32(90), {7}}));
  EXPECT_EQ(answer.status, 6);
  EXPECT_EQ(answer.length, 0);
  EXPECT_EQ(Slave(3, 45, Le32(90)).status, 6);  // too short: dropped
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<int, uint32_t>{7, 90000}));
}

TEST_F(SlaveDispatcherTest, CardholderAnswerKeepsItsText) {
  // A two-byte length leads the text, so 5 keeps "YES, " out of "YES, ok".
  EXPECT_EQ(Slave(3, 43, Cat({{5, 0}, Bytes("YES, ok")})).status, 0);
  EXPECT_EQ(slvGetCardholderText(), "YES, ");
  // A length of 0xFFFF with 900 bytes of text is capped at 701 characters.
  EXPECT_EQ(Slave(3, 43, Cat({{0xFF, 0xFF}, Bytes(std::string(900, 'z'))})).status, 0);
  EXPECT_EQ(slvGetCardholderText(), std::string(701, 'z'));
  EXPECT_EQ(Slave(3, 43, {40, 0, 'a', 'b'}).status, 0);  // the length claims more than came
  EXPECT_EQ(slvGetCardholderText(), "ab");
}

TEST_F(SlaveDispatcherTest, MonitoringStoresTheHostMessage) {
  // The two leading bytes are stored as two 32-bit values, followed by the text and its
  // terminator.
  EXPECT_EQ(Slave(3, 39, Cat({{3, 9}, Bytes("APPROVED\r\nTHANK YOU")})).status, 0);
  std::string record = testsupport::ReadFile(Path("hmsg.d"));
  // The record has a fixed size of 204 bytes: 8 of numbers and 196 of text.
  ASSERT_EQ(record.size(), 204u);
  EXPECT_EQ(record.substr(0, 8), std::string("\x03\0\0\0\x09\0\0\0", 8));
  EXPECT_EQ(record.substr(8, 20), std::string("APPROVED\r\nTHANK YOU\0", 20));

  // 400 characters are cut to 195, so the terminator still fits in the text field.
  Slave(3, 39, Cat({{1, 2}, Bytes(std::string(400, 'm'))}));
  record = testsupport::ReadFile(Path("hmsg.d"));
  ASSERT_EQ(record.size(), 204u);
  EXPECT_EQ(record.substr(8, 195), std::string(195, 'm'));
  EXPECT_EQ(record[8 + 195], '\0');
}

TEST_F(SlaveDispatcherTest, MagneticReaderDeliversTheTracks) {
  // The card state is cleared so that the absent state can only come from the read.
  termSetCardState(0);
  EXPECT_EQ(Slave(2, 4).body.size(), 0u);  // no reader: never a card
  EXPECT_EQ(termGetCardState(), kStateCardAbsent);
  SlvMagneticReader reader;
  reader.open = [] { return uint16_t{0}; };
  // Track 1 is filled to its full size with no terminator; track 2 is an ordinary string and track
  // 3 is empty.
  reader.test = [](char* t1, uint32_t s1, char* t2, uint32_t, char* t3, uint32_t) {
    std::memset(t1, 'B', s1);  // a track without its end
    std::strcpy(t2, "4000=2512");
    t3[0] = 0;
    return uint16_t{0};
  };
  slvSetMagneticReaderForTests(reader);
  EXPECT_EQ(Slave(1, 4).status, 0);
  Answer answer = Slave(2, 4);
  // Track 1 is cut to 78 characters plus a zero, then track 2 and the empty track 3 each end in a
  // zero: 90 bytes in all.
  std::string expected = std::string(78, 'B') + std::string("\0" "4000=2512\0\0", 12);
  EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), expected);
  EXPECT_STREQ(slvState().card.track2, "4000=2512");
  // The read is also published as the watched card state, which the empty request below clears.
  EXPECT_EQ(termGetCardState(), kStateCardPresent | kStateStripeRead);
  // A reset forgets the card: the screens know nothing of one.
  LongMessageDynamic empty;
  LongMessageDynamic reply;
  empty.msg()->length = 0;
  slvDoCommand(reply, empty);
  EXPECT_EQ(termGetCardState(), 0u);
}

TEST_F(SlaveDispatcherTest, BeeperSoundsTheRequestedBeep) {
  std::vector<bool> beeps;
  slvSetBeeperForTests([&](bool error) { beeps.push_back(error); });
  // Body 1 asks for the error beep, body 0 for the normal one.
  EXPECT_EQ(Slave(3, 32, {1}).status, 0);
  EXPECT_EQ(Slave(3, 32, {0}).status, 0);
  EXPECT_EQ(beeps, (std::vector<bool>{true, false}));
}

TEST_F(SlaveDispatcherTest, RegistrationMakesSlvInitThePlatformsSlaveStart) {
  RegisterSlaveServices();
  EXPECT_EQ(drvSlaveInitHook.get(), &slvInit);
  // Cleared so later tests start without a slave start hook.
  drvSlaveInitHook.Set(nullptr);
}

}  // namespace
