// The pieces of the browser page that need no browser: the page's address,
// and the live line, which must show a frame that reached it in two reads as
// one good frame, not as a damaged one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tools/pinpad-sim/live_line.h"
#include "tools/pinpad-sim/pinpad_sim.h"
#include "tools/pinpad-sim/web_server.h"

using namespace pinpadsim;

namespace {

TEST(PinpadSimWebAddress, LoopbackUnlessAnAddressIsGiven) {
  struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"8080", true, "127.0.0.1", 8080}, {"0", true, "127.0.0.1", 0},     {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"::1:8080", true, "::1", 8080},   {"127.0.0.1:", false, "", 0},    {"80x", false, "", 0},
      {"99999", false, "", 0},           {":8080", false, "", 0},         {"", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = -1;
    EXPECT_EQ(ParseWebAddress(c.text, &host, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  const std::string a = NewWebToken(), b = NewWebToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

// What the PIN pad writes for one message, as the PC would read it.
std::vector<uint8_t> PinpadBytes() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  FdChannel channel(fds[0]);
  SimOptions options;
  PinpadSim sim(&channel, options);
  std::thread send([&] { sim.Send(0xA0, 500000, std::vector<uint8_t>(40, 0x33), Framing::kData); });
  std::vector<uint8_t> bytes;
  uint8_t buffer[512];
  // The frame, then the PC's acknowledgement ends the send.
  const ssize_t n = read(fds[1], buffer, sizeof buffer);
  if (n > 0) bytes.assign(buffer, buffer + n);
  const uint8_t eot = 0x04;
  EXPECT_EQ(write(fds[1], &eot, 1), 1);
  send.join();
  close(fds[0]);
  close(fds[1]);
  return bytes;
}

size_t Count(const std::string& rows, const std::string& what) {
  size_t n = 0;
  for (size_t at = rows.find(what); at != std::string::npos; at = rows.find(what, at + 1)) ++n;
  return n;
}

TEST(PinpadSimLiveLine, AFrameInTwoReadsIsOneGoodMessage) {
  const std::vector<uint8_t> frame = PinpadBytes();
  ASSERT_GT(frame.size(), 20u);
  LiveLine line(false);
  line.Port(true);
  line.Record(false, frame.data(), frame.size() / 2);
  size_t from = 99;
  ASSERT_TRUE(line.Update(&from));
  EXPECT_EQ(from, 0u);
  const size_t before = line.rows();
  // The reader is asked again only after a short while.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  line.Record(false, frame.data() + frame.size() / 2, frame.size() - frame.size() / 2);
  ASSERT_TRUE(line.Update(&from));
  EXPECT_LT(from, before) << "the row of the cut frame is replaced";
  const std::string rows = line.RowsJson(0);
  EXPECT_EQ(Count(rows, "\"damaged\":true"), 0u) << rows;
  EXPECT_EQ(Count(rows, "\"cls\":\"message\""), 1u) << rows;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  size_t again = 0;
  EXPECT_FALSE(line.Update(&again)) << "nothing new, nothing to send";
}

TEST(PinpadSimLiveLine, ATerminalsMessageIsOneRecordWhateverItsReads) {
  // A length-prefixed message of the terminal's session: the PC's goodbye.
  const std::vector<uint8_t> message = {0x00, 0x05, 0x01, 0x03, 'D', 'S', 'C'};
  LiveLine line(true);
  line.Port(true);
  for (uint8_t b : message) line.Record(true, &b, 1);
  size_t from = 0;
  ASSERT_TRUE(line.Update(&from));
  const std::string rows = line.RowsJson(0);
  EXPECT_NE(rows.find("disconnect DSC"), std::string::npos) << rows;
  EXPECT_EQ(Count(rows, "\"damaged\":true"), 0u) << rows;
}

}  // namespace
