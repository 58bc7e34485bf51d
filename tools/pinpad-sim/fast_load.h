// The PIN pad's side of the fast file load: the PC announces the file in a
// framed master call (device 47, write), the PIN pad answers with one raw ACK
// and from then on the port carries the file raw, outside any frame, in
// portions of the announced size, each answered by one raw ACK or NAK. When
// the last byte is in, the PIN pad checks the length and the SHA-1 digest and
// goes back to frames with its answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pinpad-sim/sim_channel.h"

namespace pinpadsim {

inline constexpr size_t kFastLoadBodySize = 61;
inline constexpr size_t kFastAnswerBytes = 25;
inline constexpr size_t kFastNameBytes = 33;

// The announcement (the body of the device 47 write).
struct FastLoadRequest {
  uint16_t portion = 0;
  char letter = 0;
  std::string name;
  uint32_t length = 0;
  std::vector<uint8_t> digest;  // 20 bytes
};
// false for a body that is too short, has no load flag, no name or no portion size.
bool ParseFastLoadRequest(const std::vector<uint8_t>& body, FastLoadRequest* out);

// How this PIN pad misbehaves on purpose.
struct FastLoadFaults {
  // Portions (counted from 1) answered with NAK the first time they arrive,
  // as if the line had damaged them.
  std::vector<uint32_t> nakPortions;
};

struct FastLoadResult {
  uint8_t status = 0;  // 0; 253 not every byte came; 251 the digest differs
  std::vector<uint8_t> content;
  uint32_t portionsTaken = 0;
  uint32_t naks = 0;
};

// Plays the raw part on channel: the ACK that opens it, then every portion.
// pending holds bytes that already arrived behind the announcement.
FastLoadResult ReceiveFastLoad(SimChannel& channel, std::vector<uint8_t> pending, const FastLoadRequest& request,
                               const FastLoadFaults& faults);

// The other direction: the PIN pad uploads a file to the PC (device 47,
// write). After the framed announcement the PC answers one raw ACK (or a NAK
// when it cannot take the file), then the PIN pad sends the file raw and the
// PC answers each portion with a raw ACK or NAK.
struct FastUploadFaults {
  uint32_t shortPortion = 0;  // this portion (from 1) goes out cut short...
  int shortTimes = 0;         // ...this many times in a row
};
struct FastUploadResult {
  bool started = false;  // the PC answered the announcement with ACK
  uint32_t acks = 0;
  uint32_t naks = 0;
  bool complete = false;  // every portion was acknowledged
};
FastUploadResult SendFastUpload(SimChannel& channel, std::vector<uint8_t> pending, const std::vector<uint8_t>& content,
                                uint16_t portion, const FastUploadFaults& faults);

// The 25-byte answer: kind 1, length, SHA-1 digest of content.
std::vector<uint8_t> FastFileAnswer(const std::vector<uint8_t>& content);

}  // namespace pinpadsim
