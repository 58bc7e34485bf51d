// Big data: blocks too large for one message that the PIN pad and the PC
// hand to each other in portions under a 16-character key, the merchant
// cheque sent to the PIN pad, and the raw fast file transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr uint32_t kBigDataKeySize = 16;
inline constexpr uint32_t kBigDataBodyHeader = 26;      // key, offset, portion length, total
inline constexpr uint32_t kBigDataMaxPortion = 0xF800;  // 63,488
inline constexpr uint32_t kBigDataCloseBody = 80;       // file name (64) and key (16)
inline constexpr uint32_t kBigDataEntries = 3;

// "%08X%08X" of the two numbers, 16 characters and a zero.
void termCreateBigDataKey(uint32_t a, uint32_t b, char key[kBigDataKeySize + 1]);

// Stores bytes at offset under the key: a free entry takes a new key at
// offset 0; a held key grows only by a portion that starts where it ends;
// a fourth key at offset 0 frees all three. Whether the bytes were stored.
bool termSetBigData(const char* key, const uint8_t* bytes, uint32_t count, uint32_t offset);
bool termAddBigData(uint32_t a, uint32_t b, const uint8_t* bytes, uint32_t count);
// A packet body (key, offset, portion length, total, portion); false when
// the portion was not stored (a body shorter than it claims stores nothing).
bool termAddBigDataPortions(const uint8_t* body, uint32_t length);
// The block of the key, or null.
const std::vector<uint8_t>* termFindBigDataForKey(const char* key);
void termFreeBigDataOnkey(const char* key);
void termClearBigData();
// Writes the block to a file of the current folder (deleted first); 253 when
// the key or the file is missing, or the name leaves the folder.
uint16_t termSaveBigData(const char* key, const char* fileName);

// The PC as master, on PINPAD_PORT(). 0 or 99 (exchange failed or transfer inconsistent).
uint16_t termReadBigData(uint32_t a, uint32_t b);
uint16_t termWriteBigData(uint32_t a, uint32_t b);
// The same transfer through another messenger (a terminal on TCP): send is
// given each write packet and answers the peer's status, 0 when taken.
using BigDataSender = std::function<uint16_t(uint8_t operation, uint8_t device, const std::vector<uint8_t>& body)>;
uint16_t termWriteBigDataThrough(uint32_t a, uint32_t b, const BigDataSender& send);
uint16_t termCloseBigData(uint32_t a, uint32_t b, const char* fileName);
// Sends the merchant cheque text to the PIN pad (device 44); the PIN pad's result.
uint16_t masterMerchantChequeSend(int8_t port, uint32_t value, const char* text, size_t length);
