/*
 * Moves whole messages over the PIN pad link and pairs requests with their replies. An outgoing
 * message goes as numbered data frames, which the peer answers with ACK and BEL in turn and ends
 * with EOT. A message with the legacy id goes as legacy pieces instead, and a message can also go
 * as one fast or info frame. tspRecvNewMessage reassembles any of these kinds into a LongMessage.
 * tspMakeAMessageMs joins a send to a receive: it gives each request a fresh identifier and drops
 * replies whose id is not the request's id with the reply bit set. NextMessageId, kept in the run
 * state, is both the identifier counter and the protocol switch; 0 means legacy.
 */
#include "molvex/link/message_link.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "molvex/link/base64.h"
#include "molvex/link/frame_codec.h"
#include "molvex/link/frame_receiver.h"
#include "molvex/link/legacy_protocol.h"
#include "molvex/link/link_results.h"
#include "molvex/link/link_timings.h"
#include "molvex/link/port_service.h"
#include "molvex/platform/msec_counter.h"
#include "pc/report.h"
#include "common/result_codes.h"
#include "molvex/platform/run_state.h"

using namespace pplink;

namespace {

// The slot of per-run state behind PINPAD_PORT and NextMessageId. Each accessor looks it up
// through RunPartOf again and never caches it.
struct LinkMessages {
  static constexpr RunPart kSlot = RunPart::kLinkMessages;
  uint8_t pinpadPort = 0;
  uint32_t nextMessageId = 0;
};

}  // namespace

uint8_t& PINPAD_PORT() { return RunPartOf<LinkMessages>().pinpadPort; }
uint32_t& NextMessageId() { return RunPartOf<LinkMessages>().nextMessageId; }

namespace {

constexpr uint32_t kTransmissions = 3;
constexpr uint32_t kDefaultReplyMs = 3000;
// Fast frames are written 2,048 bytes per drvSendData call, and a short write of any piece fails
// the whole send.
constexpr uint32_t kFastPiece = 2048;
// A peer that answers every frame wrongly (or keeps restarting the message)
// must not hold the link forever: after this many sends of one piece, or
// restarts of one message, the message fails.
constexpr int kMaxResends = 16;
constexpr int kMaxRestarts = 16;

bool SendControl(int8_t port, uint8_t code) { return drvSendData(port, &code, 1) == 1; }

bool WriteInPieces(int8_t port, const uint8_t* bytes, size_t length, size_t piece) {
  size_t done = 0;
  while (done < length) {
    auto count = static_cast<uint32_t>(std::min(piece, length - done));
    if (drvSendData(port, bytes + done, count) != static_cast<int32_t>(count)) return false;
    done += count;
  }
  return true;
}

uint16_t SendFastBlock(int8_t port, T_Message* message) {
  message->FillWire();
  std::vector<uint8_t> frame;
  // Reserves 4 bytes for every 3 image bytes plus a margin, so the frame normally grows without
  // reallocating.
  frame.reserve((message->length + kImageHeader) / 3 * 4 + 1028);
  MakeFastFrame(message->image(), message->length + kImageHeader, frame);
  return WriteInPieces(port, frame.data(), frame.size(), kFastPiece) ? kResultOk : kResultFailure;
}

// Turns reply into a failure answer: the result code, cut to its low 8 bits, becomes the command,
// followed by three zero data bytes. Callers that read the reply's command then see the failure.
void MakeErrorReply(LongMessage* reply, uint16_t result) {
  if (reply == nullptr) return;
  T_Message* m = reply->msg();
  if (m == nullptr) return;
  m->command = static_cast<uint8_t>(result);
  m->wireLength[0] = 0;
  m->wireLength[1] = 0;
  if (reply->allocate(3, 0)) {
    // allocate may move the block, so the message pointer is fetched again.
    m = reply->msg();
    m->length = 3;
    std::memset(m->data(), 0, 3);
  } else {
    m->length = 0;
  }
}

// A message in the current framing that arrives while ids are off turns them on, starting at 1.
void SwitchToCurrentFromLegacy() {
  if (NextMessageId() == 0) NextMessageId() = 1;
}

}  // namespace

// Example: a counter of 123,456,789 ms gives 456,789 + 1 = 456,790. The result always lies between
// 1 and 1,000,000.
uint32_t tspNewProtocolSeed() { return drvGetTimeMSec() % 1000000u + 1; }

void tspUseCurrentFraming(bool current) {
  if (!current) {
    NextMessageId() = 0;
  } else if (NextMessageId() == 0) {
    NextMessageId() = tspNewProtocolSeed();
  }
}

void tspFixLongMessageID(T_Message* message) {
  if (NextMessageId() == 0) {
    message->id = kLegacyMessageId;
    return;
  }
  message->id = NextMessageId();
  // Wraps after kMaxMessageId, so 999,999 is handed out and then 1.
  NextMessageId() = NextMessageId() >= kMaxMessageId ? 1 : NextMessageId() + 1;
}

uint8_t tspSendANewFrame(int8_t port, uint8_t sequence, const uint8_t* payload, uint8_t n) {
  uint8_t inline_space[510];
  common::UBaseArrayT<uint8_t> frame(inline_space, sizeof inline_space, 0);
  if (!tspMakeNewFrame(frame, sequence, payload, n)) return 0;
  // Tracks whether the returning bytes belong to a frame the PIN pad is sending itself: STX enters
  // or leaves such a frame, and ETX closes it. A control byte met inside such a frame is not taken
  // as the answer; the result becomes NAK instead.
  enum { kOutside, kInside, kSeen } state = kOutside;
  uint8_t last = 0;
  // Each NAK, each peer frame closed by ETX and each expiry of frameAckMs uses up one of the three
  // transmissions. attempt advances only inside the read loop.
  for (uint32_t attempt = 0; attempt < kTransmissions;) {
    state = kOutside;
    if (drvSendData(port, frame.Data(), frame.Length()) != static_cast<int32_t>(frame.Length())) return last;
    drv_deadline_t deadline = drvSetTimer(LinkTimingsForTests().frameAckMs);
    for (;;) {
      uint8_t byte = 0;
      int32_t got = drvReceiveData(port, &byte, 1);
      // A failed read ends the send at once. It returns NAK if a peer frame was open and 0
      // otherwise.
      if (got < 0) return state != kOutside ? NAK : 0;
      if (got == 1) {
        if (IsControlCode(byte)) {
          last = byte;
          if (byte != NAK) return state != kOutside ? NAK : last;
          ++attempt;
          break;
        }
        if (byte == STX) {
          state = state == kInside ? kOutside : kInside;
        } else if (byte == ETX) {
          state = state == kInside ? kSeen : kOutside;
          if (state == kSeen) {
            ++attempt;
            break;
          }
        }
      }
      if (drvCheckTimer(deadline)) {
        ++attempt;
        break;
      }
      // When nothing arrived, waits through tspIdleWaitOnPort before the next read.
      if (got == 0) tspIdleWaitOnPort(port);
    }
  }
  // After three transmissions this returns NAK if the last one ended inside a peer frame.
  // Otherwise it returns the last control byte: NAK after refusals, or 0 when none ever came.
  return state != kOutside ? NAK : last;
}

uint16_t tspSendNewMessage(int8_t port, T_Message* block) {
  block->FillWire();
  // The legacy id selects legacy pieces; any other id sends the wire image in data frames.
  const bool legacy = block->id == kLegacyMessageId;
  uint8_t* image;
  uint32_t size;
  uint32_t piece;
  if (!legacy) {
    image = block->image();
    size = kImageHeader + block->length;
    piece = kMaxFramePayload;
  } else {
    // The legacy image is command, length and data: move the first two in
    // front of the data.
    uint8_t* data = block->data();
    uint8_t head[3] = {block->command, block->wireLength[0], block->wireLength[1]};
    // These writes go into the three bytes just before the data, still inside the block, so the
    // image becomes contiguous without copying the data.
    std::memcpy(data - 3, head, 3);
    image = data - 3;
    size = 3 + block->length;
    piece = kLegacyPiece;
  }

  int restarts = 0;
// A SYN from the receiver sends the message again from its first piece, with the numbering and the
// expected answer reset.
restart:
  uint32_t position = 0;
  uint8_t number = 0;
  uint8_t expected = ACK;
  int sends = 0;
  for (;;) {
    // Example: with a piece of 255, a size of 600 goes as pieces of 255, 255 and 90, and only the
    // last one is sent without kMoreFrames.
    uint32_t length = std::min(piece, size - position);
    bool last = position + length >= size;
    uint8_t answer = legacy ? tspSendFrameMSB(port, !last, image + position, length)
                            : tspSendANewFrame(port, static_cast<uint8_t>(number | (last ? 0 : kMoreFrames)),
                                               image + position, static_cast<uint8_t>(length));
    if (answer == 0) return kResultFailure;
    // A NAK from either frame sender ends the message as refused.
    if (answer == NAK) return kResultLinkRefused;
    if (answer == SYN) {
      if (++restarts > kMaxRestarts) return kResultFailure;
      goto restart;
    }
    if (answer == EOT && last) return kResultOk;
    // The current protocol expects ACK and BEL in turn, so a repeated answer to the previous frame
    // is not taken as acceptance. The legacy protocol expects ACK every time.
    if ((answer == ACK || answer == BEL) && !last && answer == expected) {
      position += length;
      // Frame numbers run 0, 1, ... 127 and then 1 again. 0 marks only the first frame, which the
      // receiver treats as a fresh start.
      number = static_cast<uint8_t>(number % 127 + 1);
      if (!legacy) expected = expected == ACK ? BEL : ACK;
      sends = 0;
      continue;
    }
    // Anything else: the same piece again (only EOT completes a message).
    if (++sends > kMaxResends) return kResultFailure;
  }
}

uint16_t tspRecvNewMessage(int8_t port, LongMessage* message) {
  // Starts each message from the initial data size, which gives back a block grown by an earlier
  // large message.
  message->shrink(static_cast<int32_t>(LongMessageDynamic::kInitialData), 0);
  message->msg()->length = 0;
  uint32_t gathered = 0;
  uint8_t expected = 0;
  uint8_t ack = ACK;
  bool timer_running = false;
  drv_deadline_t timer = 0;
  // The message timer starts only after the first frame has been taken or answered. Before that,
  // an empty read fails at once, so the caller's own wait decides how long to listen.
  auto restart_timer = [&] {
    timer = drvSetTimer(kMessageTimerMs);
    timer_running = true;
  };

  for (;;) {
    MsbFrameBuffer frame_buffer;
    // The block holds capacity + 13 bytes and the wire image starts 6 bytes in.
    uint32_t capacity = message->capacity();
    // room is 0 rather than wrapping around once gathered reaches the end of the block's image
    // space.
    uint32_t room = capacity + kImageHeader > gathered ? capacity + kImageHeader - gathered : 0;
    uint8_t* at = message->block() + kImageOffset + gathered;
    uint32_t n = 0;
    uint8_t type = 0;
    // Each frame is written straight after the bytes already gathered.
    int result = tspNewRecvNewFrame(port, at, room, &n, &type, &frame_buffer);

    if (result == kFrameNothing) {
      if (!timer_running) return kResultFailure;
      if (drvCheckTimer(timer)) return kResultNotCompleted;
      continue;
    }
    if (result == kFrameDamaged) {
      // Only a data frame can be asked for again with NAK; a damaged frame of any other type ends
      // the receive.
      if (type != kDataFrame) return kResultFailure;
      SendControl(port, NAK);
      continue;
    }
    if (result == kFramePortError) return kResultBadData;

    if (result == kFrameLegacyOk) {
      // A legacy piece switches this run to legacy framing.
      NextMessageId() = 0;
      bool bad = false;
      if (gathered == 0) {
        if (n <= 2) {
          bad = true;
        } else {
          uint8_t* image = message->block() + kImageOffset;
          uint8_t command = image[0];
          uint16_t length = common::MSB_WORD(image + 1);
          // The data are copied aside because allocate may replace the block before they are
          // placed in the message.
          std::vector<uint8_t> data(image + 3, image + n);
          // Makes room for the announced length or the bytes already received, whichever is
          // larger.
          message->allocate(std::max<int32_t>(length, static_cast<int32_t>(n - 3)), 0);
          T_Message* m = message->msg();
          m->command = command;
          m->length = length;
          common::WORD_MSB(length, m->wireLength);
          m->id = kLegacyMessageId;
          if (!data.empty()) std::memcpy(m->data(), data.data(), data.size());
          gathered = 4;
        }
      } else if (n == 0) {
        bad = true;
      }
      if (!bad) {
        gathered += n;
        // Each further piece is asked for with kLegacyNext, and the timer restarts so that every
        // piece gets its own kMessageTimerMs.
        if (gathered >= message->msg()->length + kImageHeader) return kResultOk;
        tspSendSimpleMSBcode(port, kLegacyNext);
        restart_timer();
        continue;
      }
      // A bad piece is handled below as a request to repeat.
      result = kFrameLegacyBad;
    }
    if (result == kFrameLegacyBad) {
      tspSendSimpleMSBcode(port, kLegacyRepeat);
      restart_timer();
      continue;
    }

    if (result == kFrameFast) {
      uint32_t text = frame_buffer.frameTextLength();
      // Room for everything the text can decode to, so a long text cannot
      // run past the block.
      int64_t most = static_cast<int64_t>(Base64MaxDecodedLength(text)) - static_cast<int64_t>(kImageHeader);
      // A negative estimate, from a text too short to hold a header, is taken as 0.
      message->allocate(static_cast<int32_t>(std::max<int64_t>(most, 0)), 0);
      uint8_t* image = message->block() + kImageOffset;
      long decoded = Base64Decode(frame_buffer.frameText(), text, image, message->capacity() + kImageHeader);
      T_Message* m = message->msg();
      if (decoded >= static_cast<long>(kImageHeader)) {
        m->TakeWire();
        // Only an exact match between the decoded bytes and the announced length is accepted; any
        // shorter or longer decode fails the whole message.
        if (decoded == static_cast<long>(m->length) + static_cast<long>(kImageHeader)) return kResultOk;
        ReportString("Invalid message length. Expected:%d, received:%d", m->length + kImageHeader,
                     static_cast<int>(decoded));
      } else if (decoded >= 0) {
        ReportString("Invalid message length. Expected:%d, received:%d", kImageHeader, static_cast<int>(decoded));
      } else {
        ReportString("Corrupted message. Base64 error. Length:%d.", static_cast<int>(frame_buffer.frameLength()));
      }
      m->length = 0;
      return kResultFailure;
    }

    // A data or info frame with sequence byte s.
    const auto s = static_cast<uint8_t>(result);
    const uint8_t f = s & 0x7F;
    // Sequence 0 starts a message even in the middle of reassembly. Its bytes, written after the
    // old gathered ones, are moved to the start of the image, and everything gathered before is
    // dropped.
    if (f == 0) {
      if (gathered > 0) {
        uint8_t* image = message->block() + kImageOffset;
        std::memmove(image, image + gathered, n);
      }
      gathered = 0;
      expected = 0;
      ack = ACK;
      message->msg()->length = 0;
    }
    if (type == kInfoFrame) {
      // An info frame must carry sequence 0 exactly and at least a whole header.
      if (s != 0 || n < kImageHeader) return kResultFailure;
      uint16_t length = common::MSB_WORD(message->block() + kImageOffset + 1);
      // An info frame carries its whole message: one that claims more than
      // it holds is damaged.
      if (static_cast<uint32_t>(length) + kImageHeader > n) return kResultFailure;
      // Grows the block to the announced length while keeping the n bytes received.
      message->allocate(length, static_cast<int32_t>(n));
      message->msg()->TakeWire();
      SwitchToCurrentFromLegacy();
      return kResultOk;
    }
    // expected is already one past the frame accepted last, so this matches a repeat of that
    // frame. After frame 5, expected is 6, and a second frame 5 gives 5 % 127 + 1 = 6. expected 0
    // never matches, because f % 127 + 1 is at least 1.
    if (expected == f % 127 + 1) {
      // A repeat of the frame accepted last: acknowledge it again, count it once.
      SendControl(port, ack == ACK ? BEL : ACK);
      restart_timer();
      continue;
    }
    if (f == expected) {
      gathered += n;
      expected = static_cast<uint8_t>(expected % 127 + 1);
      // Once more than 6 bytes are gathered, the length is read from them and the block is grown
      // to it, keeping what was gathered. A length of 0 marks that this has not happened yet.
      if (message->msg()->length == 0 && gathered > 6) {
        message->msg()->TakeWire();
        message->allocate(message->msg()->length, static_cast<int32_t>(gathered));
      }
      if (s & kMoreFrames) {
        SendControl(port, ack);
        ack = ack == ACK ? BEL : ACK;
        restart_timer();
        continue;
      }
      // The last frame completes the message only when gathered equals the header plus the
      // announced length and the EOT byte was written.
      if (gathered > 6 && gathered == message->msg()->length + kImageHeader && SendControl(port, EOT)) {
        SwitchToCurrentFromLegacy();
        return kResultOk;
      }
    }
    // Out of sequence, or a last frame that does not complete the message.
    SendControl(port, SYN);
    restart_timer();
    gathered = 0;
    expected = 0;
    ack = ACK;
    message->msg()->length = 0;
  }
}

uint16_t tspSendFastMessage(int8_t port, LongMessage* message) {
  T_Message* m = message->msg();
  // A legacy message cannot travel in a fast frame. It goes through the normal send as legacy
  // pieces, after the block is resized to keep its data.
  if (m->id == kLegacyMessageId) {
    message->shrink(static_cast<int32_t>(LongMessageDynamic::kInitialData), m->length);
    return tspMakeAMessageEx(port, 0, message->msg(), nullptr, 0);
  }
  return SendFastBlock(port, m);
}

uint16_t tspSendInfoMessage(int8_t port, LongMessage* message) {
  T_Message* m = message->msg();
  if (m->id == kLegacyMessageId) {
    message->shrink(static_cast<int32_t>(LongMessageDynamic::kInitialData), m->length);
    return tspMakeAMessageEx(port, 0, message->msg(), nullptr, 0);
  }
  m->FillWire();
  uint32_t size = m->length + kImageHeader;
  // The whole image must fit in one frame. Nothing acknowledges an info frame, so success means
  // only that the bytes were written.
  if (size > kMaxFramePayload) return kResultFailure;
  uint8_t inline_space[510];
  common::UBaseArrayT<uint8_t> frame(inline_space, sizeof inline_space, 0);
  if (!MakeTypedFrame(frame, kInfoFrame, 0, m->image(), static_cast<uint8_t>(size))) return kResultFailure;
  int32_t written = drvSendData(port, frame.Data(), frame.Length());
  return written == static_cast<int32_t>(frame.Length()) ? kResultOk : kResultFailure;
}

uint16_t tspMakeAMessageMs(int8_t port, uint32_t ms, T_Message* request, LongMessage* reply, uint32_t flags) {
  uint32_t reply_ms = ms != 0 ? ms : kDefaultReplyMs;
  if (request != nullptr) {
    // Only a request that waits for a reply gets a fresh identifier. An answer sent without a
    // reply keeps the id its caller set, as tspReturnResultToControllerEx does.
    if (reply != nullptr) tspFixLongMessageID(request);
    // The fast flag is ignored for legacy ids.
    uint16_t sent = ((flags & kMakeMessageFast) && request->id != kLegacyMessageId) ? SendFastBlock(port, request)
                                                                                      : tspSendNewMessage(port, request);
    if (reply == nullptr) return sent;
    if (sent != kResultOk) {
      MakeErrorReply(reply, sent);
      return sent;
    }
  }
  if (request == nullptr && reply == nullptr) return kResultOk;

  // A pure receive with ms 0, as in tspGetCommandFromController, has no deadline, so its first
  // empty read returns kResultFailure at once.
  bool timed = ms != 0 || request != nullptr;
  drv_deadline_t deadline = timed ? drvSetTimer(reply_ms) : 0;
  for (;;) {
    uint16_t result = tspRecvNewMessage(port, reply);
    if (result == kResultOk) {
      // Example: request id 42 expects reply id 0x8000002A. The legacy id 0xFFFFFFFF already has
      // the bit set, so legacy replies, which are received with that id, always match.
      if (request != nullptr && reply->msg()->id != (request->id | kReplyIdBit)) {
        // A stale reply (or another request's): dropped, while time is left.
        if (timed && drvCheckTimer(deadline)) return kResultFailure;
        continue;
      }
      return kResultOk;
    }
    if (result == kResultFailure) {
      // Empty reads are retried until the deadline, so reply_ms covers the whole wait for the
      // reply.
      if (timed && !drvCheckTimer(deadline)) continue;
      return kResultFailure;
    }
    if (result == kResultBadData) {
      MakeErrorReply(reply, kResultBadData);
      return kResultBadData;
    }
    // kResultNotCompleted, a message that was begun but stalled, is returned without a retry.
    return result;
  }
}

uint16_t tspMakeAMessageEx(int8_t port, uint32_t seconds, T_Message* request, LongMessage* reply, uint32_t flags) {
  // Seconds become milliseconds, so 0 still selects the 3,000 ms default.
  return tspMakeAMessageMs(port, seconds * 1000u, request, reply, flags);
}

uint16_t tspMakeAMessage(int8_t port, uint32_t seconds, T_Message* request, LongMessage* reply, uint32_t flags) {
  return tspMakeAMessageEx(port, seconds, request, reply, flags);
}

uint16_t tspReturnResultToControllerEx(T_Message* reply, const uint32_t* requestId, bool fast) {
  reply->id = requestId != nullptr ? (*requestId | kReplyIdBit) : kLegacyMessageId;
  // No reply is passed, so no new id is assigned and nothing is awaited. Example: request id 42 is
  // answered with id 0x8000002A.
  return tspMakeAMessageEx(static_cast<int8_t>(PINPAD_PORT()), 0, reply, nullptr, fast ? kMakeMessageFast : 0);
}

uint16_t tspReturnResultToController(T_Message* reply, const uint32_t* requestId) {
  return tspReturnResultToControllerEx(reply, requestId, false);
}

uint16_t tspGetCommandFromController(LongMessage* message) {
  return tspMakeAMessageEx(static_cast<int8_t>(PINPAD_PORT()), 0, nullptr, message, 0);
}

uint16_t DoExchangeWithPPMs(int8_t port, T_Message* request, LongMessage* reply, uint32_t ms, uint32_t flags) {
  // Every send or receive failure, stale-reply timeout or stalled message becomes kResultFailure
  // here.
  if (tspMakeAMessageMs(port, ms, request, reply, flags) != kResultOk) return kResultFailure;
  if (reply == nullptr) return kResultOk;
  const T_Message* m = reply->msg();
  // A reply 14 with at least two data bytes returns the value MSB_WORD reads from them instead of
  // the command.
  if (m->command == 14 && m->length >= 2) return common::MSB_WORD(m->data());
  return m->command;
}

uint16_t DoExchangeWithPP(int8_t port, T_Message* request, LongMessage* reply, uint32_t seconds, uint32_t flags) {
  return DoExchangeWithPPMs(port, request, reply, seconds * 1000u, flags);
}

uint16_t tspExchangeWithPP(T_Message* request, LongMessage* reply) {
  return DoExchangeWithPP(static_cast<int8_t>(PINPAD_PORT()), request, reply, 0, 0);
}
