/*
 * Simulates a PIN pad on the other end of a SimChannel: Poll reads bytes, TakeFrame splits them
 * into typed data/info frames, base64 fast frames or hex legacy frames, and each family is rebuilt
 * into a SimMessage of command, id and data. Deliver either queues the message for Receive
 * (capture mode) or logs it in received_ and lets handlers or built-in defaults answer. Replies go
 * out through Send in the same framing families, and a queue of Faults in the options can damage,
 * drop or delay one reply per Send call. Reassembly state (pending_, image_, sequences_,
 * expected_, ack_, legacy_) lives across Poll calls, and ResetLink clears all of it.
 */
#include "tools/pinpad-sim/pinpad_sim.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "common/base_array.h"
#include "molvex/link/base64.h"
#include "molvex/link/frame_codec.h"
#include "molvex/link/link_results.h"
#include "tools/pinpad-sim/sim_clock.h"

namespace pinpadsim {

using namespace pplink;

namespace {

// How long SendData waits for a control byte after each data frame it writes.
constexpr int kFrameWaitMs = 1500;
// How long SendLegacy waits for the receiver's "next" code between legacy pieces.
constexpr int kLegacyWaitMs = 2500;
// Bytes kept after an STX while no ETX has arrived; past this the buffer is dropped so an
// unterminated frame cannot grow without bound.
constexpr size_t kMaxPending = 200000;
// First byte of a three-byte legacy code message (code, 0, 0); kLegacyNext asks for the next piece
// and kLegacyRepeat for a resend.
constexpr uint8_t kLegacyNext = 0x26;
constexpr uint8_t kLegacyRepeat = 0x17;

bool IsHex(uint8_t c) { return IsUpperHexDigit(c); }

// n is narrowed to a byte, so callers keep it within one frame's payload.
std::vector<uint8_t> TypedFrame(uint8_t type, uint8_t sequence, const uint8_t* payload, size_t n) {
  common::UBaseArrayT<uint8_t> array;
  MakeTypedFrame(array, type, sequence, payload, static_cast<uint8_t>(n));
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Length());
}

// Hex payload of a legacy frame (STX, digits, LRC digits, ETX, ETX); false when damaged.
bool DecodeLegacy(const std::vector<uint8_t>& frame, std::vector<uint8_t>* payload) {
  payload->clear();
  // Five bytes is the smallest frame: STX, two LRC digits and two ETX, with no payload digits.
  if (frame.size() < 5) return false;
  // Example: a 9-byte frame leaves 4 digits, which decode to 2 payload bytes.
  size_t digits = frame.size() - 5;
  if (digits % 2 != 0) return false;
  for (size_t i = 0; i < digits / 2; ++i) {
    uint8_t v = 0;
    if (!HexPair(frame[1 + 2 * i], frame[2 + 2 * i], &v)) return false;
    payload->push_back(v);
  }
  uint8_t lrc = 0;
  // The LRC digits sit just before the two closing ETX bytes.
  if (!HexPair(frame[frame.size() - 4], frame[frame.size() - 3], &lrc)) return false;
  return lrc == LegacyLrc(payload->data(), payload->size());
}

// Takes the first whole frame out of bytes (dropping what lies before it);
// false when none is complete yet.
bool TakeFrame(std::vector<uint8_t>& bytes, std::vector<uint8_t>* frame) {
  auto stx = std::find(bytes.begin(), bytes.end(), STX);
  if (stx == bytes.end()) {
    // With no STX anywhere, nothing buffered can start a frame, so all of it is discarded.
    bytes.clear();
    return false;
  }
  bytes.erase(bytes.begin(), stx);
  // The search starts after the STX, so the ETX found ends this frame.
  auto etx = std::find(bytes.begin() + 1, bytes.end(), ETX);
  if (etx == bytes.end()) {
    if (bytes.size() > kMaxPending) bytes.clear();
    return false;
  }
  size_t end = static_cast<size_t>(etx - bytes.begin()) + 1;
  // Legacy frames carry a hex digit right after STX where typed frames carry their type byte.
  bool legacy = bytes.size() > 1 && IsHex(bytes[1]);
  if (legacy) {
    // The frame is left in the buffer untaken, so the next call scans it again with more bytes.
    if (end >= bytes.size()) return false;  // the second ETX may still come
    // A single ETX followed by another byte ends the frame there.
    if (bytes[end] == ETX) ++end;
  }
  frame->assign(bytes.begin(), bytes.begin() + static_cast<long>(end));
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(end));
  return true;
}

}  // namespace

// Unknown names return false and leave *fault unchanged.
bool ParseFault(const std::string& name, Fault* fault) {
  static const std::pair<const char*, Fault> kNames[] = {
      {"bad-crc", Fault::kBadCrc},     {"out-of-sequence", Fault::kOutOfSequence}, {"duplicate", Fault::kDuplicate},
      {"garbage", Fault::kGarbage},    {"silence", Fault::kSilence},               {"unplug", Fault::kUnplug},
      {"stop-mid-frame", Fault::kStopMidFrame}};
  for (const auto& [text, value] : kNames) {
    if (name == text) {
      *fault = value;
      return true;
    }
  }
  return false;
}

PinpadSim::PinpadSim(SimChannel* channel, SimOptions options) : channel_(channel), options_(std::move(options)) {}

PinpadSim::~PinpadSim() = default;

void PinpadSim::AddHandler(std::unique_ptr<MessageHandler> handler) {
  // Raw pointers keep the order handlers were added for Deliver; owned_ keeps them alive as long
  // as the simulator.
  handlers_.push_back(handler.get());
  owned_.push_back(std::move(handler));
}

bool PinpadSim::Receive(SimMessage* message, int timeout_ms) {
  // A negative timeout counts as zero, so only messages already captured are returned.
  const int64_t end = NowMs() + (timeout_ms < 0 ? 0 : timeout_ms);
  // While capture_ is set, Deliver queues messages here instead of logging them or running
  // handlers.
  capture_ = true;
  for (;;) {
    if (!captured_.empty()) {
      *message = std::move(captured_.front());
      captured_.pop_front();
      // Capture stays on while queued messages remain, so messages arriving before the next
      // Receive are queued too.
      capture_ = !captured_.empty();
      return true;
    }
    const int64_t now = NowMs();
    if (now >= end) break;
    // Polls in slices of at most 20 ms so the deadline is checked often.
    Poll(static_cast<int>(std::min<int64_t>(end - now, 20)));
  }
  capture_ = false;
  return false;
}

void PinpadSim::ResetLink() {
  uint8_t drop[512];
  // Reads with zero timeout until nothing is left, so stale bytes cannot start a frame after the
  // reset.
  while (channel_->Read(drop, sizeof drop, 0) > 0) {
  }
  pending_.clear();
  image_.clear();
  sequences_.clear();
  expected_ = 0;
  ack_ = ACK;
  legacy_.clear();
}

std::vector<uint8_t> PinpadSim::TakeUnread() {
  std::vector<uint8_t> bytes = std::move(pending_);
  // A moved-from vector is only valid, not known empty, so it is cleared explicitly.
  pending_.clear();
  return bytes;
}

void PinpadSim::Run(const std::atomic<bool>& stop) {
  while (!stop.load()) Poll(20);
}

bool PinpadSim::Deaf() { return deafUntilMs_ != 0 && NowMs() < deafUntilMs_; }

void PinpadSim::Poll(int timeout_ms) {
  if (unpluggedUntilMs_ != 0) {
    if (NowMs() < unpluggedUntilMs_) {
      // While unplugged, the call sleeps for its timeout instead of reading.
      usleep(static_cast<useconds_t>(timeout_ms) * 1000);
      return;
    }
    unpluggedUntilMs_ = 0;
    // Replug happens once, on the first Poll after the unplug time has passed.
    channel_->Replug();
  }
  uint8_t buffer[4096];
  int got = channel_->Read(buffer, sizeof buffer, timeout_ms);
  if (got <= 0) return;
  // Bytes are still read while deaf, so they are consumed and lost.
  if (Deaf()) return;
  int line = channel_->LineSpeedIndex();
  // At another speed than the PIN pad's, the bytes are noise to it.
  if (line >= 0 && line != options_.speedIndex) {
    // Any partial frame buffered before the speed mismatch is dropped as well.
    pending_.clear();
    return;
  }
  Feed(buffer, static_cast<size_t>(got));
}

void PinpadSim::Feed(const uint8_t* bytes, size_t count) {
  // Complete frames are handled in order; an incomplete tail stays in pending_ for the next Feed.
  pending_.insert(pending_.end(), bytes, bytes + count);
  std::vector<uint8_t> frame;
  while (TakeFrame(pending_, &frame)) OnFrame(frame);
}

void PinpadSim::OnFrame(const std::vector<uint8_t>& frame) {
  // Three bytes is the least a frame can hold: STX, type byte and ETX.
  if (frame.size() < 3) return;
  uint8_t type = frame[1];
  if (type == kDataFrame || type == kInfoFrame) {
    if (options_.legacyOnly) return;
    uint8_t sequence = 0;
    uint8_t payload[kMaxFramePayload];
    // The text lies between the type byte and the final ETX.
    int n = DecodeTypedFrameText(frame.data() + 2, frame.size() - 3, &sequence, payload);
    if (n < 0) {
      // Only damaged data frames are answered with NAK; a damaged info frame is dropped.
      if (type == kDataFrame && !options_.silent) channel_->Write(std::vector<uint8_t>{NAK});
      return;
    }
    OnDataFrame(type, sequence, std::vector<uint8_t>(payload, payload + n));
  } else if (type == kFastFrame) {
    if (options_.legacyOnly) return;
    std::vector<uint8_t> image(frame.size());
    // Decoded output is shorter than the base64 text, so a buffer of the frame's size suffices.
    long n = Base64Decode(frame.data() + 2, frame.size() - 3, image.data(), image.size());
    // Seven bytes is the header: command, 16-bit little-endian length and 32-bit little-endian id.
    if (n < 7) return;
    SimMessage message;
    message.command = image[0];
    uint16_t length = static_cast<uint16_t>(image[1] | image[2] << 8);
    // Example: a header length of 2 requires exactly 9 decoded bytes; any other size drops the
    // frame.
    if (n != length + 7) return;
    message.id = image[3] | image[4] << 8 | image[5] << 16 | static_cast<uint32_t>(image[6]) << 24;
    message.data.assign(image.begin() + 7, image.begin() + n);
    message.framing = Framing::kFast;
    Deliver(std::move(message));
  } else if (IsHex(type)) {
    std::vector<uint8_t> payload;
    if (!DecodeLegacy(frame, &payload)) {
      // A damaged legacy frame is answered with the repeat code.
      if (!options_.silent) WriteLegacyCode(kLegacyRepeat);
      return;
    }
    OnLegacyPiece(payload);
  }
}

void PinpadSim::OnDataFrame(uint8_t type, uint8_t sequence, const std::vector<uint8_t>& payload) {
  // Reads the 7-byte header, so callers check that the image is at least that long.
  auto deliver_image = [&](const std::vector<uint8_t>& image, Framing framing, std::vector<uint8_t> sequences = {}) {
    SimMessage message;
    message.sequences = std::move(sequences);
    message.command = image[0];
    message.id = image[3] | image[4] << 8 | image[5] << 16 | static_cast<uint32_t>(image[6]) << 24;
    message.data.assign(image.begin() + 7, image.end());
    message.framing = framing;
    Deliver(std::move(message));
  };
  auto reset = [&] {
    image_.clear();
    sequences_.clear();
    expected_ = 0;
    ack_ = ACK;
  };
  if (type == kInfoFrame) {
    // Only a single info frame with sequence 0 and a full header is delivered; info frames are
    // never acknowledged.
    if (sequence == 0 && payload.size() >= 7) deliver_image(payload, Framing::kInfo);
    return;
  }
  // The low seven bits carry the frame number.
  uint8_t f = sequence & 0x7F;
  // Frame number 0 starts a new message and discards any partial one.
  if (f == 0) reset();
  if (options_.silent) return;
  // Matches a repeat of the frame just accepted. Example: after frame 3, expected_ is 4, a resent
  // frame 3 gives 3 % 127 + 1 = 4, and the previous acknowledgement, the opposite of the toggled
  // ack_, is sent again.
  if (expected_ == f % 127 + 1) {
    channel_->Write(std::vector<uint8_t>{static_cast<uint8_t>(ack_ == ACK ? BEL : ACK)});
    return;
  }
  if (f == expected_) {
    image_.insert(image_.end(), payload.begin(), payload.end());
    sequences_.push_back(sequence);
    // Numbers run 0, 1 … 127, then wrap to 1, matching SendData.
    expected_ = static_cast<uint8_t>(expected_ % 127 + 1);
    if (sequence & kMoreFrames) {
      channel_->Write(std::vector<uint8_t>{ack_});
      // Alternating ACK and BEL tells the sender which frame was acknowledged.
      ack_ = ack_ == ACK ? BEL : ACK;
      return;
    }
    // The final frame completes the message only if the assembled size equals the header length
    // plus 7.
    if (image_.size() >= 7 && image_.size() == static_cast<size_t>(image_[1] | image_[2] << 8) + 7) {
      channel_->Write(std::vector<uint8_t>{EOT});
      std::vector<uint8_t> image = std::move(image_);
      std::vector<uint8_t> sequences = std::move(sequences_);
      // State is reset before delivery, so a handler that sends or receives starts from a clean
      // link.
      reset();
      deliver_image(image, Framing::kData, std::move(sequences));
      return;
    }
  }
  // A wrong frame number or a size mismatch is answered with SYN, which makes SendData restart the
  // message from frame 0.
  channel_->Write(std::vector<uint8_t>{SYN});
  reset();
}

void PinpadSim::OnLegacyPiece(const std::vector<uint8_t>& payload) {
  if (legacy_.empty()) {
    // The first piece must hold the 3-byte header of command and little-endian length.
    if (payload.size() < 3) return;
    // Stray simple codes are answers to pieces that are no longer awaited.
    if ((payload[0] == kLegacyNext || payload[0] == kLegacyRepeat) && payload[1] == 0 && payload[2] == 0) return;
  } else if (payload.empty()) {
    // An empty continuation piece is asked for again.
    WriteLegacyCode(kLegacyRepeat);
    return;
  }
  legacy_.insert(legacy_.end(), payload.begin(), payload.end());
  // Example: a header of {cmd, 0x10, 0x01} gives 3 + 272 = 275 bytes.
  size_t total = 3 + static_cast<size_t>(legacy_[1] | legacy_[2] << 8);
  if (legacy_.size() < total) {
    if (!options_.silent) WriteLegacyCode(kLegacyNext);
    return;
  }
  SimMessage message;
  message.command = legacy_[0];
  message.id = kLegacyMessageId;
  // Bytes beyond the stated length are discarded.
  message.data.assign(legacy_.begin() + 3, legacy_.begin() + static_cast<long>(total));
  message.framing = Framing::kLegacy;
  legacy_.clear();
  Deliver(std::move(message));
}

void PinpadSim::Deliver(SimMessage message) {
  if (capture_) {
    // Captured messages skip the received_ log, the handlers and the default replies.
    captured_.push_back(std::move(message));
    return;
  }
  received_.push_back(message);
  if (options_.silent) return;
  // Handlers run in the order added; the first that returns true ends handling.
  for (MessageHandler* handler : handlers_) {
    if (handler->OnMessage(message, *this)) return;
  }
  switch (message.command) {
    case 0x50: {
      std::string record = BuildReadinessRecord(options_.readiness);
      Reply(message, 0, std::vector<uint8_t>(record.begin(), record.end()));
      return;
    }
    case 21:  // speed change: answered at the old speed, then the line moves
      // The speed moves only if the reply reported success and the data holds at least 6 bytes,
      // with byte 5 as the new index.
      if (Reply(message, 0, {}) && message.data.size() >= 6) options_.speedIndex = message.data[5];
      return;
    case 19:  // restart: answered, then deaf while the PIN pad boots
      Reply(message, 0, {});
      // Poll discards whatever it reads until restartMs has passed.
      deafUntilMs_ = NowMs() + options_.restartMs;
      return;
    default:
      Reply(message, 14, {252, 0});  // function not supported
  }
}

bool PinpadSim::Reply(const SimMessage& request, uint8_t command, const std::vector<uint8_t>& data) {
  bool legacy = request.framing == Framing::kLegacy;
  // Legacy replies carry no id of their own; other replies echo the request id with kReplyIdBit
  // set.
  uint32_t id = legacy ? kLegacyMessageId : (request.id | kReplyIdBit);
  return Send(command, id, data, legacy ? Framing::kLegacy : options_.replyFraming);
}

bool PinpadSim::Send(uint8_t command, uint32_t id, const std::vector<uint8_t>& data, Framing framing) {
  // Each Send call takes one fault from the queue even if it does not apply: for example, bad-crc
  // on a fast or legacy reply is used up with no effect.
  bool faulty = !options_.faults.empty();
  // kSilence here is only a placeholder, since every check is gated on faulty.
  Fault fault = faulty ? options_.faults.front() : Fault::kSilence;
  if (faulty) options_.faults.pop_front();
  // Silence writes nothing but still reports success, so a speed change still takes effect.
  if (faulty && fault == Fault::kSilence) return true;
  if (faulty && fault == Fault::kUnplug) {
    channel_->Unplug();
    // Poll sleeps and ignores the line until unplugMs has passed, then replugs.
    unpluggedUntilMs_ = NowMs() + options_.unplugMs;
    return true;
  }
  if (faulty && fault == Fault::kGarbage) {
    static const uint8_t kGarbage[] = {'g', 'a', 'r', 'b', 'a', 'g', 'e', 0x03, 0xFF, 0x00};
    // The garbage goes out ahead of the real reply, which follows after a 20 ms pause.
    channel_->Write(kGarbage, sizeof kGarbage);
    usleep(20000);
  }
  auto length = static_cast<uint16_t>(data.size());
  std::vector<uint8_t> image;
  if (framing == Framing::kLegacy) {
    // The legacy header has only command and length, with no id.
    image = {command, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  } else {
    image = {command,
             static_cast<uint8_t>(length),
             static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(id),
             static_cast<uint8_t>(id >> 8),
             static_cast<uint8_t>(id >> 16),
             static_cast<uint8_t>(id >> 24)};
  }
  image.insert(image.end(), data.begin(), data.end());
  switch (framing) {
    case Framing::kLegacy: return SendLegacy(image);
    case Framing::kInfo:
      // An info image that fits one frame goes out as a single frame with no wait for an answer; a
      // larger one falls back to data frames.
      if (image.size() <= kMaxFramePayload) return channel_->Write(TypedFrame(kInfoFrame, 0, image.data(), image.size()));
      return SendData(image, faulty, fault);
    case Framing::kFast: {
      std::vector<uint8_t> frame;
      MakeFastFrame(image.data(), image.size(), frame);
      return channel_->Write(frame);
    }
    case Framing::kData: break;
  }
  return SendData(image, faulty, fault);
}

int PinpadSim::ReadControl(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    const int64_t now = NowMs();
    if (now >= deadline) return -1;
    uint8_t byte[1];
    int got = channel_->Read(byte, 1, static_cast<int>(deadline - now));
    if (got < 0) return -1;
    if (got == 0) continue;
    if (IsControlCode(byte[0])) return byte[0];
    // Non-control bytes are kept in pending_ and only parsed as frames on the next Feed.
    pending_.push_back(byte[0]);  // a frame of the PC's: taken up later
  }
}

bool PinpadSim::SendData(const std::vector<uint8_t>& image, bool faulty, Fault fault) {
  bool first = true;
  // Up to four rounds are made; a SYN restarts the message from frame 0.
  for (int restarts = 0; restarts < 4; ++restarts) {
    size_t position = 0;
    uint8_t number = 0;
    uint8_t expected = ACK;
    bool restart = false;
    while (!restart && position < image.size()) {
      size_t n = std::min<size_t>(kMaxFramePayload, image.size() - position);
      bool last = position + n >= image.size();
      auto sequence = static_cast<uint8_t>(number | (last ? 0 : kMoreFrames));
      bool advanced = false;
      // Each frame gets up to three attempts before the send fails.
      for (int attempt = 0; attempt < 3 && !advanced && !restart; ++attempt) {
        std::vector<uint8_t> frame = TypedFrame(kDataFrame, sequence, image.data() + position, n);
        // The fault touches only the first frame written; retries rebuild the frame clean.
        if (first && faulty) {
          first = false;
          switch (fault) {
            // Flips the character three from the end between 'A' and 'B' so the frame fails its
            // check.
            case Fault::kBadCrc: frame[frame.size() - 3] = frame[frame.size() - 3] == 'A' ? 'B' : 'A'; break;
            case Fault::kOutOfSequence:
              frame = TypedFrame(kDataFrame, static_cast<uint8_t>(sequence + 1), image.data() + position, n);
              break;
            // Writes an extra copy ahead of the normal write below.
            case Fault::kDuplicate: channel_->Write(frame); break;
            case Fault::kStopMidFrame:
              // Half a frame is written and the send is abandoned with no retry.
              channel_->Write(frame.data(), frame.size() / 2);
              return false;
            default: break;
          }
        }
        first = false;
        if (!channel_->Write(frame)) return false;
        int answer = ReadControl(kFrameWaitMs);
        // Example: with three frames, sequences 0|more, 1|more, 2 expect ACK, BEL, then EOT.
        if (answer == SYN) {
          restart = true;
        } else if (last && answer == EOT) {
          return true;
        } else if (!last && answer == expected) {
          advanced = true;
        }
      }
      if (restart) break;
      if (!advanced) return false;
      position += n;
      number = static_cast<uint8_t>(number % 127 + 1);
      expected = expected == ACK ? BEL : ACK;
    }
  }
  return false;
}

void PinpadSim::WriteLegacyCode(uint8_t code) {
  // The zero length makes this the code message that OnLegacyPiece ignores when nothing is
  // pending.
  const uint8_t message[3] = {code, 0, 0};
  std::vector<uint8_t> frame;
  MakeLegacyFrame(message, sizeof message, frame);
  channel_->Write(frame);
}

bool PinpadSim::LegacyWaitNext(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  std::vector<uint8_t> bytes;
  while (NowMs() < deadline) {
    uint8_t chunk[512];
    // Reads in 20 ms slices so the deadline is checked often; bytes read here never reach
    // pending_.
    int got = channel_->Read(chunk, sizeof chunk, 20);
    if (got < 0) return false;
    bytes.insert(bytes.end(), chunk, chunk + got);
    std::vector<uint8_t> frame;
    while (TakeFrame(bytes, &frame)) {
      std::vector<uint8_t> payload;
      // The first decodable reply decides: only the next code continues, and anything else ends
      // the send.
      if (DecodeLegacy(frame, &payload) && payload.size() >= 3) return payload[0] == kLegacyNext;
    }
  }
  return false;
}

bool PinpadSim::SendLegacy(const std::vector<uint8_t>& image) {
  for (size_t position = 0; position < image.size();) {
    size_t n = std::min<size_t>(kLegacyPiece, image.size() - position);
    bool last = position + n >= image.size();
    std::vector<uint8_t> frame;
    MakeLegacyFrame(image.data() + position, n, frame);
    if (!channel_->Write(frame)) return false;
    // After the last piece no answer is awaited.
    if (!last && !LegacyWaitNext(kLegacyWaitMs)) return false;
    position += n;
  }
  return true;
}

}  // namespace pinpadsim
