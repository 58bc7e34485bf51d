/*
 * Handles the PIN pad's side of raw file transfers on a channel: it parses the announcement body,
 * receives an announced file portion by portion, sends a file to the PC, and builds the answer
 * that reports a file's length and digest. The receive and send calls take the bytes that already
 * arrived after the framed announcement as pending, and they use those bytes before reading the
 * channel. Both directions give up after three failed portions in a row, and a success resets that
 * count.
 */
#include "tools/pinpad-sim/fast_load.h"
#include "tools/pinpad-sim/sim_clock.h"

#include <algorithm>
#include <chrono>

#include "common/byte_order.h"
#include "sha1.h"

namespace pinpadsim {

namespace {

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
// The PC has this long for each portion; three failures in a row end the load.
constexpr int kPortionWaitMs = 5000;
constexpr int kMaxFailures = 3;

// Fills out with exactly n bytes: first from pending, then from the channel.
bool ReadExactly(SimChannel& channel, std::vector<uint8_t>& pending, uint8_t* out, size_t n, int timeoutMs) {
  // Bytes from pending are used up first. One deadline covers the whole read, not each call. A
  // negative read fails at once; otherwise reads repeat until n bytes have come or the time runs
  // out.
  size_t got = std::min(n, pending.size());
  std::copy(pending.begin(), pending.begin() + static_cast<long>(got), out);
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(got));
  const int64_t end = NowMs() + timeoutMs;
  while (got < n) {
    const int64_t left = end - NowMs();
    if (left <= 0) return false;
    const int r = channel.Read(out + got, n - got, static_cast<int>(left));
    if (r < 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// What is left of a broken portion would be taken for the start of the next one.
void Drain(SimChannel& channel, std::vector<uint8_t>& pending) {
  // Reads in 50 ms turns until a read brings nothing, throwing the bytes away.
  pending.clear();
  uint8_t drop[512];
  while (channel.Read(drop, sizeof drop, 50) > 0) {
  }
}

}  // namespace

bool ParseFastLoadRequest(const std::vector<uint8_t>& body, FastLoadRequest* out) {
  // Bit 0 of the first byte is the load flag. The portion size is little-endian, so bytes 00 08
  // give 2048. The name is up to 33 bytes from offset 4 and ends at a NUL. The length is read at
  // offset 37, and the 20-byte digest fills offsets 41 to 60, which is why 61 bytes are needed.
  if (body.size() < kFastLoadBodySize || (body[0] & 1) == 0) return false;
  FastLoadRequest r;
  r.portion = static_cast<uint16_t>(body[1] | (body[2] << 8));
  r.letter = static_cast<char>(body[3]);
  for (size_t i = 4; i < 4 + kFastNameBytes && body[i] != 0; ++i) r.name += static_cast<char>(body[i]);
  r.length = common::MsbDwordAt(body, 4 + kFastNameBytes);
  r.digest.assign(body.begin() + 41, body.begin() + 61);
  if (r.portion == 0 || r.name.empty()) return false;
  *out = std::move(r);
  return true;
}

FastLoadResult ReceiveFastLoad(SimChannel& channel, std::vector<uint8_t> pending, const FastLoadRequest& request,
                               const FastLoadFaults& faults) {
  FastLoadResult result;
  // A copy, so that each listed portion is refused only once: its entry is erased on its first
  // arrival.
  std::vector<uint32_t> toRefuse = faults.nakPortions;
  channel.Write(&kAck, 1);
  std::vector<uint8_t> piece(request.portion);
  int failures = 0;
  while (result.content.size() < request.length && failures < kMaxFailures) {
    // The last portion may be shorter. For length 5000 and portion 2048, the sizes are 2048, 2048
    // and 904.
    const size_t n = std::min<size_t>(request.portion, request.length - result.content.size());
    if (!ReadExactly(channel, pending, piece.data(), n, kPortionWaitMs)) {
      Drain(channel, pending);
      channel.Write(&kNak, 1);
      ++result.naks;
      ++failures;
      continue;
    }
    // Portions are numbered by portionsTaken + 1, so a refused or timed-out portion keeps its
    // number when it is sent again.
    auto refused = std::find(toRefuse.begin(), toRefuse.end(), result.portionsTaken + 1);
    if (refused != toRefuse.end()) {
      toRefuse.erase(refused);
      channel.Write(&kNak, 1);
      ++result.naks;
      ++failures;
      continue;
    }
    result.content.insert(result.content.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    ++result.portionsTaken;
    failures = 0;
    channel.Write(&kAck, 1);
  }
  // 253 when the failures stopped the loop early, 251 when all bytes came but the SHA-1 digest
  // differs, and 0 otherwise. An empty file is still hashed.
  if (result.content.size() < request.length) {
    result.status = 253;
  } else {
    TSha1 sha;
    const std::vector<uint8_t> digest = sha.HashData(result.content.data(), result.content.size());
    result.status = digest == request.digest ? 0 : 251;
  }
  return result;
}

FastUploadResult SendFastUpload(SimChannel& channel, std::vector<uint8_t> pending, const std::vector<uint8_t>& content,
                                uint16_t portion, const FastUploadFaults& faults) {
  FastUploadResult result;
  uint8_t byte = 0;
  // Nothing is sent unless the PC's first raw byte is an ACK within the wait.
  if (!ReadExactly(channel, pending, &byte, 1, kPortionWaitMs) || byte != kAck) return result;
  result.started = true;
  int shortLeft = faults.shortTimes;
  uint32_t number = 1;
  int failures = 0;
  size_t offset = 0;
  while (offset < content.size() && failures < kMaxFailures) {
    const size_t n = std::min<size_t>(portion, content.size() - offset);
    size_t put = n;
    // A cut portion goes out at half its size, for example 1024 of 2048. A NAK leaves offset and
    // number unchanged, so each resend of that portion is cut again until shortTimes is spent.
    if (number == faults.shortPortion && shortLeft > 0) {
      --shortLeft;
      put = n / 2;
    }
    channel.Write(content.data() + offset, put);
    // A cut portion is answered only once the PC has given up waiting for its rest.
    if (!ReadExactly(channel, pending, &byte, 1, kPortionWaitMs * 2)) break;
    if (byte == kAck) {
      ++result.acks;
      failures = 0;
      offset += n;
      ++number;
    } else {
      ++result.naks;
      ++failures;
    }
  }
  result.complete = offset == content.size();
  return result;
}

std::vector<uint8_t> FastFileAnswer(const std::vector<uint8_t>& content) {
  // Byte 0 holds the kind 1, bytes 1 to 4 hold the length least significant byte first, and bytes
  // 5 to 24 hold the SHA-1 digest.
  std::vector<uint8_t> answer(kFastAnswerBytes, 0);
  answer[0] = 1;
  const auto length = static_cast<uint32_t>(content.size());
  for (int i = 0; i < 4; ++i) answer[1 + i] = static_cast<uint8_t>(length >> (8 * i));
  TSha1 sha;
  const std::vector<uint8_t> digest = sha.HashData(content.data(), content.size());
  std::copy(digest.begin(), digest.end(), answer.begin() + 5);
  return answer;
}

}  // namespace pinpadsim
