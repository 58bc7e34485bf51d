// Reading the logs back into events. The port log holds the raw bytes of
// every read and write (a read may end in the middle of a frame or hold
// several frames), so each direction is one byte stream that is cut into
// frames, acknowledgements and noise here, and the frames are put together
// into messages as the receiving side would.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "common/byte_order.h"
#include "common/codepage.h"
#include "common/tlv.h"
#include "molvex/link/base64.h"
#include "molvex/link/crc16.h"
#include "trace.h"

namespace pptrace {

namespace {

constexpr uint8_t kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kBel = 0x07, kNak = 0x15, kSyn = 0x16;
// The top bit of the identifier marks a reply. The all-ones identifier, carried by legacy
// messages, never counts as one.
constexpr uint32_t kReplyBit = 0x80000000u;
constexpr uint32_t kLegacyId = 0xFFFFFFFFu;
// A frame longer than this is not a frame of this link (a fast frame of the
// largest message is about 87,400 bytes); the bytes become noise.
constexpr size_t kMaxFrameBytes = 90000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Only uppercase hex digits count, and HexValue relies on that.
bool IsHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int HexValue(uint8_t c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
// Two does no checking; each caller has already confirmed both characters are digits.
int Two(std::string_view t, size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); }

// STX and ETX are left out: only these single bytes, seen outside a frame, are acknowledgements.
bool IsControl(uint8_t b) { return b == kEot || b == kAck || b == kBel || b == kNak || b == kSyn; }

// "DD.MM HH:MM:SS" at text[at]; with ms, ".mmm" follows.
bool ParseStamp(std::string_view t, size_t at, bool withMs, Stamp* stamp) {
  // A '0' in the shape stands for any digit; every other character must match exactly. Day and
  // month are not range-checked. The fields sit at offsets 0, 3, 6, 9 and 12, and the milliseconds
  // at 15 to 17.
  static const char kShape[] = "00.00 00:00:00";
  const size_t n = sizeof kShape - 1;
  // The length is checked before any character is read, so a short view simply fails.
  if (at + n + (withMs ? 4 : 0) > t.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    if (kShape[i] == '0' ? !IsDigit(t[at + i]) : t[at + i] != kShape[i]) return false;
  }
  Stamp s;
  s.day = Two(t, at);
  s.month = Two(t, at + 3);
  s.hour = Two(t, at + 6);
  s.minute = Two(t, at + 9);
  s.second = Two(t, at + 12);
  if (withMs) {
    if (t[at + n] != '.' || !IsDigit(t[at + n + 1]) || !IsDigit(t[at + n + 2]) || !IsDigit(t[at + n + 3])) return false;
    s.ms = (t[at + n + 1] - '0') * 100 + (t[at + n + 2] - '0') * 10 + (t[at + n + 3] - '0');
  }
  *stamp = s;
  return true;
}

std::string Source(const std::string& name, size_t record) { return name + ":" + std::to_string(record); }

Event NewEvent(const Stamp& time, EventKind kind, Party from, Party to, const std::string& source) {
  Event e;
  e.time = time;
  e.ms = time.Millis();
  e.kind = kind;
  e.from = from;
  e.to = to;
  e.source = source;
  return e;
}

// A message from its wire image in the current protocol: command, length,
// identifier, data.
Message FromImage(const std::vector<uint8_t>& image, bool* ok) {
  // An image shorter than the 7 header bytes gives ok false and keeps the bytes as data.
  Message m;
  if (image.size() < 7) {
    *ok = false;
    m.data = image;
    m.lengthOk = false;
    return m;
  }
  *ok = true;
  m.command = image[0];
  m.length = common::MSB_WORD(&image[1]);
  m.id = common::MSB_DWORD(&image[3]);
  m.data.assign(image.begin() + 7, image.end());
  // lengthOk requires the length field to equal the number of data bytes; for example, length 5
  // needs a 12-byte image.
  m.lengthOk = image.size() == static_cast<size_t>(m.length) + 7;
  m.isReply = m.id != kLegacyId && (m.id & kReplyBit) != 0;
  return m;
}

// Frames in and messages out for one direction of one port.
class Direction {
 public:
  // There is one Direction per sending side. Bytes are fed record by record, and frames and
  // messages are assembled across records.
  Direction(Trace& trace, Party from, Party to) : trace_(trace), from_(from), to_(to) {}

  void Feed(const Stamp& time, const std::string& source, const uint8_t* bytes, size_t count) {
    time_ = time;
    source_ = source;
    for (size_t i = 0; i < count; ++i) Byte(bytes[i]);
    // Noise is reported at the end of a record only while no frame is open. A frame split across
    // two reads continues in the next Feed.
    if (!inFrame_ && !legacyEtxPending_) FlushNoise();
  }

  // The end of the log: what is still open was cut.
  void End() {
    // A legacy frame still waiting for its second ETX is finished as one with a single ETX, which
    // marks it damaged.
    if (legacyEtxPending_) {
      legacyEtxPending_ = false;
      FrameDone(true);
    }
    if (inFrame_) {
      Event e = NewEvent(time_, EventKind::kFrame, from_, to_, source_);
      e.damaged = true;
      e.raw = frame_;
      e.summary = "frame cut: " + std::to_string(frame_.size()) + " bytes without an end byte at the end of the log";
      Add(std::move(e));
      inFrame_ = false;
      frame_.clear();
    }
    FlushNoise();
    if (!image_.empty()) {
      Event e = NewEvent(time_, EventKind::kMessage, from_, to_, source_);
      e.damaged = true;
      e.summary = "message cut: " + std::to_string(image_.size()) + " bytes gathered, its last frame never came";
      e.raw = image_;
      Add(std::move(e));
      image_.clear();
    }
  }

 private:
  void Add(Event e) { trace_.events.push_back(std::move(e)); }

  void Byte(uint8_t b) {
    // After a legacy frame's first ETX, the next byte decides. A second ETX completes the frame.
    // Any other byte finishes the frame without it and is then handled as a new byte.
    if (legacyEtxPending_) {
      legacyEtxPending_ = false;
      if (b == kEtx) {
        frame_.push_back(b);
        FrameDone(false);
        return;
      }
      FrameDone(true);
    }
    if (inFrame_) {
      // An STX inside an open frame reports the open frame as cut and starts a new one at this
      // byte.
      if (b == kStx) {
        CutFrame();
        StartFrame();
        return;
      }
      frame_.push_back(b);
      if (b == kEtx) {
        // A hex digit as the type byte marks a legacy frame, whose end is two ETX bytes.
        if (frame_.size() > 2 && IsHexDigit(frame_[1])) {
          legacyEtxPending_ = true;  // a legacy frame ends with two end bytes
        } else {
          FrameDone(false);
        }
      } else if (frame_.size() > kMaxFrameBytes) {
        noise_.insert(noise_.end(), frame_.begin(), frame_.end());
        frame_.clear();
        inFrame_ = false;
      }
      return;
    }
    if (b == kStx) {
      FlushNoise();
      StartFrame();
    } else if (IsControl(b)) {
      FlushNoise();
      Control(b);
    } else {
      noise_.push_back(b);
    }
  }

  void StartFrame() {
    inFrame_ = true;
    frame_.assign(1, kStx);
  }

  void CutFrame() {
    Event e = NewEvent(time_, EventKind::kFrame, from_, to_, source_);
    e.damaged = true;
    e.raw = frame_;
    e.summary = "frame cut: " + std::to_string(frame_.size()) + " bytes, then a new frame began";
    Add(std::move(e));
  }

  void FlushNoise() {
    if (noise_.empty()) return;
    Event e = NewEvent(time_, EventKind::kNoise, from_, to_, source_);
    e.damaged = true;
    e.summary = std::to_string(noise_.size()) + " bytes outside any frame: " + Hex(noise_.data(), noise_.size(), 16);
    // After the move, noise_ is cleared so that it is certainly empty for the next bytes.
    e.raw = std::move(noise_);
    noise_.clear();
    Add(std::move(e));
  }

  void Control(uint8_t b) {
    Event e = NewEvent(time_, EventKind::kControl, from_, to_, source_);
    e.raw.assign(1, b);
    e.summary = ControlName(b);
    switch (b) {
      // ACK and BEL both mean the frame was accepted and more are expected.
      case kAck: case kBel: e.summary += ": frame accepted, more expected"; break;
      case kEot: e.summary += ": last frame accepted, message complete"; break;
      case kNak: e.summary += ": frame damaged, send it again"; break;
      case kSyn: e.summary += ": frame out of sequence, start the message again"; break;
    }
    Add(std::move(e));
  }

  // A frame from STX to ETX (two ETX for a legacy frame) is in frame_.
  void FrameDone(bool legacyWithoutSecondEtx) {
    inFrame_ = false;
    std::vector<uint8_t> frame;
    frame.swap(frame_);
    Event e = NewEvent(time_, EventKind::kFrame, from_, to_, source_);
    e.raw = frame;
    // The byte after STX decides how the frame is read: '#' data, '!' info, '?' fast, a hex digit
    // legacy, anything else unknown.
    const uint8_t type = frame.size() > 1 ? frame[1] : 0;
    if (type == '#' || type == '!') {
      DataFrame(e, frame, type);
    } else if (type == '?') {
      FastFrame(e, frame);
    } else if (IsHexDigit(type)) {
      LegacyFrame(e, frame, legacyWithoutSecondEtx);
    } else {
      e.damaged = true;
      e.summary = "unknown frame of " + std::to_string(frame.size()) + " bytes: " + Hex(frame.data(), frame.size(), 16);
      Add(std::move(e));
    }
  }

  void DataFrame(Event& e, const std::vector<uint8_t>& frame, uint8_t type) {
    e.frameType = static_cast<char>(type);
    const char* kind = type == '#' ? "data frame" : "info frame";
    // At this point the frame holds at least STX, the type byte and ETX, so this never underflows.
    const size_t textLength = frame.size() - 3;  // STX, type byte, ETX
    std::vector<uint8_t> inner(pplink::Base64MaxDecodedLength(textLength) + 1);
    long decoded = pplink::Base64Decode(frame.data() + 2, textLength, inner.data(), inner.size());
    std::string problem;
    // The decoded frame is a sequence byte, a length byte n, n payload bytes and a big-endian CRC
    // over the first n+2 bytes, so it must be exactly n+4 bytes long. For example, with n = 10 it
    // is 14 bytes, and the CRC covers 12 bytes and sits in bytes 12 and 13.
    if (decoded < 0) {
      problem = "not valid Base64";
    } else if (decoded < 4) {
      problem = "too short (" + std::to_string(decoded) + " bytes inside)";
    } else if (static_cast<size_t>(decoded) != static_cast<size_t>(inner[1]) + 4) {
      problem = "size " + std::to_string(decoded) + " does not match its length byte " + std::to_string(inner[1]);
    }
    if (problem.empty()) {
      const size_t n = inner[1];
      const uint16_t crc = pplink::Crc16Ccitt(inner.data(), n + 2);
      const uint16_t carried = common::MSB_WORD(&inner[n + 2]);
      e.sequence = inner[0];
      e.payloadLength = static_cast<int>(n);
      char seq[96];
      // Bit 7 of the sequence byte says more frames follow, and the low 7 bits are the frame
      // number. For example, 0x81 is frame no. 1 with more to come.
      std::snprintf(seq, sizeof seq, "%s seq=0x%02X (no. %d%s), %zu bytes, ", kind, inner[0], inner[0] & 0x7F,
                    (inner[0] & 0x80) ? ", more follow" : ", last", n);
      e.summary = seq;
      if (crc != carried) {
        char bad[64];
        std::snprintf(bad, sizeof bad, "CRC BAD (carries %04X, should be %04X)", carried, crc);
        e.summary += bad;
        e.damaged = true;
      } else {
        e.summary += "CRC ok";
      }
      std::vector<uint8_t> payload(inner.begin() + 2, inner.begin() + 2 + static_cast<long>(n));
      // A frame is a resend when its sequence byte equals the previous frame's and either the
      // previous frame was damaged or the payload is the same. duplicate marks a repeat of a frame
      // that was already taken.
      bool resend = havePrevious_ && previousSequence_ == inner[0] && (previousDamaged_ || previousPayload_ == payload);
      // A copy of a frame that was already taken must not be taken twice.
      const bool duplicate = resend && !previousDamaged_;
      previousSequence_ = inner[0];
      previousPayload_ = payload;
      previousDamaged_ = e.damaged;
      havePrevious_ = true;
      if (resend) {
        e.resend = true;
        e.summary += ", sent again";
        // A copy of the last frame of a message already whole counts for that message.
        if (duplicate && image_.empty() && lastMessage_ < trace_.events.size()) {
          ++trace_.events[lastMessage_].message.resends;
        } else {
          ++resends_;
        }
      }
      const bool damaged = e.damaged;
      const uint8_t sequence = inner[0];
      Add(std::move(e));
      // A damaged frame adds nothing to the message; assembly waits for its copy.
      if (damaged) return;
      // An info frame is a whole message on its own, and it is completed even when it repeats the
      // last one.
      if (type == '!') {
        Info(payload);
      } else if (!duplicate) {
        Piece(sequence, payload);
      }
      return;
    }
    e.damaged = true;
    e.summary = std::string(kind) + " DAMAGED: " + problem + ", " + std::to_string(frame.size()) + " bytes on the wire";
    // Marking the previous frame damaged lets the next frame with the same sequence byte count as
    // a resend whatever its payload. previousSequence_ keeps the number of the last frame that
    // could be read.
    havePrevious_ = true;
    previousDamaged_ = true;
    Add(std::move(e));
  }

  void FastFrame(Event& e, const std::vector<uint8_t>& frame) {
    e.frameType = '?';
    // A fast frame carries a whole message in Base64, with no sequence byte or CRC. Only the
    // Base64 is checked before the message is completed as one frame.
    const size_t textLength = frame.size() - 3;
    std::vector<uint8_t> image(pplink::Base64MaxDecodedLength(textLength) + 1);
    long decoded = pplink::Base64Decode(frame.data() + 2, textLength, image.data(), image.size());
    if (decoded < 0) {
      e.damaged = true;
      e.summary = "fast frame DAMAGED: not valid Base64, " + std::to_string(frame.size()) + " bytes on the wire";
      Add(std::move(e));
      return;
    }
    image.resize(static_cast<size_t>(decoded));
    e.payloadLength = static_cast<int>(decoded);
    e.summary = "fast frame, " + std::to_string(decoded) + " bytes";
    Add(std::move(e));
    Complete(image, 1);
  }

  void LegacyFrame(Event& e, const std::vector<uint8_t>& frame, bool withoutSecondEtx) {
    e.frameType = 'H';
    // STX, 2n payload digits, 2 LRC digits, ETX, ETX.
    const size_t digits = frame.size() - (withoutSecondEtx ? 2 : 3);
    std::vector<uint8_t> bytes;
    bool hex = digits >= 2 && digits % 2 == 0;
    for (size_t i = 1; hex && i + 1 < digits + 1; i += 2) {
      if (!IsHexDigit(frame[i]) || !IsHexDigit(frame[i + 1])) {
        hex = false;
        break;
      }
      bytes.push_back(static_cast<uint8_t>(HexValue(frame[i]) * 16 + HexValue(frame[i + 1])));
    }
    // Even a frame with well-formed hex counts as damaged when it ended with a single ETX.
    if (!hex || bytes.empty() || withoutSecondEtx) {
      e.damaged = true;
      e.summary = "legacy frame DAMAGED: " + std::string(withoutSecondEtx ? "one end byte only" : "not hexadecimal") +
                  ", " + std::to_string(frame.size()) + " bytes";
      Add(std::move(e));
      return;
    }
    const uint8_t lrcCarried = bytes.back();
    bytes.pop_back();
    // The LRC starts from the STX value and XORs each payload byte; the ETX bytes are not
    // included.
    uint8_t lrc = kStx;
    for (uint8_t b : bytes) lrc ^= b;
    e.payloadLength = static_cast<int>(bytes.size());
    // Three-byte payloads 0x26 00 00 and 0x17 00 00 are legacy acknowledgements. They become
    // control events and never join a message.
    if (bytes.size() == 3 && bytes[1] == 0 && bytes[2] == 0 && (bytes[0] == 0x26 || bytes[0] == 0x17)) {
      e.kind = EventKind::kControl;
      e.summary = bytes[0] == 0x26 ? "legacy 0x26: piece received, send the next one"
                                   : "legacy 0x17: send the last piece again";
      if (lrc != lrcCarried) e.damaged = true;
      Add(std::move(e));
      return;
    }
    e.summary = "legacy frame, " + std::to_string(bytes.size()) + " bytes, LRC " + (lrc == lrcCarried ? "ok" : "BAD");
    e.damaged = lrc != lrcCarried;
    const bool damaged = e.damaged;
    Add(std::move(e));
    if (damaged) return;
    // The first frame of a legacy message fixes the total: the big-endian length in bytes 1 and 2
    // plus 3 for the command byte and the two length bytes. For example, length 0x0010 gives 19
    // bytes. A first frame shorter than 3 bytes is dropped.
    if (legacy_.empty()) {
      if (bytes.size() < 3) return;
      legacyTotal_ = static_cast<size_t>(common::MSB_WORD(&bytes[1])) + 3;
    }
    legacy_.insert(legacy_.end(), bytes.begin(), bytes.end());
    ++legacyFrames_;
    // The message is complete once at least the total has been gathered. Any overshoot clears
    // lengthOk and marks the message damaged.
    if (legacy_.size() >= legacyTotal_) {
      Event m = NewEvent(time_, EventKind::kMessage, from_, to_, source_);
      m.message.command = legacy_[0];
      m.message.length = common::MSB_WORD(&legacy_[1]);
      m.message.id = kLegacyId;
      m.message.data.assign(legacy_.begin() + 3, legacy_.end());
      m.message.lengthOk = legacy_.size() == legacyTotal_;
      m.message.frames = legacyFrames_;
      m.damaged = !m.message.lengthOk;
      legacy_.clear();
      legacyFrames_ = 0;
      Add(std::move(m));
    }
  }

  void Info(const std::vector<uint8_t>& image) { Complete(image, 1); }

  void Piece(uint8_t sequence, const std::vector<uint8_t>& payload) {
    // Frame number 0 starts a message, abandoning any that is still open. Later numbers must
    // follow in order and wrap from 127 to 1, never to 0: 126 is followed by 127, and 127 by 1.
    const uint8_t f = sequence & 0x7F;
    if (f == 0) {
      if (!image_.empty()) Abandon("a new message began");
      image_ = payload;
      frames_ = 1;
      expected_ = 1;
    } else if (f == expected_ && !image_.empty()) {
      image_.insert(image_.end(), payload.begin(), payload.end());
      ++frames_;
      expected_ = static_cast<uint8_t>(expected_ % 127 + 1);
    } else {
      // A frame out of order throws away everything gathered; only a new frame no. 0 starts again.
      Event e = NewEvent(time_, EventKind::kFrame, from_, to_, source_);
      e.damaged = true;
      e.summary = "frame no. " + std::to_string(f) + " out of sequence (expected no. " + std::to_string(expected_) +
                  "), the message starts again";
      Add(std::move(e));
      image_.clear();
      expected_ = 0;
      return;
    }
    // A clear bit 7 marks the last frame, which completes the message.
    if ((sequence & 0x80) == 0) {
      std::vector<uint8_t> image;
      image.swap(image_);
      Complete(image, frames_);
      expected_ = 0;
    }
  }

  void Abandon(const char* why) {
    Event e = NewEvent(time_, EventKind::kMessage, from_, to_, source_);
    e.damaged = true;
    e.summary = "message abandoned after " + std::to_string(image_.size()) + " bytes: " + why;
    e.raw = image_;
    Add(std::move(e));
    image_.clear();
  }

  // The resends counted since the previous message are charged to this one. lastMessage_ is set to
  // the index this event will take, for later duplicate counting.
  void Complete(const std::vector<uint8_t>& image, int frames) {
    Event e = NewEvent(time_, EventKind::kMessage, from_, to_, source_);
    bool ok = false;
    e.message = FromImage(image, &ok);
    e.message.frames = frames;
    e.message.resends = resends_;
    resends_ = 0;
    lastMessage_ = trace_.events.size();
    if (!ok || !e.message.lengthOk) {
      e.damaged = true;
      if (!ok) e.summary = "message too short: " + std::to_string(image.size()) + " bytes";
    }
    Add(std::move(e));
  }

  Trace& trace_;
  Party from_, to_;
  Stamp time_;
  std::string source_;
  bool inFrame_ = false;
  bool legacyEtxPending_ = false;
  std::vector<uint8_t> frame_, noise_;
  // Message assembly.
  std::vector<uint8_t> image_;
  uint8_t expected_ = 0;
  int frames_ = 0;
  int resends_ = 0;
  // This is SIZE_MAX until a message is complete, so the bound test on a duplicate fails before
  // then.
  size_t lastMessage_ = static_cast<size_t>(-1);  // index of the last whole message in the trace
  bool havePrevious_ = false;
  uint8_t previousSequence_ = 0;
  bool previousDamaged_ = false;
  std::vector<uint8_t> previousPayload_;
  std::vector<uint8_t> legacy_;
  size_t legacyTotal_ = 0;
  int legacyFrames_ = 0;
};

// --- TLV of the TCP session -------------------------------------------------

const Tlv* Find(const std::vector<Tlv>& items, uint32_t tag) {
  for (const Tlv& t : items) {
    if (t.tag == tag) return &t;
  }
  return nullptr;
}

std::string AsText(const std::vector<uint8_t>& v) { return Printable(v.data(), v.size()); }

void AddTtkRecord(Trace& trace, const Stamp& time, char direction, std::vector<uint8_t> bytes,
                  const std::string& source) {
  // '+' is a connect record. '>' is sent by the PC; any other direction is taken as sent by the
  // PIN pad.
  if (direction == '+') {
    Event e = NewEvent(time, EventKind::kPort, Party::kPc, Party::kPinpad, source);
    e.summary = "TCP connection to the PIN pad";
    trace.events.push_back(std::move(e));
    return;
  }
  const bool sent = direction == '>';
  Event e = NewEvent(time, EventKind::kMessage, sent ? Party::kPc : Party::kPinpad, sent ? Party::kPinpad : Party::kPc,
                     source);
  // The dump may or may not hold the two length bytes in front of the body.
  if (bytes.size() >= 2 && static_cast<size_t>(bytes[0] << 8 | bytes[1]) == bytes.size() - 2) {
    bytes.erase(bytes.begin(), bytes.begin() + 2);
  }
  std::vector<Tlv> items = ParseTlv(bytes.data(), bytes.size());
  // The title item is looked up under either tag, and the first one present wins.
  const Tlv* name = Find(items, 0x01);
  if (name == nullptr) name = Find(items, 0x81);
  Message& m = e.message;
  m.id = kLegacyId;
  m.length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), 0xFFFF));
  const std::string title = name != nullptr ? AsText(name->value) : std::string();
  if (items.empty()) {
    e.damaged = true;
    e.summary = "TCP session message without any TLV item, " + std::to_string(bytes.size()) + " bytes: " +
                Hex(bytes.data(), bytes.size(), 16);
    m.data = std::move(bytes);
    trace.events.push_back(std::move(e));
    return;
  }
  m.data = bytes;
  // A CMD record takes its command byte and its data from their own items. Here the record sent by
  // the PC is the reply.
  if (title == "CMD") {
    const Tlv* command = Find(items, 0x40);
    const Tlv* data = Find(items, 0x41);
    m.command = command != nullptr && !command->value.empty() ? command->value[0] : 0;
    m.isReply = sent;
    m.data = data != nullptr ? data->value : std::vector<uint8_t>();
    m.length = static_cast<uint16_t>(std::min<size_t>(m.data.size(), 0xFFFF));
    m.name = sent ? "TCP CMD reply" : "TCP CMD";
    if (sent) m.requestCommand = 0xA0;
  } else if (title == "INF") {
    const Tlv* state = Find(items, 0x1F70);
    m.name = "TCP INF";
    e.summary = "status message INF, state " + (state != nullptr ? AsText(state->value) : std::string("0"));
  } else if (title == "DSC") {
    m.name = "TCP DSC";
    e.summary = "disconnect DSC";
  } else if (sent) {
    const Tlv* amount = Find(items, 0x04);
    m.name = "TCP request";
    e.summary = "operation request " + title + (amount != nullptr ? ", amount " + AsText(amount->value) : "");
  } else {
    const Tlv* code = Find(items, 0x9B);
    const Tlv* result = Find(items, 0xA5);
    m.name = "TCP final answer";
    e.summary = "final answer " + title + (code != nullptr ? ", response code " + AsText(code->value) : "") +
                (result != nullptr ? ", result " + AsText(result->value) : "");
  }
  trace.events.push_back(std::move(e));
}

}  // namespace

std::vector<Tlv> ParseTlv(const uint8_t* p, size_t n) {
  std::vector<Tlv> items;
  // NextTlvItem works with 32-bit positions, so the size is clamped. Parsing stops at the first
  // item it refuses, and each value is copied out.
  const auto end = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  uint32_t pos = 0, tag = 0, start = 0, length = 0;
  while (common::NextTlvItem(p, pos, end, tag, start, length)) {
    items.push_back({tag, std::vector<uint8_t>(p + start, p + start + length)});
  }
  return items;
}

int64_t Stamp::Millis() const {
  // Every month counts as 31 days and there is no year. For example, month 0, day 0, hour 0,
  // minute 1, second 2, ms 5 gives 62005.
  return ((((static_cast<int64_t>(month) * 31 + day) * 24 + hour) * 60 + minute) * 60 + second) * 1000 + ms;
}

std::string Stamp::Text() const {
  char t[32];
  // The modulo keeps each field at its printed width, so the text always fits the buffer.
  std::snprintf(t, sizeof t, "%02d.%02d %02d:%02d:%02d.%03d", day % 100, month % 100, hour % 100, minute % 100,
                second % 100, ms % 1000);
  return t;
}

// For example, "com07-12.log" gives 7. A name without "com" and two digits gives 0.
int PortFromName(const std::string& path) {
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (base.size() >= 5 && base.compare(0, 3, "com") == 0 && IsDigit(base[3]) && IsDigit(base[4])) {
    return (base[3] - '0') * 10 + (base[4] - '0');
  }
  return 0;
}

LogKind GuessLogKind(const std::string& path, std::string_view head) {
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // The file name decides first: any base name starting with "com" is a port log, even without
  // digits.
  if (PortFromName(path) != 0 || (base.size() > 3 && base.compare(0, 3, "com") == 0)) return LogKind::kPort;
  if (base == "TTKL.R") return LogKind::kTcpSession;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".log") == 0) {
    Stamp s;
    // In a ".log", a head with a millisecond stamp and spaces at 18 and 20, with the direction
    // letter between them, is a port log; any other ".log" is the main log.
    if (ParseStamp(head, 0, true, &s) && head.size() > 20 && head[18] == ' ' && head[20] == ' ') return LogKind::kPort;
    return LogKind::kMain;
  }
  Stamp s;
  // With no known name, the head alone decides. A millisecond stamp with a space at 20 means a
  // port log, and one without that space means the main log. A stamp without milliseconds means a
  // TCP session dump.
  if (ParseStamp(head, 0, true, &s)) return head.size() > 20 && head[20] == ' ' ? LogKind::kPort : LogKind::kMain;
  if (ParseStamp(head, 0, false, &s)) return LogKind::kTcpSession;
  return LogKind::kUnknown;
}

void AddPortLog(Trace& trace, std::string_view text, const std::string& name, int port) {
  // A record is "DD.MM HH:MM:SS.mmm K " and the bytes, ended by CR LF; the
  // bytes are raw, so a record ends only where CR LF is followed by the next
  // record's head (or by the end of the log).
  auto headAt = [&](size_t at, Stamp* stamp) {
    // The space at 18 follows the milliseconds, the kind letter sits at 19, and the space at 20
    // starts the bytes. A record at the very end of the text may stop right after its kind letter.
    return text.size() >= at + 20 && ParseStamp(text, at, true, stamp) && text[at + 18] == ' ' &&
           (text.size() == at + 20 || text[at + 20] == ' ');
  };
  Direction sent(trace, Party::kPc, Party::kPinpad);
  Direction received(trace, Party::kPinpad, Party::kPc);
  size_t at = 0;
  Stamp stamp;
  size_t record = 0;
  // When the text does not begin with a record, everything up to the first CR LF followed by a
  // valid head is skipped. The skipped bytes are reported as one noise event with a zero stamp and
  // no parties. If no head is found, the whole text is skipped.
  if (!headAt(0, &stamp)) {
    // The start of the log is missing: skip to the first whole record.
    size_t next = text.find("\r\n");
    while (next != std::string_view::npos && !headAt(next + 2, &stamp)) next = text.find("\r\n", next + 2);
    Event e = NewEvent(Stamp{}, EventKind::kNoise, Party::kNone, Party::kNone, Source(name, 0));
    e.damaged = true;
    const size_t skipped = next == std::string_view::npos ? text.size() : next + 2;
    e.summary = "start of the log unreadable: " + std::to_string(skipped) + " bytes skipped";
    // An empty log skips 0 bytes and reports nothing.
    if (skipped > 0) trace.events.push_back(std::move(e));
    at = skipped;
  }
  while (at < text.size() && headAt(at, &stamp)) {
    ++record;
    const char kind = text.size() > at + 19 ? text[at + 19] : '?';
    size_t dataStart = std::min(text.size(), at + 21);
    size_t end = text.find("\r\n", dataStart);
    Stamp nextStamp;
    // A CR LF inside the raw bytes ends the record only when the next record's head follows it;
    // otherwise the search goes on.
    while (end != std::string_view::npos && end + 2 < text.size() && !headAt(end + 2, &nextStamp)) {
      end = text.find("\r\n", end + 2);
    }
    size_t dataEnd = end == std::string_view::npos ? text.size() : end;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data()) + dataStart;
    const size_t count = dataEnd - dataStart;
    const std::string source = Source(name, record);
    // Each direction has its own Direction, so frames from the two sides never mix.
    switch (kind) {
      case '>': sent.Feed(stamp, source, data, count); break;
      case '<': received.Feed(stamp, source, data, count); break;
      default: {
        Event e = NewEvent(stamp, EventKind::kPort, Party::kPc, Party::kNone, source);
        if (kind == '+') {
          e.summary = "port " + std::to_string(port) + " opened";
        } else if (kind == '-') {
          e.summary = "port " + std::to_string(port) + " closed";
        } else {
          // Kind 'e' is a port error and marked damaged. Any other letter is shown with the letter
          // and its bytes as printable text.
          e.damaged = kind == 'e';
          e.summary = std::string(kind == 'e' ? "port error: " : "port record '") + (kind == 'e' ? "" : std::string(1, kind) + "': ") +
                      Printable(data, count);
        }
        trace.events.push_back(std::move(e));
      }
    }
    at = end == std::string_view::npos ? text.size() : end + 2;
  }
  // Both directions are ended only after the last record, so a frame or message left open in
  // either is reported as cut.
  sent.End();
  received.End();
}

void AddTcpSessionLog(Trace& trace, std::string_view text, const std::string& name) {
  // A header line "DD.MM HH:MM:SS" with the direction, then lines of 16
  // bytes "XX XX ... |text".
  bool open = false;
  Stamp time;
  char direction = 0;
  std::vector<uint8_t> bytes;
  size_t record = 0;
  size_t at = 0;
  // Only an open record becomes an event. A header line without a known direction closes the
  // previous record and opens none, so the hex lines after it are ignored.
  auto flush = [&]() {
    if (open) AddTtkRecord(trace, time, direction, std::move(bytes), Source(name, record));
    bytes.clear();
    open = false;
  };
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Stamp s;
    if (ParseStamp(line, 0, false, &s)) {
      flush();
      // Any direction follows the 14 stamp characters, or 18 when milliseconds are present.
      size_t i = 14;
      Stamp withMs;
      if (ParseStamp(line, 0, true, &withMs)) {
        // Milliseconds, when a writer adds them (the simulator's live line).
        s = withMs;
        i += 4;
      }
      while (i < line.size() && line[i] == ' ') ++i;
      if (i < line.size() && (line[i] == '<' || line[i] == '>' || line[i] == '+')) {
        ++record;
        open = true;
        time = s;
        direction = line[i];
      }
      continue;
    }
    if (!open) continue;
    // Each group is two hex digits and a space. Reading stops at '|', at a character that is not
    // hex, or at a pair not followed by a space. For example, "02 41 42|.AB" gives 02 41 42, and
    // the text column is never read.
    for (size_t i = 0; i + 1 < line.size() && line[i] != '|'; i += 3) {
      const uint8_t hi = static_cast<uint8_t>(line[i]), lo = static_cast<uint8_t>(line[i + 1]);
      if (!IsHexDigit(hi) || !IsHexDigit(lo)) break;
      bytes.push_back(static_cast<uint8_t>(HexValue(hi) * 16 + HexValue(lo)));
      if (i + 2 < line.size() && line[i + 2] != ' ') break;
    }
  }
  flush();
}

void AddMainLog(Trace& trace, std::string_view text, const std::string& name) {
  size_t at = 0;
  size_t number = 0;
  Event* last = nullptr;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    // number counts every line, empty ones included, so the source points at the file's line.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    Stamp s;
    const std::string body = Printable(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    // A line without a millisecond stamp is appended with " / " to the last event until its
    // summary reaches 4000 characters. Such lines before the first stamped line are dropped.
    if (!ParseStamp(line, 0, true, &s) || line.size() < 19) {
      // A message with a line break of its own goes on with the line before.
      if (last != nullptr && last->summary.size() < 4000) last->summary += " / " + body;
      continue;
    }
    // The text starts at column 19, after the stamp and one separator.
    std::string_view rest = line.substr(19);
    Event e = NewEvent(s, EventKind::kLog, Party::kPc, Party::kNone, Source(name, number));
    e.summary = Printable(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    // A line containing any of these phrases is drawn as going from the PC to the host.
    const char* hostLines[] = {"Start connection", "Connect OK", "Close connection", "Connecting to port"};
    for (const char* h : hostLines) {
      if (e.summary.find(h) != std::string::npos) e.to = Party::kHost;
    }
    trace.events.push_back(std::move(e));
    // last is reset after every push_back, so a reallocation of trace.events never leaves it
    // pointing at freed memory.
    last = &trace.events.back();
  }
}

}  // namespace pptrace
