// The message texts of the terminal's parameter data (cp866): screen texts,
// result code texts, operation names and help texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kMessageLanguageOffset = 600000;
inline constexpr uint32_t kOperationNameBase = 199400;
inline constexpr uint32_t kMessageErrDefault = 200740;
inline constexpr size_t kErrorMessageBuffer = 790;

// The record of message number under parent (0xFF10 messages: at most 200
// bytes; other parents: 790); false when absent.
bool termGetMessageItem(uint32_t number, std::vector<uint8_t>& record, uint32_t parent = 0xFF10);
// The text of message number cut to size - 1 characters; false when absent.
bool termGetLoadedMessage(uint32_t number, std::string& text, size_t size);
// With the language flag, message number + 600000 is tried first.
bool termGetLoadedMessageWithLang(uint32_t number, std::string& text, size_t size, bool language);
std::string termGetLoadedMessageDef(uint32_t number, size_t size, const std::string& fallback);
// The text, or "Msg[n]" when there is none.
std::string termLoadScreenMessage(uint32_t number);
std::string termLoadScreenMessageWithLang(uint32_t number, bool language);
// The text of a result code: its message, else "Операция отклонена" for
// 4400 to 4499, else empty. The text lives in one shared buffer that the
// next call overwrites.
const char* termGetErrorMsgWithLang(uint16_t code, bool language);
std::string termGetOperName(uint8_t operation);
std::string termGetOperNameWithLang(uint8_t operation, bool language);
// Message 200740 followed by the text of tag 0xDF6A (at most 32 characters).
std::string termGetMessageErrDefault();
// The help text of a message (its 0xDF5E reference followed once).
std::string termGetHelpMessage(uint32_t number);

// Makes the loaded messages the texts of the result codes in the response file.
void InstallMessageLookup();
