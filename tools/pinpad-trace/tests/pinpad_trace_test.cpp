// Reading logs back: frames cut across reads, damaged and repeated frames,
// messages over several frames, cut logs, the TCP session dump and the main
// log, each from a small log written here byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "molvex/link/base64.h"
#include "molvex/link/crc16.h"
#include "trace.h"

namespace pptrace {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a message image: the command byte, the data length in two bytes low byte first, the id in
// four bytes low byte first, then the data. Image(0x6D, 7, 15 bytes) is 3 + 4 + 15 = 22 bytes.
Bytes Image(uint8_t command, uint32_t id, const Bytes& data) {
  Bytes image = {command, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(id >> (8 * i)));
  for (uint8_t b : data) image.push_back(b);
  return image;
}

// The frame's inner bytes are the sequence, a one-byte payload length, the payload and a
// CRC-16/CCITT over all three, stored low byte first. The length has one byte, so one frame holds
// at most 255 payload bytes. badCrc flips one bit in each CRC byte so that the check fails. The
// inner bytes go out as Base64 between STX, the frame type and ETX.
std::string Frame(uint8_t sequence, const Bytes& payload, bool badCrc = false, char type = '#') {
  Bytes inner = {sequence, static_cast<uint8_t>(payload.size())};
  inner.insert(inner.end(), payload.begin(), payload.end());
  uint16_t crc = pplink::Crc16Ccitt(inner.data(), inner.size());
  if (badCrc) crc ^= 0x0101;
  inner.push_back(static_cast<uint8_t>(crc));
  inner.push_back(static_cast<uint8_t>(crc >> 8));
  std::string text(pplink::Base64EncodedLength(inner.size()), '\0');
  pplink::Base64Encode(inner.data(), inner.size(), text.data(), text.size());
  return std::string("\x02") + type + text + "\x03";
}

// A port-log record is a head "DD.MM HH:MM:SS.mmm K " followed by raw bytes and CR LF. ms is split
// into seconds and milliseconds, so 3050 is written as 10:00:03.050. The tests use '>' for bytes
// the PC sends, '<' for bytes the PIN pad sends, and '+' and '-' for the port opening and closing.
std::string Record(int ms, char kind, const std::string& bytes) {
  char head[32];
  std::snprintf(head, sizeof head, "12.12 10:00:%02d.%03d %c ", ms / 1000, ms % 1000, kind);
  return head + bytes + "\r\n";
}

const std::string kEot = "\x04", kAck = "\x06", kBel = "\x07", kNak = "\x15";

// Reads one port log, named as port 9, then calls Finish once. The default long-wait threshold
// here is 1000 ms, not the Trace's own 2000, so a gap of a few seconds already counts.
Trace Read(const std::string& log, int64_t longWait = 1000) {
  Trace t;
  t.longWaitMs = longWait;
  AddPortLog(t, log, "com09-12.log", 9);
  Finish(t);
  return t;
}

// The pointers point into t.events and are valid only while t lives unchanged.
std::vector<const Event*> Of(const Trace& t, EventKind kind) {
  std::vector<const Event*> out;
  for (const Event& e : t.events) {
    if (e.kind == kind) out.push_back(&e);
  }
  return out;
}

// A master-call packet: operation, device, an extra byte of 0, the body length in two bytes low
// byte first, then the body.
Bytes Packet(uint8_t op, uint8_t device, const std::string& body) {
  Bytes p = {op, device, 0, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8)};
  for (char c : body) p.push_back(static_cast<uint8_t>(c));
  return p;
}

TEST(PortLog, FramesSplitAcrossReadsAndSharedReadsMakeWholeMessages) {
  const Bytes request = Image(0x6D, 7, {0xFA, 0xFA, 0xFF, 0xFF, 0x5F, 0x07, 0x01, 0x01, 0x5F, 0x34, 0x04, 0x10, 0x27, 0, 0});
  const std::string answerFrame = Frame(0, Image(0x00, 0x80000007, {0, 0, 'O', 'K'}));
  const std::string call = Frame(0, Image(0xA0, 500, Packet(3, 3, std::string("\x00\x91\xE3\xAC\xAC\xA0\n", 7))));
  std::string log = Record(0, '+', "") + Record(10, '>', Frame(0, request)) + Record(20, '<', kEot) +
                    // The PIN pad's master call arrives in two reads, the second with a stray byte before it.
                    Record(30, '<', call.substr(0, 9)) + Record(31, '<', call.substr(9)) + Record(32, '>', kEot) +
                    Record(40, '>', Frame(0, Image(0x00, 0x800001F4, Packet(3, 3, "")))) +
                    // Acknowledgement and the final answer in one read.
                    Record(3050, '<', kEot + answerFrame) + Record(3051, '>', kEot) + Record(3060, '-', "");
  Trace t = Read(log);
  auto messages = Of(t, EventKind::kMessage);
  // The four messages are the request, the PIN pad's master call with id 500, the PC's reply
  // carrying 0x800001F4 (500 with the reply bit), and the final answer to id 7.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]->message.name, "operation request");
  EXPECT_NE(messages[0]->summary.find("purchase (operation 1), amount 100.00"), std::string::npos) << messages[0]->summary;
  EXPECT_EQ(messages[1]->from, Party::kPinpad);
  EXPECT_EQ(messages[1]->message.name, "master call");
  EXPECT_NE(messages[1]->summary.find("write printer (device 3)"), std::string::npos);
  EXPECT_NE(messages[1]->summary.find("\"Сумма\""), std::string::npos) << messages[1]->summary;
  EXPECT_EQ(messages[2]->message.name, "master call reply");
  EXPECT_EQ(messages[3]->message.name, "final answer");
  EXPECT_TRUE(messages[0]->message.answered);
  // Four EOT bytes stand alone or lead a read, at 20, 32, 3050 and 3051 ms; the EOT at 3050 still
  // counts when it shares its read with a frame.
  EXPECT_EQ(Of(t, EventKind::kControl).size(), 4u);
  // The '+' and '-' records are the only port events.
  EXPECT_EQ(Of(t, EventKind::kPort).size(), 2u);
  for (const Event& e : t.events) EXPECT_FALSE(e.damaged) << FormatLine(e);
  // The three seconds before the final answer are a long wait.
  int waits = 0;
  // Only the gap from 40 to 3050 ms, 3010 ms, is above the 1000 ms threshold.
  for (const Event& e : t.events) waits += e.longWait;
  EXPECT_EQ(waits, 1);
  EXPECT_NE(FormatText(t).find("+3010ms PINPAD->PC ack"), std::string::npos) << FormatText(t);
}

TEST(PortLog, DamagedAndRepeatedFramesAreMarkedAndCountedOnce) {
  Bytes data(400);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // Frames carry at most 255 payload bytes, so the 407-byte image splits into 255 + 152. The test
  // uses sequence 0x80 for the first frame and 0x01 for the second.
  const Bytes image = Image(0xA0, 9, data);  // 407 bytes: two frames
  const Bytes first(image.begin(), image.begin() + 255), second(image.begin() + 255, image.end());
  std::string log = Record(0, '<', Frame(0x80, first, true)) + Record(1, '>', kNak) +
                    Record(2, '<', Frame(0x80, first)) + Record(3, '>', kAck) +
                    // The ACK got lost: the same frame again, acknowledged again, not taken twice.
                    Record(1600, '<', Frame(0x80, first)) + Record(1601, '>', kAck) +
                    Record(1602, '<', Frame(0x01, second)) + Record(1603, '>', kEot);
  Trace t = Read(log);
  auto frames = Of(t, EventKind::kFrame);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_TRUE(frames[0]->damaged);
  EXPECT_NE(frames[0]->summary.find("CRC BAD"), std::string::npos);
  // Both later copies of the first frame count as resends, the one after the NAK and the one after
  // the lost ACK. Together they give the message's resends of 2.
  EXPECT_TRUE(frames[1]->resend);
  EXPECT_TRUE(frames[2]->resend);
  EXPECT_FALSE(frames[3]->resend);
  auto messages = Of(t, EventKind::kMessage);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->message.data, data);
  EXPECT_EQ(messages[0]->message.frames, 2);
  EXPECT_EQ(messages[0]->message.resends, 2);
  EXPECT_NE(FormatText(t).find("NAK: frame damaged"), std::string::npos);
}

TEST(PortLog, CutAndGarbledLogsSayWhatIsMissing) {
  const std::string frame = Frame(0, Image(0xA0, 3, Packet(1, 3, "")));
  struct Case {
    const char* what;
    std::string log;
    const char* says;
  } cases[] = {
      {"frame cut by the end of the log", Record(0, '<', frame.substr(0, 10)), "frame cut"},
      {"frame cut by a new frame", Record(0, '<', frame.substr(0, 10) + frame) + Record(1, '>', kEot), "then a new frame"},
      {"log starting mid-record", "ABC\r\n" + Record(0, '<', frame), "start of the log unreadable"},
      {"bytes outside frames", Record(0, '<', "xyz" + frame), "3 bytes outside any frame"},
      {"frame too short for its length and CRC", Record(0, '<', "\x02#AAUA\x03"), "too short"},
      {"frame that is not Base64", Record(0, '<', "\x02#AA*A\x03"), "not valid Base64"},
      {"first frame of a message missing", Record(0, '<', Frame(0x01, {1, 2, 3})), "out of sequence"},
      {"message begun and never ended", Record(0, '<', Frame(0x80, Bytes(255, 7))), "message cut"},
  };
  // Each case must both be explained in the text output and leave at least one event marked
  // damaged, so nothing is lost silently.
  for (const Case& c : cases) {
    Trace t = Read(c.log);
    EXPECT_NE(FormatText(t).find(c.says), std::string::npos) << c.what << "\n" << FormatText(t);
    bool damaged = false;
    for (const Event& e : t.events) damaged |= e.damaged;
    EXPECT_TRUE(damaged) << c.what;
  }
  // The last case but one still delivers the whole frame that follows a cut one.
  Trace t = Read(cases[1].log);
  // The cut frame is reported, but the whole frame that follows it still yields its message.
  EXPECT_EQ(Of(t, EventKind::kMessage).size(), 1u);
}

TEST(PortLog, RecordBytesMayHoldLineEnds) {
  // A record is raw bytes: a CR LF inside it that is not followed by a record head belongs to it.
  const std::string frame = Frame(0, Image(0xA0, 3, Packet(1, 3, "")));
  // The CR LF and "noise" before the frame form a single noise event, and the frame after them
  // still makes a message.
  Trace t = Read(Record(0, '<', "\r\nnoise" + frame) + Record(5, '>', kEot));
  EXPECT_EQ(Of(t, EventKind::kMessage).size(), 1u);
  EXPECT_EQ(Of(t, EventKind::kNoise).size(), 1u);
}

TEST(Scenario, SessionBecomesThePinpadsStepsByteForByte) {
  const Bytes request = Image(0x6D, 7, {0xFA, 0xFA, 0xFF, 0xFF, 0x5F, 0x07, 0x01, 0x01, 0x5F, 0x34, 0x04, 0x10, 0x27, 0, 0});
  // The session is the request, a master call for device 38 that the PC answers with command 13,
  // an unanswered heartbeat on device 45 and the final answer. A second request then follows at 20
  // ms.
  auto session = [&](const Bytes& answer, uint8_t answerCommand) {
    return Record(0, '>', Frame(0, request)) + Record(1, '<', kEot) +
           Record(2, '<', Frame(0, Image(0xA0, 500, Packet(1, 38, std::string("F\x57\0\0\0\0a.txt", 11))))) +
           Record(3, '>', kEot) +
           // The PC refuses the file: the replay must expect the same status.
           Record(4, '>', Frame(0, Image(13, 0x800001F4, Packet(1, 38, "")))) + Record(5, '<', kEot) +
           Record(6, '<', Frame(0, Image(0xA0, 501, Packet(3, 45, std::string("\x05\0\0\0\x01", 5))))) +
           Record(7, '>', kEot) + Record(8, '<', Frame(0, Image(answerCommand, 0x80000007, answer))) +
           Record(9, '>', kEot) +
           // A second run in the same log is not part of this session.
           Record(20, '>', Frame(1, request)) + Record(21, '<', kEot);
  };
  Trace t;
  // The trailing space inside the quotes is trimmed, and the inner quotes come back escaped by
  // Quoted in the [pos] section.
  AddMainLog(t, "12.12 09:59:59.000 VLPILOT: start with arguments '1 10000 \"/n=a b\" '\r\n", "tarn2612.log");
  // This answer has 7 bytes, not the 6 of the code form, so it is written as answer-raw with every
  // byte in hex.
  AddPortLog(t, session({0, 0, 0, 0, 0x10, 0x27, 'x'}, 0), "com09-12.log", 9);
  Finish(t);
  const std::string scenario = FormatScenario(t);
  EXPECT_NE(scenario.find("[pos]\nmolvex args=\"1 10000 \\\"/n=a b\\\"\"\n"), std::string::npos) << scenario;
  // The master call's body is written byte for byte in hex. Because the PC replied with a nonzero
  // command, 13, the step gains want-status=13. The heartbeat's first four body bytes give
  // seconds=5 and the fifth gives status=1.
  EXPECT_NE(scenario.find("[pinpad]\nexpect op=1 amount=10000\n"
                          "call dev=38 op=1 body=465700000000612E747874 want-status=13\n"
                          "heartbeat seconds=5 status=1\n"
                          "answer-raw command=0 hex=00000000102778\n"),
            std::string::npos)
      << scenario;
  // FormatScenario stops at the first final answer, so the second request at 20 ms adds no further
  // expect step.
  EXPECT_EQ(scenario.find("expect", scenario.find("expect") + 1), std::string::npos) << scenario;

  // An answer with only a result code keeps its short form.
  Trace code = Read(session({0, 0, 0, 0, 0x0C, 0}, 0));
  EXPECT_NE(FormatScenario(code).find("\nanswer-code code=12 command=0\n"), std::string::npos) << FormatScenario(code);
  // A log without the answer says so rather than making one up.
  Trace cut = Read(Record(0, '>', Frame(0, request)) + Record(1, '<', kEot));
  EXPECT_NE(FormatScenario(cut).find("final answer was not found"), std::string::npos);
  EXPECT_EQ(FormatScenario(cut).find("answer-"), std::string::npos);
}

TEST(TcpSessionLog, HexDumpsBecomeMessagesAndHostTraffic) {
  // Each dump is a head line, then the body behind a two-byte length written high byte first. The
  // bytes follow 16 to a line in hex, padded with spaces, then "|" and the text, with bytes below
  // 0x20 shown as ".".
  auto dump = [](const char* head, const Bytes& body) {
    std::string out = std::string(head) + "\r\n";
    Bytes framed = {static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    framed.insert(framed.end(), body.begin(), body.end());
    for (size_t i = 0; i < framed.size(); i += 16) {
      std::string hex, text;
      for (size_t j = 0; j < 16; ++j) {
        char b[4];
        if (i + j < framed.size()) {
          std::snprintf(b, sizeof b, "%02X ", framed[i + j]);
          text += framed[i + j] < 0x20 ? '.' : static_cast<char>(framed[i + j]);
        } else {
          std::snprintf(b, sizeof b, "   ");
        }
        hex += b;
      }
      out += hex + "|" + text + "\r\n";
    }
    return out;
  };
  // The length is one byte, so a value here holds at most 255 bytes.
  auto tlv = [](Bytes tag, const Bytes& value) {
    tag.push_back(static_cast<uint8_t>(value.size()));
    tag.insert(tag.end(), value.begin(), value.end());
    return tag;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes open = Packet(1, 20, std::string("\x00\x00\x7F\x00\x00\x01\xA0\x0F", 8));
  const Bytes readReply = Packet(2, 20, "APPROVED");
  std::string log = dump("12.12 10:00:00 +", {}) +
                    dump("12.12 10:00:00 >", cat({tlv({0x01}, {'P', 'U', 'R'}), tlv({0x04}, Bytes(12, '0'))})) +
                    dump("12.12 10:00:01 <", cat({tlv({0x01}, {'C', 'M', 'D'}), tlv({0x40}, {0xA0, 0}), tlv({0x41}, open)})) +
                    dump("12.12 10:00:01 >", cat({tlv({0x01}, {'C', 'M', 'D'}), tlv({0x40}, {0, 0}), tlv({0x41}, Packet(1, 20, ""))})) +
                    dump("12.12 10:00:02 <", cat({tlv({0x01}, {'C', 'M', 'D'}), tlv({0x40}, {0xA0, 0}), tlv({0x41}, Packet(2, 20, ""))})) +
                    dump("12.12 10:00:03 >", cat({tlv({0x01}, {'C', 'M', 'D'}), tlv({0x40}, {0, 0}), tlv({0x41}, readReply)})) +
                    dump("12.12 10:00:04 <", cat({tlv({0x01}, {'P', 'U', 'R'}), tlv({0x9B}, {'0', '0'})})) +
                    "12.12 10:00:05 <\r\n00 01 |..\r\n";  // cut
  Trace t;
  AddTcpSessionLog(t, log, "TTKL.R");
  Finish(t);
  const std::string text = FormatText(t);
  EXPECT_NE(text.find("PC->PINPAD message operation request PUR"), std::string::npos) << text;
  EXPECT_NE(text.find("CMD master call: open bank host (device 20, bank host channel 0), body 8 bytes, to 127.0.0.1:4000"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("PC->HOST   host    channel 0: connect to 127.0.0.1:4000"), std::string::npos) << text;
  EXPECT_NE(text.find("HOST->PC   host    channel 0: received 8 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("final answer PUR, response code 00"), std::string::npos) << text;
  EXPECT_NE(text.find("without any TLV item"), std::string::npos) << text;
}

TEST(MainLog, LinesJoinTheTraceAndHostLinesGoToTheHost) {
  Trace t;
  // The lines are out of time order and include an empty line. The empty line makes no event, and
  // Finish sorts the rest by time, so the 10:00:00.050 line comes first.
  AddMainLog(t, "12.12 10:00:00.100 VLPILOT: Start connection\r\n12.12 10:00:00.050 VLPILOT: T_Message.Data: 12\r\n\r\n"
                "12.12 10:00:00.200 VLPILOT: finished with result 0\r\n",
             "tarn2612.log");
  AddPortLog(t, Record(150, '+', ""), "com09-12.log", 9);
  Finish(t);
  ASSERT_EQ(t.events.size(), 4u);
  EXPECT_EQ(t.events[0].summary, "VLPILOT: T_Message.Data: 12");
  // "Start connection" is the line addressed to the host.
  EXPECT_EQ(t.events[1].to, Party::kHost);
  EXPECT_EQ(t.events[2].kind, EventKind::kPort);
  // The port's '+' at 150 ms follows the main-log line at 100 ms, a gap of 50.
  EXPECT_EQ(t.events[2].gapMs, 50);
}

TEST(Html, OneRowPerMessageAndNothingFromOutside) {
  // The request goes out once with a bad CRC, is NAKed and is sent again. The answer then arrives
  // 2.5 s later, above the 1000 ms threshold.
  std::string log = Record(0, '>', Frame(0, Image(0x50, 1, {1, 2, 3, 4, 5, 6}), true)) + Record(1, '<', kNak) +
                    Record(2, '>', Frame(0, Image(0x50, 1, {1, 2, 3, 4, 5, 6}))) + Record(3, '<', kEot) +
                    Record(2500, '<', Frame(0, Image(0x00, 0x80000001, {'<', '&', '>'}))) + Record(2501, '>', kEot);
  Trace t = Read(log);
  const std::string page = FormatHtml(t, "a <trace>");
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
    return n;
  };
  // Only the two whole messages get message rows; the good frames and the acknowledgements stay in
  // the text.
  EXPECT_EQ(count("class=\"row message"), 2u);
  EXPECT_EQ(count("row problem damaged"), 1u);  // the damaged frame
  EXPECT_EQ(count("row message long-wait"), 1u);
  EXPECT_EQ(count("<script"), 0u);
  EXPECT_EQ(count("http"), 0u);
  // Both the title and the message text must come out with < > & and quotes as entities.
  EXPECT_NE(page.find("a &lt;trace&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&lt;&amp;&gt;&quot;"), std::string::npos);
}

}  // namespace
}  // namespace pptrace
