// Whole messages between the link and a PIN pad on a real pty: the
// simulator's side of the link, or a scripted peer where it must misbehave.
#include <thread>

#include "link_test_env.h"
#include "molvex/link/frame_receiver.h"
#include "molvex/link/legacy_protocol.h"
#include "tools/pinpad-sim/pinpad_sim.h"

using namespace linktest;
using namespace pinpadsim;
using namespace pplink;

namespace {

// Port 9 is opened on a pty, and the master end is used either by the simulator through master_ or
// directly by a Peer.
class MessageLinkTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    OpenPort9(pty_);
    // master_ is built with -1 and replaced here, because the pty's master descriptor only exists
    // once pty_ is constructed.
    master_ = FdChannel(pty_.master());
  }
  // A request of the given number of data bytes (a pattern).
  LongMessageDynamic& Request(uint8_t command, uint32_t length, uint32_t id = 0x1234) {
    // Every call reuses request_, so a reference from an earlier call sees the new content.
    request_.allocate(static_cast<int32_t>(length), 0);
    T_Message* m = request_.msg();
    m->command = command;
    m->id = id;
    m->length = static_cast<uint16_t>(length);
    // Data byte i is i*7 truncated to 8 bits, for example i=37 gives 259, which is 3. Misplaced
    // bytes therefore show.
    for (uint32_t i = 0; i < length; ++i) m->data()[i] = static_cast<uint8_t>(i * 7);
    return request_;
  }
  std::vector<uint8_t> ImageOf(LongMessage& m) {
    const uint8_t* image = m.msg()->image();
    // The image is 7 header bytes and the data: command, the length in 2 little-endian bytes, then
    // the id in 4 little-endian bytes, the same layout Peer::Image builds.
    std::vector<uint8_t> out(image, image + 7 + m.msg()->length);
    // The wire copies are filled when sending.
    out[1] = static_cast<uint8_t>(m.msg()->length);
    out[2] = static_cast<uint8_t>(m.msg()->length >> 8);
    for (int i = 0; i < 4; ++i) out[3 + i] = static_cast<uint8_t>(m.msg()->id >> (8 * i));
    return out;
  }

  // Waits up to 5 s for a message from the scripted PIN pad, which starts
  // writing on its own thread.
  static uint16_t Await(LongMessage* reply) { return tspMakeAMessageEx(9, 5, nullptr, reply, 0); }

  // The simulator's side of the link on the pty's master, driven by the test.
  PinpadSim Pinpad() { return PinpadSim(&master_, SimOptions{}); }

  Pty pty_;
  FdChannel master_{-1};
  LongMessageDynamic request_;
};

// The image sizes test the frame split: 255 bytes fit one frame numbered 0x00, and 256 need two,
// 0x80 then 0x01.
TEST_F(MessageLinkTest, FrameNumberingOfShortAndLongMessages) {
  struct Case {
    uint32_t image;
    std::vector<int> sequences;
  } cases[] = {
      {255, {0x00}},
      {256, {0x80, 0x01}},
      {128 * 255 + 1, {}},  // 129 frames: 0x80 ... 0xFF, then 0x01
  };
  // 32641 bytes are 128 full frames of 255 plus one byte, so 128 numbers 0x80 to 0xFF come before
  // the last frame 0x01.
  for (int i = 0; i < 128; ++i) cases[2].sequences.push_back(0x80 + i);
  cases[2].sequences.push_back(0x01);
  for (const auto& c : cases) {
    // The data length is the image size minus the 7 header bytes.
    LongMessageDynamic& m = Request(0x41, c.image - 7);
    std::vector<uint8_t> expected = ImageOf(m);
    SimMessage received;
    // The simulator receives on its own thread, because sending waits for the PIN pad's control
    // byte after each frame.
    std::thread peer([&] { EXPECT_TRUE(Pinpad().Receive(&received, 5000)); });
    EXPECT_EQ(tspSendNewMessage(9, m.msg()), 0);
    peer.join();
    EXPECT_EQ(std::vector<int>(received.sequences.begin(), received.sequences.end()), c.sequences) << c.image;
    EXPECT_EQ(received.command, 0x41);
    EXPECT_EQ(received.id, 0x1234u);
    EXPECT_TRUE(received.data == std::vector<uint8_t>(expected.begin() + 7, expected.end())) << c.image;
  }
}

// A 600-byte request is a 607-byte image in three frames, 255, 255 and 97 bytes, numbered 0x80,
// 0x81 and 0x02. The peer answers each frame it reads with the next byte of its list. The cases
// show the normal answers: ACK on the first frame, BEL on a middle one and EOT on the last.
TEST_F(MessageLinkTest, SenderFollowsTheControlBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> answers;  // one per frame received
    uint16_t result;
    std::vector<int> sequences;
  } cases[] = {
      {"ACK where BEL was expected repeats the frame", {ACK, ACK, BEL, EOT}, 0, {0x80, 0x81, 0x81, 0x02}},
      {"ACK on the last frame repeats it", {ACK, BEL, ACK, EOT}, 0, {0x80, 0x81, 0x02, 0x02}},
      {"SYN starts again from the first frame", {ACK, SYN, ACK, BEL, EOT}, 0, {0x80, 0x81, 0x80, 0x81, 0x02}},
      {"three NAKs refuse the frame", {ACK, NAK, NAK, NAK}, 238, {0x80, 0x81, 0x81, 0x81}},
      {"EOT too early repeats the frame", {EOT, ACK, BEL, EOT}, 0, {0x80, 0x80, 0x81, 0x02}},
  };
  for (const auto& c : cases) {
    LongMessageDynamic& m = Request(0x41, 600);
    std::vector<int> seen;
    // The peer records the sequence of each frame it sees and stops early if no frame arrives
    // within 3 s, so a sender that gives up ends the thread too.
    std::thread peer([&] {
      Peer p(pty_.master());
      Peer::Frame f;
      for (uint8_t answer : c.answers) {
        if (!p.ReadFrame(f)) return;
        seen.push_back(f.sequence);
        p.Write(answer);
      }
    });
    // Three NAKs on one frame make the send return 238.
    EXPECT_EQ(tspSendNewMessage(9, m.msg()), c.result) << c.name;
    peer.join();
    EXPECT_EQ(seen, c.sequences) << c.name;
  }
}

TEST_F(MessageLinkTest, ReceiverAcknowledgesRepeatsOnceAndTakesLongMessages) {
  // 130 frames from the PIN pad: the numbering passes through 0xFF.
  std::vector<uint8_t> data(129 * 255 - 7 + 10);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  std::thread peer([&] { EXPECT_TRUE(Pinpad().Send(0x30, 77, data, Framing::kData)); });
  LongMessageDynamic reply;
  EXPECT_EQ(Await(&reply), 0);
  peer.join();
  EXPECT_EQ(reply.msg()->command, 0x30);
  EXPECT_EQ(reply.msg()->id, 77u);
  ASSERT_EQ(reply.msg()->length, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), reply.msg()->data()));

  // A repeat of the frame accepted last gets the same control byte again.
  std::vector<uint8_t> small = Peer::Image(0x31, 5, std::vector<uint8_t>(400, 0x22));
  std::vector<uint8_t> answers;
  std::thread repeater([&] {
    Peer p(pty_.master());
    // Copies n image bytes from the offset, the payload of one frame.
    auto piece = [&](size_t from, size_t n) { return std::vector<uint8_t>(small.begin() + from, small.begin() + from + n); };
    p.Write(Peer::DataFrame(0x80, piece(0, 255)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
    p.Write(Peer::DataFrame(0x80, piece(0, 255)));  // frame 0 again: a new start
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
    p.Write(Peer::DataFrame(0x01, piece(255, small.size() - 255)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
  });
  EXPECT_EQ(Await(&reply), 0);
  repeater.join();
  EXPECT_EQ(answers, (std::vector<uint8_t>{ACK, ACK, EOT}));
  EXPECT_EQ(reply.msg()->length, 400);

  // A 607-byte image in three frames, so the repeated frame is a middle one, which is answered
  // with BEL.
  std::vector<uint8_t> three = Peer::Image(0x32, 6, std::vector<uint8_t>(600, 0x44));
  answers.clear();
  std::thread duplicate([&] {
    Peer p(pty_.master());
    auto piece = [&](size_t from, size_t n) { return std::vector<uint8_t>(three.begin() + from, three.begin() + from + n); };
    p.Write(Peer::DataFrame(0x80, piece(0, 255)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
    p.Write(Peer::DataFrame(0x81, piece(255, 255)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
    p.Write(Peer::DataFrame(0x81, piece(255, 255)));  // its ACK/BEL was lost
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
    p.Write(Peer::DataFrame(0x02, piece(510, three.size() - 510)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
  });
  EXPECT_EQ(Await(&reply), 0);
  duplicate.join();
  EXPECT_EQ(answers, (std::vector<uint8_t>{ACK, BEL, BEL, EOT}));
  // The length is still 600 after the duplicate, so its bytes were not appended twice.
  EXPECT_EQ(reply.msg()->length, 600) << "the repeat is counted once";
}

// The expected answers show how each fault is handled: a damaged frame gets NAK, a good repeat
// ACK, and a frame numbered 0x02 where 0x01 was due gets SYN, after which the peer starts again
// from 0x80.
TEST_F(MessageLinkTest, ReceiverRepairsDamageAndOrder) {
  std::vector<uint8_t> image = Peer::Image(0x33, 8, std::vector<uint8_t>(300, 0x55));
  auto piece = [&](size_t from, size_t n) { return std::vector<uint8_t>(image.begin() + from, image.begin() + from + n); };
  std::vector<uint8_t> answers;
  std::thread peer([&] {
    Peer p(pty_.master());
    std::vector<uint8_t> bad = Peer::DataFrame(0x80, piece(0, 255));
    // Sets byte 10 to 'A' or 'B', whichever differs from it, so the frame always changes.
    bad[10] = bad[10] == 'A' ? 'B' : 'A';
    p.Write(bad);
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));  // NAK
    p.Write(Peer::DataFrame(0x80, piece(0, 255)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));  // ACK
    p.Write(Peer::DataFrame(0x02, piece(255, image.size() - 255)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));  // SYN: frame 2 instead of 1
    p.Write(Peer::DataFrame(0x80, piece(0, 255)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
    p.Write(Peer::DataFrame(0x01, piece(255, image.size() - 255)));
    answers.push_back(static_cast<uint8_t>(p.ReadByte()));
  });
  LongMessageDynamic reply;
  EXPECT_EQ(Await(&reply), 0);
  peer.join();
  EXPECT_EQ(answers, (std::vector<uint8_t>{NAK, ACK, SYN, ACK, EOT}));
}

TEST_F(MessageLinkTest, InfoAndFastMessages) {
  // 248 data bytes make a 255-byte image that fits one info frame. At 249 bytes the image is 256,
  // so the send returns 99 and nothing is read.
  for (uint32_t length : {248u, 249u}) {
    LongMessageDynamic& m = Request(0x50, length);
    std::vector<uint8_t> expected = ImageOf(m);
    Peer::Frame f;
    EXPECT_EQ(tspSendInfoMessage(9, &m), length == 248 ? 0 : 99);
    if (length == 248) {
      ASSERT_TRUE(Peer(pty_.master()).ReadFrame(f));
      EXPECT_EQ(f.type, kInfoFrame);
      EXPECT_EQ(f.sequence, 0);
      EXPECT_EQ(f.payload, expected);
    }
  }
  // 10000 data bytes go out as one fast frame, which Peer::ReadFrame decodes back from base64 with
  // a 5 s wait.
  LongMessageDynamic& big = Request(0x51, 10000);
  std::vector<uint8_t> expected = ImageOf(big);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    Peer::Frame f;
    if (Peer(pty_.master()).ReadFrame(f, 5000)) got = f.payload;
  });
  EXPECT_EQ(tspSendFastMessage(9, &big), 0);
  reader.join();
  EXPECT_EQ(got, expected);

  // Both kinds arriving: an info frame and a fast frame are whole messages.
  LongMessageDynamic reply;
  // The counter starts at 0, so the check after the receive can see the info frame move it.
  NextMessageId() = 0;
  Peer(pty_.master()).Write(Peer::DataFrame(0, Peer::Image(0x60, 9, {1, 2, 3}), kInfoFrame));
  EXPECT_EQ(Await(&reply), 0);
  EXPECT_EQ(reply.msg()->length, 3);
  EXPECT_EQ(NextMessageId(), 1u) << "a current frame switches back from legacy";
  std::vector<uint8_t> fast;
  std::vector<uint8_t> image = Peer::Image(0x61, 10, std::vector<uint8_t>(5000, 9));
  // A 5007-byte image in a single fast frame, which must come back whole, length and id included.
  MakeFastFrame(image.data(), image.size(), fast);
  std::thread writer([&] { Peer(pty_.master()).Write(fast); });
  EXPECT_EQ(Await(&reply), 0);
  writer.join();
  EXPECT_EQ(reply.msg()->length, 5000);
  EXPECT_EQ(reply.msg()->id, 10u);
  // An info frame that claims more than it carries is damaged.
  Peer(pty_.master()).Write(Peer::DataFrame(0, {0x60, 50, 0, 1, 0, 0, 0, 1, 2}, kInfoFrame));
  EXPECT_EQ(tspRecvNewMessage(9, &reply), 99);
}

// After 999999 the identifier wraps to 1, and a counter of 0 gives the id 0xFFFFFFFF.
TEST_F(MessageLinkTest, IdentifiersWrapAndStaleRepliesAreDropped) {
  NextMessageId() = 999999;
  T_MessageBuf<0> m;
  tspFixLongMessageID(m.msg());
  EXPECT_EQ(m.msg()->id, 999999u);
  tspFixLongMessageID(m.msg());
  EXPECT_EQ(m.msg()->id, 1u);
  NextMessageId() = 0;
  tspFixLongMessageID(m.msg());
  EXPECT_EQ(m.msg()->id, 0xFFFFFFFFu);

  NextMessageId() = 500;
  LongMessageDynamic& request = Request(0x50, 6);
  // Only the third reply carries the request's own id with the top bit set; the two before it must
  // be dropped without ending the wait.
  std::thread peer([&] {
    PinpadSim p = Pinpad();
    SimMessage got;
    ASSERT_TRUE(p.Receive(&got, 5000));
    const uint32_t id = got.id;
    EXPECT_EQ(id, 500u);
    p.Send(0x01, id, {0xA1}, Framing::kData);                      // top bit missing
    p.Send(0x02, (id - 1) | 0x80000000u, {0xA2}, Framing::kData);  // an older request's
    p.Send(0x00, id | 0x80000000u, {0xA3}, Framing::kData);
  });
  LongMessageDynamic reply;
  EXPECT_EQ(tspMakeAMessageEx(9, 5, request.msg(), &reply, 0), 0);
  peer.join();
  EXPECT_EQ(reply.msg()->data()[0], 0xA3);
  // The request used 500, and the counter moved on by exactly one.
  EXPECT_EQ(NextMessageId(), 501u);
}

// The result of an exchange is the reply's command. For reply 14 with at least 2 data bytes it is
// those bytes read little-endian instead, so 0x55, 0x10 gives 0x1055.
TEST_F(MessageLinkTest, ExchangeResults) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply_data;
    uint8_t reply_command;
    uint16_t result;
  } cases[] = {
      {"command byte", {}, 0x05, 5},
      {"error code of reply 14", {0x55, 0x10}, 14, 0x1055},
      {"reply 14 too short", {0x55}, 14, 14},
  };
  for (const auto& c : cases) {
    LongMessageDynamic& request = Request(0x20, 2);
    std::thread peer([&] {
      PinpadSim p = Pinpad();
      SimMessage got;
      ASSERT_TRUE(p.Receive(&got, 5000));
      p.Reply(got, c.reply_command, c.reply_data);
    });
    LongMessageDynamic reply;
    EXPECT_EQ(DoExchangeWithPP(9, request.msg(), &reply, 3, 0), c.result) << c.name;
    peer.join();
  }
  // A request the PIN pad refuses: an error reply carrying the result.
  LongMessageDynamic& request = Request(0x20, 2);
  std::thread refuser([&] {
    Peer p(pty_.master());
    Peer::Frame f;
    // The 2-byte request fits one frame, so the three NAKs refuse that frame, and the reply is
    // filled in as a 3-byte message with command 238.
    for (int i = 0; i < 3 && p.ReadFrame(f); ++i) p.Write(NAK);
  });
  LongMessageDynamic reply;
  EXPECT_EQ(tspMakeAMessageEx(9, 3, request.msg(), &reply, 0), 238);
  refuser.join();
  EXPECT_EQ(reply.msg()->command, 238);
  EXPECT_EQ(reply.msg()->length, 3);
  // With no request, no reply and 0 given, the exchange returns 0.
  EXPECT_EQ(DoExchangeWithPP(9, nullptr, nullptr, 0, 0), 0);
}

// With the counter at 0 and id 0xFFFFFFFF, the message goes out in legacy pieces. The 250 data
// bytes plus a 3-byte header (command and 2 length bytes) are 253 bytes, split 120, 120 and 13.
// The peer answers the first two pieces with a legacy frame {0x26, 0, 0} and stops reading after
// the third.
TEST_F(MessageLinkTest, LegacyPiecesBothWays) {
  NextMessageId() = 0;
  LongMessageDynamic& m = Request(0x50, 250, 0xFFFFFFFF);
  std::vector<size_t> sizes;
  std::thread peer([&] {
    Peer p(pty_.master());
    Peer::Frame f;
    while (p.ReadFrame(f)) {
      sizes.push_back(f.payload.size());
      if (sizes.size() == 3) break;
      p.Write(Peer::LegacyFrame({0x26, 0, 0}));
    }
  });
  EXPECT_EQ(tspSendNewMessage(9, m.msg()), 0);
  peer.join();
  EXPECT_EQ(sizes, (std::vector<size_t>{120, 120, 13}));

  // A legacy message of two pieces from the PIN pad.
  std::vector<uint8_t> legacy = {0x00, 200, 0};
  // The PIN pad's legacy message is command 0x00, a length of 200 and 200 data bytes, 203 in all,
  // sent as 120 and then 83.
  for (int i = 0; i < 200; ++i) legacy.push_back(static_cast<uint8_t>(i));
  std::vector<uint8_t> codes;
  NextMessageId() = 7;
  std::thread sender([&] {
    Peer p(pty_.master());
    p.Write(Peer::LegacyFrame(std::vector<uint8_t>(legacy.begin(), legacy.begin() + 120)));
    Peer::Frame f;
    // Records the first payload byte of the link's answer between the two pieces, expected to be
    // 0x26.
    if (p.ReadFrame(f)) codes.push_back(f.payload.empty() ? 0 : f.payload[0]);
    p.Write(Peer::LegacyFrame(std::vector<uint8_t>(legacy.begin() + 120, legacy.end())));
  });
  LongMessageDynamic reply;
  EXPECT_EQ(Await(&reply), 0);
  sender.join();
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x26}));
  // After a legacy message the counter stays 0, and the reply carries the id 0xFFFFFFFF.
  EXPECT_EQ(NextMessageId(), 0u);
  EXPECT_EQ(reply.msg()->id, 0xFFFFFFFFu);
  ASSERT_EQ(reply.msg()->length, 200);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(reply.msg()->data()[i], i);
}

TEST_F(MessageLinkTest, PinpadThatStopsOrDisappears) {
  LongMessageDynamic reply;
  EXPECT_EQ(tspGetCommandFromController(&reply), 99) << "nothing waiting: at once";
  std::vector<uint8_t> image = Peer::Image(0x33, 8, std::vector<uint8_t>(300, 0x55));
  Peer p(pty_.master());
  p.Write(Peer::DataFrame(0x80, std::vector<uint8_t>(image.begin(), image.begin() + 255)));
  // The link ACKs the first of two frames and returns 251 when the next one never comes.
  EXPECT_EQ(tspRecvNewMessage(9, &reply), 251) << "the next frame never came";
  EXPECT_EQ(p.ReadByte(), ACK);
  p.Write(Peer::DataFrame(0x80, std::vector<uint8_t>(image.begin(), image.begin() + 255)));
  usleep(20000);
  pty_.Close();
  // This time the device disappears while the wait is on, which gives 253 instead of 251.
  EXPECT_EQ(tspRecvNewMessage(9, &reply), 253);
}

}  // namespace
