// The TTK messages between the PC and a terminal on TCP: two length bytes
// (most significant first) and a TLV list. The operation request, the
// replies to the terminal's commands, the abort and disconnect messages,
// and the reading of one message from the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "molvex/model/daviz_params.h"

inline constexpr uint32_t kTtkMaxBody = 65000;
// A received length above this is no message: its two bytes are dropped.
inline constexpr uint32_t kTtkLongestBody = 64999;
inline constexpr uint32_t kTtkDeviceInfoLimit = 2048;

inline constexpr uint32_t kTtkTagName = 0x01;
inline constexpr uint32_t kTtkTagNameAnswer = 0x81;
inline constexpr uint32_t kTtkTagSerial = 0x02;
inline constexpr uint32_t kTtkTagNumber3 = 0x03;
inline constexpr uint32_t kTtkTagNumber4 = 0x04;
inline constexpr uint32_t kTtkTagCommand = 0x40;
inline constexpr uint32_t kTtkTagCommandData = 0x41;
inline constexpr uint32_t kTtkTagAnswerNumber3 = 0x83;
inline constexpr uint32_t kTtkTagState = 0x1F70;
inline constexpr uint32_t kTtkTagTermId = 0x5F65;

// A TLV list whose values may be longer than 65,535 bytes.
class TtkTlvWriter {
 public:
  void Add(uint32_t tag, const void* value, size_t length);
  void AddText(uint32_t tag, const char* text, size_t limit);
  void AddByte(uint32_t tag, uint8_t value) { Add(tag, &value, 1); }
  void AddDword(uint32_t tag, uint32_t value);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The message name and service code of an operation; false when the
// operation has no TTK message.
bool TtkMessageName(uint8_t operation, char name[4], char* serviceCode);

// The header of every message the PC sends.
void StandardTtkHeader(TtkTlvWriter& buffer, const char* name, uint64_t number4, uint32_t number3);

// What the request carries besides the parameters.
struct TtkRequestExtras {
  std::vector<uint8_t> iniUpload;     // 0x5F08, empty: none
  std::vector<uint8_t> paramFile;     // 0x5F0F items, operations 14 and 19
  bool paramFileStartMarker = false;  // operation 19: 00 02 first
  std::vector<uint8_t> deviceInfo;    // 0x5F3A
};

class DavizParamsTtkWriter : public IDavizParamsWriter {
 public:
  explicit DavizParamsTtkWriter(const TtkRequestExtras* extras = nullptr) : extras_(extras) {}
  // Builds the request; ok() is false when the operation has no message name.
  void Write(const DavizParams& params) override;
  bool ok() const { return ok_; }
  const std::vector<uint8_t>& bytes() const { return tlv_.bytes(); }

 private:
  const TtkRequestExtras* extras_;
  TtkTlvWriter tlv_;
  bool ok_ = false;
};

// Operations that send the device information block.
bool TtkSendsDeviceInfo(uint8_t operation);

// The abort message (operation 31 of empty parameters) and the disconnect message.
std::vector<uint8_t> TtkAbortMessage();
std::vector<uint8_t> TtkDisconnectMessage();

// A random 32-bit number for the header.
uint32_t TtkRandom();

// What a received message is: a terminal command, a status message, or the final answer.
enum class TtkKind { kCommand, kStatus, kFinal };
TtkKind TtkMessageKind(const uint8_t* body, size_t length);

// The value of the first item with the tag at the top of a list; nullptr when missing.
const uint8_t* TtkFindTag(const uint8_t* body, size_t length, uint32_t tag, size_t* valueLength);
// The command code of a message (tag 0x40: one byte, or a little-endian
// word); false when the message has none.
bool TtkCommandCode(const uint8_t* body, size_t length, uint16_t* code);

// Hex dump of the terminal log: a header line with the date and time and
// the direction (">" sent, "<" received, "+" connection), then 16 bytes a line.
std::string TtkHexDump(const uint8_t* bytes, size_t length, char direction, int day, int month, int hours,
                       int minutes, int seconds);

// A byte source with waits: bytes read, 0 when none came within ms, negative on failure.
class ITtkByteSource {
 public:
  virtual ~ITtkByteSource() = default;
  virtual int32_t Receive(uint8_t* buffer, uint32_t count, uint32_t ms) = 0;
};

enum class TtkRead {
  kMessage,     // body holds one message
  kNothing,     // no message began within the slice (or a length was skipped)
  kFailed,      // the connection failed
  kIncomplete,  // a message began and did not end before the deadline
};

// One read step: waits up to sliceMs for the length bytes, then reads the
// body in slices until it is complete or the deadline (on the millisecond
// counter) has passed.
class TtkMessageReader {
 public:
  TtkRead Next(ITtkByteSource& source, uint32_t sliceMs, uint64_t deadline, std::vector<uint8_t>& body);
  // Lengths of 65,000 and more that were dropped.
  uint32_t skipped() const { return skipped_; }

 private:
  uint8_t prefix_[2] = {};
  uint32_t prefixHave_ = 0;
  uint32_t skipped_ = 0;
};
