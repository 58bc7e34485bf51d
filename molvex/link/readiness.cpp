/*
 * Converts between T_PinpadProperties and the PIN pad's ASCII readiness record. Building fills a
 * 66-character block of spaces at fixed offsets, then appends the model name, the "=*=" separator,
 * the timeout, the capability digit, the answer flag, two four-digit numbers and the raw 64-byte
 * block. Parsing reverses this. It first resets the struct and reads each field only when the data
 * reaches it, so a short record leaves the later fields at their defaults. The helpers convert
 * digits and map capability digits to sets.
 */
#include "molvex/link/readiness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A decimal number of width characters at offset (0 when outside the data).
int Decimal(const uint8_t* data, size_t length, size_t offset, size_t width) {
  // Reading stops at the first non-digit or at the end of the data and has no sign: "4x" at width
  // 2 gives 4, and an offset past the end gives 0.
  int value = 0;
  for (size_t i = offset; i < offset + width && i < length; ++i) {
    if (data[i] < '0' || data[i] > '9') break;
    value = value * 10 + (data[i] - '0');
  }
  return value;
}

// Each higher digit adds the next bit, so '2' gives 3 (bits 0 and 1). Every byte except '0' to
// '3', including '4', gives 15.
uint8_t CapabilityFlags(uint8_t digit) {
  switch (digit) {
    case '0': return 0;
    case '1': return 1;
    case '2': return 3;
    case '3': return 7;
    default: return 15;
  }
}

// The digit that stands for a capability set (the inverse of CapabilityFlags).
char CapabilityDigit(uint8_t flags) {
  // A set that is not one of these cumulative values, such as 5, is written as '0' and is
  // therefore parsed back as 0.
  switch (flags) {
    case 1: return '1';
    case 3: return '2';
    case 7: return '3';
    case 15: return '4';
    default: return '0';
  }
}

// value as width decimal digits, leading zeros; the low digits when it is longer.
std::string Digits(int value, int width) {
  // Negative values are clamped to 0 and zero padding makes the text at least width long.
  // Digits(7, 3) is "007", Digits(-5, 2) is "00" and Digits(1234, 2) is "34".
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value < 0 ? 0 : value);
  const std::string s = text;
  return s.substr(s.size() - static_cast<size_t>(width));
}

// Overwrites text.size() characters at offset, so the fixed-offset writes keep the record at 66
// characters.
void Put(std::string& record, size_t offset, const std::string& text) { record.replace(offset, text.size(), text); }

}  // namespace

std::string BuildPinpadReadiness(const T_PinpadProperties& p) {
  // Unwritten positions such as 12, 15, 18, 21, 24 to 30, 33 and 39 to 45 stay spaces. The parser
  // expects the model name at 66.
  std::string record(66, ' ');
  // Exactly 10 bytes are copied, embedded NULs included. Without the "BGS" prefix the first 10
  // characters stay spaces, so the default "?" is never written.
  if (std::memcmp(p.identifier, "BGS", 3) == 0) Put(record, 0, std::string(p.identifier, 10));
  record[10] = p.modelLetter;
  record[11] = p.flags[0] ? 'Y' : 'N';
  record[13] = p.flags[1] ? 'Y' : 'N';
  record[14] = p.flags[2] ? 'Y' : 'N';
  Put(record, 16, Digits(p.versionMajor, 2));
  Put(record, 19, Digits(p.versionMinor, 2));
  Put(record, 22, Digits(p.versionBuild, 2));
  Put(record, 31, Digits(p.digit1, 1));
  Put(record, 32, Digits(p.digit2, 1));
  Put(record, 34, Digits(p.number5, 5));
  // The serial is cut at its first NUL, at most 12 characters, then padded with spaces so it fills
  // positions 46 to 57 exactly.
  std::string serial(p.serial, strnlen(p.serial, 12));
  serial.resize(12, ' ');
  Put(record, 46, serial);
  Put(record, 58, Digits(p.number2a, 2));
  Put(record, 60, Digits(p.number2b, 2));
  Put(record, 62, Digits(p.number4, 4));
  // The name is not padded. The parser finds its end at the first "=*=", so a name containing that
  // sequence would be split there.
  record.append(p.modelName, strnlen(p.modelName, 21));
  record += "=*=";
  record += Digits(p.statusTimeoutSeconds, 3);
  record += CapabilityDigit(p.capabilities);
  record += p.answersFunctionQuestions ? '1' : '0';
  record += Digits(p.number4a, 4);
  record += Digits(p.number4b, 4);
  // All 64 bytes are appended whether or not hasBlock is set.
  record.append(reinterpret_cast<const char*>(p.block), sizeof p.block);
  return record;
}

void ParsePinpadReadiness(const uint8_t* data, size_t length, T_PinpadProperties* p) {
  *p = T_PinpadProperties{};
  if (length >= 10 && std::memcmp(data, "BGS", 3) == 0) {
    std::memcpy(p->identifier, data, 10);
    p->identifier[10] = '\0';
  }
  if (length > 10) p->modelLetter = static_cast<char>(data[10]);
  if (length > 11) p->flags[0] = data[11] == 'Y';
  if (length > 13) p->flags[1] = data[13] == 'Y';
  if (length > 14) p->flags[2] = data[14] == 'Y';
  p->versionMajor = Decimal(data, length, 16, 2);
  p->versionMinor = Decimal(data, length, 19, 2);
  p->versionBuild = Decimal(data, length, 22, 2);
  p->digit1 = Decimal(data, length, 31, 1);
  p->digit2 = Decimal(data, length, 32, 1);
  p->number5 = Decimal(data, length, 34, 5);
  // Up to 12 bytes are copied without trimming, so padding spaces stay. serial[12] remains the NUL
  // from the reset.
  if (length > 46) std::memcpy(p->serial, data + 46, std::min<size_t>(12, length - 46));
  p->number2a = Decimal(data, length, 58, 2);
  p->number2b = Decimal(data, length, 60, 2);
  p->number4 = Decimal(data, length, 62, 4);
  // A record of exactly 66 bytes has only the fixed part.
  if (length <= 66) return;

  const uint8_t* name = data + 66;
  size_t rest = length - 66;
  size_t end = rest;
  // Without a separator, the whole rest is taken as the name (cut to 21 bytes) and nothing after
  // it is read.
  for (size_t i = 0; i + 3 <= rest; ++i) {
    if (name[i] == '=' && name[i + 1] == '*' && name[i + 2] == '=') {
      end = i;
      break;
    }
  }
  std::memcpy(p->modelName, name, std::min<size_t>(end, 21));
  if (end == rest) return;

  // For the name "ABC", the separator occupies 69 to 71 and the timeout starts at 66 + 3 + 3 = 72.
  size_t at = 66 + end + 3;
  // Each group is read only when it is complete, and parsing stops at the first incomplete group.
  if (at + 3 > length) return;
  p->statusTimeoutSeconds = Decimal(data, length, at, 3);
  at += 3;
  if (at + 1 > length) return;
  p->capabilities = CapabilityFlags(data[at]);
  at += 1;
  if (at + 1 > length) return;
  // Any digit from 1 to 9 counts as yes. Building writes only '1' or '0'.
  p->answersFunctionQuestions = data[at] > '0' && data[at] <= '9';
  at += 1;
  if (at + 8 > length) return;
  p->number4a = Decimal(data, length, at, 4);
  p->number4b = Decimal(data, length, at + 4, 4);
  at += 8;
  // hasBlock tells callers that all 64 block bytes were present.
  if (at + 64 > length) return;
  std::memcpy(p->block, data + at, 64);
  p->hasBlock = true;
}
