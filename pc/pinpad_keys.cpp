/*
 * Reads single keys of "pinpad.ini" through their table rows. Each reader takes the row's name and
 * limit, reads the value into a zero-filled buffer of limit + 1 bytes through the access layer,
 * then applies the row's default or a conversion. Top-level keys go through pcc_GetIniStringSize
 * and "[pserver]" keys through pcc_GetIniSectionStringSize. Flags go through ReadBooleanParamAsInt
 * with the default turned into a number. Nothing is kept between calls.
 */
#include "pc/pinpad_keys.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pc/ini_access.h"
#include "pc/paths.h"

namespace {

constexpr const char* kPinpadIni = "pinpad.ini";
constexpr const char* kServerSection = "pserver";

// The vector is zero-filled, so a value the access layer leaves unwritten comes back as "".
std::string Raw(const char* name, size_t limit) {
  std::vector<char> value(limit + 1);
  pcc_GetIniStringSize(kPinpadIni, name, value.data(), value.size());
  return value.data();
}

}  // namespace

std::string PinpadServerText(PinpadServerKey key) {
  const PinpadKeyInfo& info = PinpadServerKeyInfoOf(key);
  std::vector<char> value(info.limit + 1);
  pcc_GetIniSectionStringSize(kPinpadIni, kServerSection, info.name, value.data(), value.size());
  return value[0] != '\0' ? value.data() : info.default_value;
}

std::string PinpadText(PinpadKey key) {
  const PinpadKeyInfo& info = PinpadKeyInfoOf(key);
  std::string value = Raw(info.name, info.limit);
  return value.empty() ? info.default_value : value;
}

// With PrinterFile empty this returns false, while PinpadText returns "p".
bool PinpadIsSet(PinpadKey key) {
  const PinpadKeyInfo& info = PinpadKeyInfoOf(key);
  return !Raw(info.name, info.limit).empty();
}

// strtol stops at the first non-digit: "115200baud" gives 115200, and an empty key with default ""
// gives 0.
long PinpadNumber(PinpadKey key) { return std::strtol(PinpadText(key).c_str(), nullptr, 10); }

int PinpadFlag(PinpadKey key) {
  const PinpadKeyInfo& info = PinpadKeyInfoOf(key);
  return ReadBooleanParamAsInt(info.name, std::atoi(info.default_value));
}

std::string PinpadIndexedText(PinpadKeyFamily family, unsigned index) {
  const PinpadKeyFamilyInfo& info = PinpadKeyFamilyInfoOf(family);
  char name[48];
  // Index 443 of kForceHostPort names the key "ForceHostPort443"; a name longer than 47 characters
  // is cut.
  std::snprintf(name, sizeof name, info.format, index);
  return Raw(name, info.limit);
}
