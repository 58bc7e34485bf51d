/*
 * Reads pinpad.ini settings through a table indexed by PinpadKey, each row giving the key's name,
 * its kind, the longest value read and a default. Raw fetches at most limit characters of a key.
 * PinpadText falls back to the row's default when that value is empty, PinpadNumber parses the
 * resulting text, and PinpadFlag goes through ReadBooleanParamAsInt instead. Numbered families
 * build the key name from a format and an index.
 */
#include "src/pc/pinpad_keys.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/pc/ini_access.h"
#include "src/pc/paths.h"

namespace {

constexpr const char* kPinpadIni = "pinpad.ini";
using K = PinpadKeyKind;

// In the order of PinpadKey.
const PinpadKeyInfo kKeys[] = {
    {"CurrentDir", K::kText, kPccMaxPath, ""},
    {"LogDir", K::kText, kPccMaxPath, ""},
    {"ResultDir", K::kText, kPccMaxPath, ""},
    {"LockPath", K::kText, kPccMaxPath, ""},
    {"NoKernelLog", K::kFlag, 11, "0"},
    {"PinpadLog", K::kFlag, 11, "0"},
    {"ShowScreens", K::kFlag, 11, "0"},
    {"LogMsg", K::kFlag, 11, "0"},
    {"CodePage", K::kText, 11, ""},
    {"LeftTopCorner", K::kText, 3, ""},
    {"PrinterType", K::kText, 511, ""},
    {"PrinterWidth", K::kNumber, 511, ""},
    {"PrinterInit", K::kText, 64, ""},
    {"PrinterEnd", K::kText, 64, ""},
    {"PrinterWide", K::kText, 64, ""},
    {"PrinterHigh", K::kText, 64, ""},
    {"PrinterInverse", K::kText, 64, ""},
    {"PrinterBold", K::kText, 64, ""},
    {"PrinterFile", K::kText, kPccMaxPath, "p"},
    {"ImageOutputFormat", K::kText, 31, ""},
    {"CardHolderSignatureImage", K::kText, kPccMaxPath, ""},
    {"ComPort", K::kNumber, 299, ""},
    {"Speed", K::kText, 299, ""},
    {"OptimalSpeed", K::kText, 299, ""},
    {"ExtraDelay", K::kNumber, 31, "0"},
    {"WaitPinpadSeconds", K::kNumber, 15, "0"},
    {"EnableUSB", K::kFlag, 11, "1"},
    {"UsbPortPath", K::kText, 299, ""},
    {"PinpadIPAddr", K::kText, 63, ""},
    {"PinpadIPPort", K::kText, 63, ""},
    {"PinpadIPConnectTimeout", K::kNumber, 31, ""},
    {"SockTimeout", K::kNumber, 31, "0"},
    {"NewProtocol", K::kNumber, 31, "0"},
    {"DailyReport", K::kText, 255, ""},
    {"Department", K::kNumber, 31, ""},
    {"MerchantID", K::kText, 511, ""},
    {"TerminalID", K::kText, 511, ""},
    {"Header", K::kText, 511, ""},
    {"ForceHostAddr", K::kText, 31, ""},
    {"ScheduledTime", K::kText, 99, ""},
    {"ScheduledCommand", K::kText, 99, ""},
    {"FakeModel", K::kText, 24, "TARN NIX"},
};
// Catches a PinpadKey added without a row; rows out of order still compile and would make one key
// read another's name.
static_assert(sizeof kKeys / sizeof kKeys[0] == static_cast<size_t>(PinpadKey::kCount), "one row per key");

struct FamilyInfo {
  const char* format;
  size_t limit;
};
// Each format takes one unsigned, the index: family ForceHostPort with index 2 reads
// "ForceHostPort2".
const FamilyInfo kFamilies[] = {
    {"ExtendedLog_%u", 31},
    {"ForceHostPort%u", 15},
};
static_assert(sizeof kFamilies / sizeof kFamilies[0] == static_cast<size_t>(PinpadKeyFamily::kCount),
              "one row per family");

std::string Raw(const char* name, size_t limit) {
  // limit characters plus the terminating zero; the vector starts all zero.
  std::vector<char> value(limit + 1);
  pcc_GetIniStringSize(kPinpadIni, name, value.data(), value.size());
  // Stops at the first zero byte, so a key that writes nothing gives an empty string.
  return value.data();
}

}  // namespace

const PinpadKeyInfo& PinpadKeyInfoOf(PinpadKey key) { return kKeys[static_cast<size_t>(key)]; }

std::string PinpadText(PinpadKey key) {
  const PinpadKeyInfo& info = PinpadKeyInfoOf(key);
  std::string value = Raw(info.name, info.limit);
  return value.empty() ? info.default_value : value;
}

// Tests the raw value, so a key with a default, such as FakeModel, still counts as unset when
// absent.
bool PinpadIsSet(PinpadKey key) {
  const PinpadKeyInfo& info = PinpadKeyInfoOf(key);
  return !Raw(info.name, info.limit).empty();
}

// strtol stops at the first non-digit; empty or non-numeric text gives 0.
long PinpadNumber(PinpadKey key) { return std::strtol(PinpadText(key).c_str(), nullptr, 10); }

int PinpadFlag(PinpadKey key) {
  const PinpadKeyInfo& info = PinpadKeyInfoOf(key);
  // The default text becomes the int default: EnableUSB falls back to 1.
  return ReadBooleanParamAsInt(info.name, std::atoi(info.default_value));
}

std::string PinpadIndexedText(PinpadKeyFamily family, unsigned index) {
  const FamilyInfo& info = kFamilies[static_cast<size_t>(family)];
  char name[48];
  // The longest name, "ExtendedLog_" with ten digits, fits the 48 bytes.
  std::snprintf(name, sizeof name, info.format, index);
  return Raw(name, info.limit);
}
