// The frame receiver over a real pty: every result, the frame buffer's
// bounds and frames that arrive in pieces.
#include <chrono>
#include <thread>

#include "link_test_env.h"
#include "molvex/link/frame_receiver.h"

using namespace linktest;
using namespace pplink;

namespace {

// Joins byte vectors in the order given, so one write can carry noise and whole frames together.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Copies the string's characters as bytes without a terminator; a literal that holds a NUL must
// first become a std::string of explicit length, as the legacy case does.
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Each test gets port 9 already open on a fresh pty, and the master end plays the PIN pad.
class FrameReceiverTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    OpenPort9(pty_);
  }
  // The output is room plus 8 bytes, all 0xEE, so any byte written past the room offered shows up.
  // Length and type are zeroed, so cases that expect type 0 cannot pass on a value left by an
  // earlier call. A new frame buffer on each call keeps a partial frame from carrying into the
  // next receive.
  int Receive(uint32_t room = 300) {
    out_.assign(room + 8, 0xEE);
    length_ = 0;
    type_ = 0;
    buffer_ = std::make_unique<MsbFrameBuffer>();
    return tspNewRecvNewFrame(9, out_.data(), room, &length_, &type_, buffer_.get());
  }
  // A call that finds nothing at all waiting ends at once, as the link's
  // callers expect; a writer thread on a busy machine may not have begun.
  int ReceiveOnceBytesCame() {
    // Five seconds bounds the retries, so a writer that never starts fails the test instead of
    // hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int result = Receive();
    while (result == kFrameNothing && std::chrono::steady_clock::now() < end) result = Receive();
    return result;
  }
  Pty pty_;
  std::vector<uint8_t> out_;
  uint32_t length_ = 0;
  uint8_t type_ = 0;
  std::unique_ptr<MsbFrameBuffer> buffer_;
};

// Each case is fed to one receive call on its own, and the table gives the result, the type and,
// when it is not empty, the payload expected.
TEST_F(FrameReceiverTest, OneReadGivesTheResultOfItsShape) {
  const std::vector<uint8_t> abc = Text("abc");
  std::vector<uint8_t> bad_crc = Peer::DataFrame(1, abc);
  // Flips the low bit of the third byte from the end. The case then expects kFrameDamaged, and the
  // type '#' is still reported.
  bad_crc[bad_crc.size() - 3] ^= 0x01;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    uint8_t type;
    std::string payload;
  } cases[] = {
      {"nothing", {}, kFrameNothing, 0, ""},
      {"bytes without STX or ETX", Text("noise"), kFrameNothing, 0, ""},
      {"ETX without STX", Text("no\x03start"), kFrameDamaged, 0, ""},
      {"bytes before STX are ignored", Cat({Text("zz\x01"), Peer::DataFrame(5, abc)}), 5, '#', "abc"},
      {"two frames in one read: the later one counts",
       Cat({Peer::DataFrame(1, Text("one")), Peer::DataFrame(2, Text("two"))}), 2, '#', "two"},
      {"damaged CRC", bad_crc, kFrameDamaged, '#', ""},
      {"info frame", Peer::DataFrame(0, abc, kInfoFrame), 0, '!', "abc"},
      {"frame 127 with the more-bit is delivered", Peer::DataFrame(0xFF, abc), 0xFF, '#', "abc"},
      {"empty payload", Peer::DataFrame(0x03, {}), 3, '#', ""},
      {"legacy frame", Peer::LegacyFrame({0x26, 0, 0}), kFrameLegacyOk, 0, std::string("\x26\0\0", 3)},
      {"legacy frame with a wrong LRC", Text("\x02" "26000025\x03\x03"), kFrameLegacyBad, 0, ""},
      {"fast frame", Text("\x02?AAAAAAAAAA==\x03"), kFrameFast, '?', ""},
  };
  for (const auto& c : cases) {
    // Discards whatever an earlier case left unread in either direction, so every case is read
    // alone.
    tcflush(pty_.master(), TCIOFLUSH);
    if (!c.bytes.empty()) {
      ASSERT_EQ(write(pty_.master(), c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
    }
    // 20 ms lets the bytes reach the slave side first, because a receive that finds nothing
    // returns at once.
    usleep(20000);
    EXPECT_EQ(Receive(), c.result) << c.name;
    EXPECT_EQ(type_, c.type) << c.name;
    // An empty expected payload skips the check, so the "empty payload" case tests only the result
    // and the type.
    if (!c.payload.empty()) {
      EXPECT_EQ(std::string(out_.begin(), out_.begin() + length_), c.payload) << c.name;
    }
  }
  // buffer_ is the one from the last case, the fast frame, and its 12 characters between '?' and
  // ETX remain for the caller to decode.
  EXPECT_EQ(buffer_->frameTextLength(), 12u);  // the fast frame stays for the caller
}

// A 200-byte payload offered only 199 bytes of room must be refused as damaged before anything is
// copied. Every byte of out_ is checked, not only those past the room.
TEST_F(FrameReceiverTest, NeverWritesPastTheRoomOffered) {
  std::vector<uint8_t> payload(200, 0x41);
  Peer peer(pty_.master());
  peer.Write(Peer::DataFrame(0, payload));
  usleep(20000);
  EXPECT_EQ(Receive(199), kFrameDamaged);
  for (size_t i = 0; i < out_.size(); ++i) ASSERT_EQ(out_[i], 0xEE) << "byte " << i;

  std::vector<uint8_t> legacy(50, 0x11);
  peer.Write(Peer::LegacyFrame(legacy));
  usleep(20000);
  // A 50-byte legacy payload into 49 bytes of room gives kFrameLegacyBad. Bytes inside the room
  // may be touched, so only bytes from index 49 on must stay 0xEE.
  EXPECT_EQ(Receive(49), kFrameLegacyBad);
  for (size_t i = 49; i < out_.size(); ++i) ASSERT_EQ(out_[i], 0xEE) << "byte " << i;
}

TEST_F(FrameReceiverTest, FrameInPiecesAndAFrameThatNeverEnds) {
  // Sequence 0x81 with a full 255-byte payload.
  std::vector<uint8_t> frame = Peer::DataFrame(0x81, std::vector<uint8_t>(255, 0x33));
  std::thread writer([&] {
    // Writes 50-byte pieces 10 ms apart, so the receiver has to join a frame that spans several
    // reads.
    for (size_t i = 0; i < frame.size(); i += 50) {
      size_t n = std::min<size_t>(50, frame.size() - i);
      if (write(pty_.master(), frame.data() + i, n) != (ssize_t)n) return;
      usleep(10000);
    }
  });
  EXPECT_EQ(ReceiveOnceBytesCame(), 0x81);
  EXPECT_EQ(length_, 255u);
  // Joined only after the checks; the writer returns early if a write comes up short.
  writer.join();

  // A fast frame longer than the fixed store moves to the heap store.
  std::string image(3000, 'A');
  std::vector<uint8_t> fast = Cat({Text("\x02?"), Text(image), Text("\x03")});
  std::thread fast_writer([&] { Peer(pty_.master()).Write(fast); });
  EXPECT_EQ(ReceiveOnceBytesCame(), kFrameFast);
  EXPECT_TRUE(buffer_->onHeap);
  EXPECT_EQ(buffer_->frameTextLength(), 3000u);
  fast_writer.join();

  // STX and a type byte with text but no ETX: a frame that starts but never ends.
  ASSERT_EQ(write(pty_.master(), "\x02#AAAA", 6), 6);
  auto start = std::chrono::steady_clock::now();
  // Unlike a call that finds nothing, a started frame keeps the receiver waiting. The bounds
  // expect at least 1.4 s and less than 5 s before it gives up with kFrameNothing.
  EXPECT_EQ(Receive(), kFrameNothing);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 1400);
  EXPECT_LT(ms, 5000);
}

// Closing the master makes reads on the slave fail, which the receiver must report as a port
// error.
TEST_F(FrameReceiverTest, PortErrorWhenTheDeviceGoesAway) {
  pty_.Close();
  EXPECT_EQ(Receive(), kFramePortError);
}

}  // namespace
