// The TTK session against a terminal played by the test on a real TCP
// socket on 127.0.0.1: the request, the terminal's commands and status
// messages, the final answer, the abort and the disconnect, and polling.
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
#include "molvex/protocol/ttk_client.h"
#include "molvex/protocol/ttk_wire.h"
#include "protocol_fixture.h"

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
  ~TerminalPeer() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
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
  std::optional<Bytes> Read(int timeoutMs = 5000) {
    uint8_t prefix[2];
    if (!ReadExact(prefix, 2, timeoutMs)) return std::nullopt;
    Bytes body((prefix[0] << 8) | prefix[1]);
    if (!body.empty() && !ReadExact(body.data(), body.size(), timeoutMs)) return std::nullopt;
    return body;
  }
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
  FakeTerminal() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
  }
  ~FakeTerminal() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  void Play(Script script) {
    thread_ = std::thread([this, script] {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      ++accepted_;
      TerminalPeer peer(accept(fd_, nullptr, nullptr));
      script(peer);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int accepted() const { return accepted_; }

 private:
  int fd_;
  uint16_t port_;
  std::thread thread_;
  int accepted_ = 0;
};

// A final answer to request: its number3 echoed in 0x83 unless told otherwise.
Bytes Answer(const Bytes& request, const std::vector<std::pair<uint32_t, std::string>>& tags, bool echo = true) {
  TtkTlvWriter w;
  w.Add(kTtkTagNameAnswer, "PUR", 3);
  std::string number3 = TagText(request, kTtkTagNumber3);
  if (!echo) number3[0] = number3[0] == '9' ? '8' : '9';
  w.Add(kTtkTagAnswerNumber3, number3.data(), number3.size());
  for (const auto& [tag, text] : tags) w.Add(tag, text.data(), text.size());
  return w.bytes();
}

Bytes Status(const char* state) {
  TtkTlvWriter w;
  w.Add(kTtkTagName, "INF", 3);
  w.Add(kTtkTagState, state, std::strlen(state));
  return w.bytes();
}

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
    ResetLinkDeviceLayerForTests();
    RegisterLinkDevices();
  }
  void TearDown() override {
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
};

TEST_F(TtkSessionTest, AnOperationWithoutMessageNameSendsNothing) {
  FakeTerminal terminal;
  std::optional<Bytes> seen;
  terminal.Play([&](TerminalPeer& peer) { seen = peer.Read(1000); });
  DavizParams params;
  params.SetOperType(4);
  DavizResult result;
  {
    TtkPciDssClient client(kLoopback, terminal.port());
    EXPECT_EQ(client.Perform(params, result), kCmdBadOperation);
  }
  terminal.Join();
  EXPECT_FALSE(seen.has_value());
}

TEST_F(TtkSessionTest, PurchaseServesCommandsAndStatusesThenReadsTheAnswer) {
  WriteIni("PinpadLog=1\n");
  FakeTerminal terminal;
  Bytes request, readinessReply, goodbye;
  terminal.Play([&](TerminalPeer& peer) {
    request = peer.Read().value_or(Bytes{});
    peer.Send(Status("4"));
    peer.Send(Command(0x50, {0, 0, 0, 0, 0, 1}));
    readinessReply = peer.Read().value_or(Bytes{});
    peer.Raw({0xFD, 0xE8});  // a length of 65,000 is no message
    peer.Send(Answer(request, {{0x9B, "00"}, {0x8C, "A1B2C3"}, {0x98, "612345678901"}, {0x84, "10000"}}));
    goodbye = peer.Read().value_or(Bytes{});
  });
  DavizParams params = Purchase();
  DavizResult result;
  uint16_t code;
  {
    TtkPciDssClient client(kLoopback, terminal.port());
    code = client.Perform(params, result);
  }
  terminal.Join();
  EXPECT_EQ(code, kResultOk);
  EXPECT_EQ(DavizResultBase::Text(result.authCode), "A1B2C3");
  EXPECT_EQ(DavizResultBase::Text(result.rrn), "612345678901");

  EXPECT_EQ(TagText(request, kTtkTagName), "PUR");
  EXPECT_EQ(TagText(request, 0x1A), "C");
  EXPECT_EQ(TagText(request, kTtkTagNumber4), "000000010000");
  EXPECT_EQ(TagText(request, kTtkTagNumber3).size(), 10u);
  EXPECT_EQ(TagText(request, 0x3E), "65000");
  EXPECT_EQ(TagText(request, kTtkTagSerial).size(), 12u);

  EXPECT_EQ(TagText(readinessReply, kTtkTagName), "CMD");
  EXPECT_EQ(TagText(readinessReply, kTtkTagCommand), std::string("\0\0", 2));
  EXPECT_GT(TagText(readinessReply, kTtkTagCommandData).size(), 65u);
  EXPECT_EQ(TagText(goodbye, kTtkTagName), "DSC");
  EXPECT_EQ(TagText(goodbye, kTtkTagNumber4), "000000000000");

  const std::string log = testsupport::ReadFile(Path(kTtkLogFile));
  EXPECT_NE(log.find(" >\n"), std::string::npos);
  EXPECT_NE(log.find(" <\n"), std::string::npos);
  EXPECT_NE(log.find("|"), std::string::npos);
}

TEST_F(TtkSessionTest, FinalAnswersGiveTheirResultCodes) {
  struct Case {
    std::vector<std::pair<uint32_t, std::string>> tags;
    bool echo;
    uint16_t code;
  };
  const Case cases[] = {
      {{{0x9B, "05"}}, true, 4405},
      {{{0x9B, "A1"}}, true, 4561},
      {{{0x9B, "UN"}}, true, 4172},
      {{{0x9B, "00"}}, false, kResultMalformedAnswer},  // not the answer to this request
      {{{0x8C, "123456"}}, true, kResultMalformedAnswer},  // no response code
  };
  for (const Case& c : cases) {
    FakeTerminal terminal;
    terminal.Play([&](TerminalPeer& peer) {
      Bytes request = peer.Read().value_or(Bytes{});
      peer.Send(Answer(request, c.tags, c.echo));
      peer.Read(2000);
    });
    DavizParams params = Purchase();
    DavizResult result;
    TtkPciDssClient client(kLoopback, terminal.port());
    EXPECT_EQ(client.Perform(params, result), c.code) << c.tags[0].second;
    terminal.Join();
  }
}

TEST_F(TtkSessionTest, AKeptConnectionSaysGoodbyeOnceWhenTheClientEnds) {
  FakeTerminal terminal;
  std::vector<std::string> names;
  terminal.Play([&](TerminalPeer& peer) {
    while (auto message = peer.Read(3000)) {
      names.push_back(TagText(*message, kTtkTagName));
      if (names.back() != "DSC") peer.Send(Answer(*message, {{0x9B, "00"}}));
    }
  });
  {
    TtkPciDssClient client(kLoopback, terminal.port());
    client.SetDontCloseTerminalConnection();
    for (int i = 0; i < 2; ++i) {
      DavizParams params = Purchase();
      DavizResult result;
      EXPECT_EQ(client.Perform(params, result), kResultOk);
    }
  }
  terminal.Join();
  EXPECT_EQ(terminal.accepted(), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"PUR", "PUR", "DSC"}));
}

TEST_F(TtkSessionTest, SilenceEndsWith2004AfterAnAbortMessage) {
  ProtocolTimingsForTests().terminalAnswerMs = 600;
  FakeTerminal terminal;
  std::string afterSilence;
  terminal.Play([&](TerminalPeer& peer) {
    peer.Read();
    if (auto message = peer.Read(3000)) afterSilence = TagText(*message, kTtkTagName) + TagText(*message, 0x1A);
  });
  DavizParams params = Purchase();
  DavizResult result;
  {
    TtkPciDssClient client(kLoopback, terminal.port());
    EXPECT_EQ(client.Perform(params, result), kResultPinpadSilent);
  }
  terminal.Join();
  EXPECT_EQ(afterSilence, "ABRe");
}

TEST_F(TtkSessionTest, AConnectionClosedMidMessageIsAReadFailure) {
  FakeTerminal terminal;
  terminal.Play([&](TerminalPeer& peer) {
    peer.Read();
    peer.Raw({0x00, 0x64, 0x01, 0x03, 'C', 'M', 'D'});
    peer.Close();
  });
  DavizParams params = Purchase();
  DavizResult result;
  TtkPciDssClient client(kLoopback, terminal.port());
  EXPECT_EQ(client.Perform(params, result), kResultFailure);
  terminal.Join();
}

TEST_F(TtkSessionTest, AbortFromThePosIsRepeatedToTheTerminal) {
  FakeTerminal terminal;
  int aborts = 0;
  terminal.Play([&](TerminalPeer& peer) {
    Bytes request = peer.Read().value_or(Bytes{});
    testsupport::WriteFile(Path("POLLING.OFF"), "CANCEL");
    while (auto message = peer.Read(3000)) {
      if (TagText(*message, kTtkTagName) != "ABR") break;
      if (++aborts == 2) {
        peer.Send(Answer(request, {{0x9B, "CE"}}));
        break;
      }
    }
    peer.Read(2000);
  });
  DavizParams params = Purchase();
  DavizResult result;
  {
    TtkPciDssClient client(kLoopback, terminal.port());
    EXPECT_EQ(client.Perform(params, result), 4119);
  }
  terminal.Join();
  EXPECT_EQ(aborts, 2);
  EXPECT_TRUE(testsupport::FileExists(Path("POLLING.OK")));
  EXPECT_NE(Log().find("Operation terminated by file POLLING.OFF"), std::string::npos);
}

TEST_F(TtkSessionTest, PollingRunsOpenAskUntilNotWaitingAndCloseOnOneConnection) {
  FakeTerminal terminal;
  std::vector<std::string> services;
  terminal.Play([&](TerminalPeer& peer) {
    int asks = 0;
    while (auto message = peer.Read(3000)) {
      const std::string name = TagText(*message, kTtkTagName);
      if (name == "DSC") {
        services.push_back(name);
        break;
      }
      const std::string service = TagText(*message, 0x1A);
      services.push_back(service);
      std::string code = "0";
      if (service == "t") code = ++asks < 3 ? "3" : "4352";
      peer.Send(Answer(*message, {{0xA5, code}}));
    }
  });
  WriteIni("PinpadIPAddr=127.0.0.1\nPinpadIPPort=" + std::to_string(terminal.port()) + "\n");
  DavizParams params;
  params.SetOperType(kOpPolling);
  DavizResult result;
  uint16_t code = kResultFailure;
  {
    auto client = CreatePciDssClient(params, code);
    ASSERT_NE(client, nullptr);
    code = client->Execute(params, result);
  }
  terminal.Join();
  EXPECT_EQ(code, kResultOk);
  EXPECT_EQ(services, (std::vector<std::string>{"o", "t", "t", "t", "e", "DSC"}));
}

}  // namespace
