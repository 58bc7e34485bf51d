// The TTK session at the unit level: the request's header and the terminal
// log against a terminal played by the test on 127.0.0.1, and the handling
// of single messages. Whole sessions (answers, faults, polling, aborts) are
// scenario files played by pinpad-sim against the real molvex.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result_codes.h"
#include "molvex/link/device_access.h"
#include "molvex/link/numbered_connections.h"
#include "molvex/protocol/client_factory.h"
#include "molvex/protocol/terminating.h"
#include "molvex/protocol/ttk_client.h"
#include "molvex/protocol/ttk_wire.h"
#include "molvex/ui/param_records.h"
#include "molvex/ui/screens.h"
#include "protocol_fixture.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string TagText(const Bytes& body, uint32_t tag) {
  size_t n = 0;
  const uint8_t* v = TtkFindTag(body.data(), body.size(), tag, &n);
  return v != nullptr ? std::string(reinterpret_cast<const char*>(v), n) : std::string("<none>");
}

// The terminal's end of one connection.
class TerminalPeer {
 public:
  explicit TerminalPeer(int fd) : fd_(fd) {}
  // The peer owns the descriptor and closes it once, here or through Close.
  ~TerminalPeer() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Loops poll and read until n bytes have come. It fails on a timeout, an error or the peer
  // closing (read of 0). The timeout applies to each poll, so the total wait can be longer.
  bool ReadExact(uint8_t* out, size_t n, int timeoutMs) {
    size_t have = 0;
    while (have < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t got = read(fd_, out + have, n - have);
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }
  // A frame is a two-byte big-endian length, then the body. For example, the prefix FD E8 is
  // 65000. A zero length returns an empty body without another read.
  std::optional<Bytes> Read(int timeoutMs = 5000) {
    uint8_t prefix[2];
    if (!ReadExact(prefix, 2, timeoutMs)) return std::nullopt;
    Bytes body((prefix[0] << 8) | prefix[1]);
    if (!body.empty() && !ReadExact(body.data(), body.size(), timeoutMs)) return std::nullopt;
    return body;
  }
  // Writes bytes without framing; the test uses it to send a bare length prefix.
  void Raw(const Bytes& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void Send(const Bytes& body) {
    Bytes frame{static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    frame.insert(frame.end(), body.begin(), body.end());
    Raw(frame);
  }

 private:
  int fd_;
};

// A listening terminal that plays a script on each connection it accepts.
class FakeTerminal {
 public:
  using Script = std::function<void(TerminalPeer&)>;
  // Joins the script thread, since it uses listener_ and accepted_ of this object.
  ~FakeTerminal() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  // Starts one thread that waits 5 seconds for a single connection; if none comes, the script
  // never runs and accepted stays 0. thread_ must not be joinable when Play is called again,
  // because assigning to a joinable std::thread terminates.
  void Play(Script script) {
    thread_ = std::thread([this, script] {
      const int fd = listener_.Accept(5000);
      if (fd < 0) return;
      ++accepted_;
      TerminalPeer peer(fd);
      script(peer);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int accepted() const { return accepted_; }

 private:
  testsupport::LoopbackListener listener_{4};
  std::thread thread_;
  int accepted_ = 0;
};

// A final answer to request: its number3 echoed in 0x83 unless told otherwise.
Bytes Answer(const Bytes& request, const std::vector<std::pair<uint32_t, std::string>>& tags, bool echo = true) {
  // Builds a "PUR" answer whose number3 is copied from the request into the answer's number3 tag,
  // followed by the given tags.
  TtkTlvWriter w;
  w.Add(kTtkTagNameAnswer, "PUR", 3);
  std::string number3 = TagText(request, kTtkTagNumber3);
  // Flipping the first character between '9' and '8' makes the echo differ whatever it was.
  if (!echo) number3[0] = number3[0] == '9' ? '8' : '9';
  w.Add(kTtkTagAnswerNumber3, number3.data(), number3.size());
  for (const auto& [tag, text] : tags) w.Add(tag, text.data(), text.size());
  return w.bytes();
}

// Builds an "INF" message carrying the given state text.
Bytes Status(const char* state) {
  TtkTlvWriter w;
  w.Add(kTtkTagName, "INF", 3);
  w.Add(kTtkTagState, state, std::strlen(state));
  return w.bytes();
}

// Builds a "CMD" message with the command as two little-endian bytes and its data.
Bytes Command(uint16_t command, const Bytes& data) {
  TtkTlvWriter w;
  w.Add(kTtkTagName, "CMD", 3);
  uint8_t c[2] = {static_cast<uint8_t>(command), static_cast<uint8_t>(command >> 8)};
  w.Add(kTtkTagCommand, c, 2);
  w.Add(kTtkTagCommandData, data.data(), data.size());
  return w.bytes();
}

class TtkSessionTest : public ProtocolFixture {
 protected:
  void SetUp() override {
    ProtocolFixture::SetUp();
    RegisterLinkDevices();
  }
  void TearDown() override {
    // Hangs up every link before the base resets the paths.
    tdrv_HangupAll();
    ProtocolFixture::TearDown();
  }
  static constexpr uint32_t kLoopback = 0x7F000001;

  DavizParams Purchase(uint32_t amount = 10000) {
    DavizParams p;
    p.SetOperType(1);
    p.SetAmount(amount);
    return p;
  }
  void WriteIni(const std::string& text) { testsupport::WriteFile(Path("pinpad.ini"), text); }
  // A purchase by a client of its own against the terminal, which has played its script by the end.
  template <typename Terminal>
  uint16_t PurchaseAgainst(Terminal& terminal, DavizResult& result) {
    DavizParams params = Purchase();
    uint16_t code;
    {
      // The client lives only in this block, so it is destroyed before Join waits for the terminal
      // thread to end its script.
      TtkPciDssClient client(kLoopback, terminal.port());
      code = client.Perform(params, result);
    }
    terminal.Join();
    return code;
  }
};

TEST_F(TtkSessionTest, PurchaseServesCommandsAndStatusesThenReadsTheAnswer) {
  WriteIni("PinpadLog=1\n");
  FakeTerminal terminal;
  Bytes request, readinessReply, goodbye;
  // The script reads the request, sends status 4 and command 0x50, and reads the client's reply to
  // that command. It then sends a bare length prefix, the answer, and reads the closing message.
  terminal.Play([&](TerminalPeer& peer) {
    request = peer.Read().value_or(Bytes{});
    peer.Send(Status("4"));
    peer.Send(Command(0x50, {0, 0, 0, 0, 0, 1}));
    readinessReply = peer.Read().value_or(Bytes{});
    peer.Raw({0xFD, 0xE8});  // a length of 65,000 is no message
    peer.Send(Answer(request, {{0x9B, "00"}, {0x8C, "A1B2C3"}, {0x98, "612345678901"}, {0x84, "10000"}}));
    goodbye = peer.Read().value_or(Bytes{});
  });
  DavizResult result;
  const uint16_t code = PurchaseAgainst(terminal, result);
  EXPECT_EQ(code, kResultOk);
  // The auth code and RRN come from tags 0x8C and 0x98 of the answer.
  EXPECT_EQ(DavizResultBase::Text(result.authCode), "A1B2C3");
  EXPECT_EQ(DavizResultBase::Text(result.rrn), "612345678901");

  EXPECT_EQ(TagText(request, kTtkTagName), "PUR");
  EXPECT_EQ(TagText(request, 0x1A), "C");
  // The amount 10000 goes as 12 zero-padded digits.
  EXPECT_EQ(TagText(request, kTtkTagNumber4), "000000010000");
  EXPECT_EQ(TagText(request, kTtkTagNumber3).size(), 10u);
  EXPECT_EQ(TagText(request, 0x3E), "65000");
  EXPECT_EQ(TagText(request, kTtkTagSerial).size(), 12u);

  EXPECT_EQ(TagText(readinessReply, kTtkTagName), "CMD");
  // The command reply carries command 0 as two zero bytes and more than 65 bytes of data.
  EXPECT_EQ(TagText(readinessReply, kTtkTagCommand), std::string("\0\0", 2));
  EXPECT_GT(TagText(readinessReply, kTtkTagCommandData).size(), 65u);
  EXPECT_EQ(TagText(goodbye, kTtkTagName), "DSC");
  // The closing "DSC" message carries a zero amount.
  EXPECT_EQ(TagText(goodbye, kTtkTagNumber4), "000000000000");

  const std::string log = testsupport::ReadFile(Path(kTtkLogFile));
  EXPECT_NE(log.find(" >\n"), std::string::npos);
  EXPECT_NE(log.find(" <\n"), std::string::npos);
  EXPECT_NE(log.find("|"), std::string::npos);
}

TEST_F(TtkSessionTest, ARepeatedAbortStopsAfterItsHundredthMessage) {
  // Two tries left: over a silence long enough for four, two abort messages go out.
  TerminatingController& controller = TerminatingController::instance();
  ASSERT_TRUE(controller.setCurrentOperation(kTerminateAbort, 1));
  // Uses up all but two of kMaxTries, so the controller still permits two abort messages.
  for (uint32_t i = 0; i < TerminatingController::kMaxTries - 2; ++i) controller.nextTryNotificate();
  FakeTerminal terminal;
  int aborts = 0;
  terminal.Play([&](TerminalPeer& peer) {
    Bytes request = peer.Read().value_or(Bytes{});
    // Reads for up to six "ABR" messages, stopping at the first silence of 1800 ms, then answers
    // CE, which the client reports as 4119.
    while (aborts < 6) {
      auto message = peer.Read(1800);
      if (!message) break;
      if (TagText(*message, kTtkTagName) == "ABR") ++aborts;
    }
    peer.Send(Answer(request, {{0x9B, "CE"}}));
    peer.Read();
  });
  DavizResult result;
  const uint16_t code = PurchaseAgainst(terminal, result);
  EXPECT_EQ(code, 4119);
  EXPECT_EQ(aborts, 2);
  // The controller is a singleton, so its state is cleared before other tests run.
  controller.reset();
}

TEST_F(TtkSessionTest, ConnectTimeoutComesFromTheIniOrIs90Seconds) {
  const struct {
    const char* ini;
    uint32_t ms;
  } cases[] = {{"", 90000},
               {"PinpadIPConnectTimeout=2500\n", 2500},
               {"PinpadIPConnectTimeout=0\n", 90000},
               {"PinpadIPConnectTimeout=-5\n", 90000},
               {"PinpadIPConnectTimeout=soon\n", 90000}};
  for (const auto& c : cases) {
    WriteIni(c.ini);
    EXPECT_EQ(ttkGetConnectTimeout(), c.ms) << c.ini;
  }
}

// A session without a connection: TtkHandleReply alone.
class NoTerminal : public TtkSessionEnv {
 public:
  // Counts command replies, which status and answer handling must not send.
  void SendCommandReply(const LongMessage&) override { ++replies; }
  HostRelay& relay() override { return relay_; }
  int replies = 0;

 private:
  HostRelay relay_;
};

TEST_F(TtkSessionTest, AnAnswerWithoutResponseCodeIsMalformed) {
  TtkTlvWriter request;
  request.Add(kTtkTagName, "PUR", 3);
  request.Add(kTtkTagNumber3, "0000000042", 10);
  // The answer echoes number3 but has no tag 0x9B, and that alone makes it malformed.
  Bytes answer = Answer(request.bytes(), {{0x8C, "123456"}});
  NoTerminal env;
  DavizParams params = Purchase();
  DavizResult result;
  EXPECT_EQ(TtkHandleReply(env, 1, request.bytes(), answer.data(), answer.size(), result, params),
            kResultMalformedAnswer);
}

TEST_F(TtkSessionTest, StatusMessagesShowTheWaitingWallpaperOrNone) {
  TMemoryParamRecords records;
  // Two screen records, 50 and 177, each with the same control tags, so both can be shown as
  // wallpaper.
  for (uint32_t screen : {50u, 177u}) {
    std::vector<uint8_t> control, record;
    tlvbytes::PutNumber(control, 0xDF0D, 1);
    tlvbytes::PutNumber(control, 0xDF8041, 0);
    tlvbytes::PutNumber(record, kTagRecordId, screen);
    tlvbytes::Put(record, kTagControl, control);
    records.Add(kTagScreen, record);
  }
  termSetParamRecords(&records);
  termShowWallpaper(50, T_Screen_Options{});
  ASSERT_EQ(termGetWallpaperScreenID(), 50u);

  NoTerminal env;
  DavizParams params = Purchase();
  DavizResult result;
  const Bytes request;
  auto status = [&](const char* state) {
    Bytes message = Status(state);
    return TtkHandleReply(env, 1, request, message.data(), message.size(), result, params);
  };
  EXPECT_EQ(status("4"), kTtkContinue);  // the terminal works on: nothing changes
  EXPECT_EQ(termGetWallpaperScreenID(), 50u);
  // With an abort pending, state 14 clears the abort request and switches the wallpaper to 177.
  TerminatingController::instance().setCurrentOperation(kTerminateAbort, 1);
  EXPECT_EQ(status("14"), kTtkContinue);  // it waits: the request is dropped, the waiting screen shown
  EXPECT_EQ(termGetWallpaperScreenID(), 177u);
  EXPECT_FALSE(TerminatingController::instance().isAbortActive());
  EXPECT_EQ(status("3"), kTtkContinue);  // any other state: no wallpaper
  EXPECT_EQ(termGetWallpaperScreenID(), 0u);
  EXPECT_EQ(env.replies, 0);

  // Clears the global pointer before the local records go out of scope.
  termSetParamRecords(nullptr);
}

}  // namespace
