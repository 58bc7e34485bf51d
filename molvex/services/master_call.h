// Command packets the PC sends to the PIN pad on its own initiative (the PC
// as master): the same packet shape as the PIN pad's requests, answered by a
// reply whose command byte is the status.
#pragma once

#include <cstdint>
#include <vector>

struct MasterReply {
  uint16_t code = 99;         // 99: the exchange failed; otherwise the PIN pad's status
  std::vector<uint8_t> body;  // the reply packet's body
};

inline constexpr uint32_t kMasterReplySeconds = 12;

// One packet to the PIN pad and its reply, waiting up to seconds.
MasterReply MasterCall(int8_t port, uint8_t operation, uint8_t device, const std::vector<uint8_t>& body,
                       uint32_t seconds, bool fast = false);
// A big-data packet on PINPAD_PORT(): 12 seconds, and one fast frame on a
// high-speed link when the body is larger than 2,048 bytes.
MasterReply termMessageOnBigData(uint8_t operation, uint8_t device, const std::vector<uint8_t>& body);
