// Result codes and control bytes shared by the whole PIN pad link and its callers.
#pragma once

#include <cstdint>

namespace pplink {

// 16-bit result codes of the link operations.

// Bytes sent alone outside any frame.
inline constexpr uint8_t STX = 0x02;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t EOT = 0x04;
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t BEL = 0x07;
inline constexpr uint8_t NAK = 0x15;
inline constexpr uint8_t SYN = 0x16;

inline bool IsControlCode(uint8_t b) { return b == EOT || b == ACK || b == BEL || b == NAK || b == SYN; }

// Frame type bytes (the byte after STX).
inline constexpr uint8_t kDataFrame = '#';
inline constexpr uint8_t kInfoFrame = '!';
inline constexpr uint8_t kFastFrame = '?';

// Identifier of every message in the legacy protocol, and of a reply to a
// request without a known identifier.
inline constexpr uint32_t kLegacyMessageId = 0xFFFFFFFFu;
inline constexpr uint32_t kReplyIdBit = 0x80000000u;
inline constexpr uint32_t kMaxMessageId = 999999u;

}  // namespace pplink

// The control byte table in the order the link lists them.
inline constexpr uint8_t cControlCodes[] = {pplink::ACK, pplink::BEL, pplink::EOT, pplink::NAK, pplink::SYN};
