// The keys of "pinpad.ini": one table of every top-level key the programs
// read, with the kind of its value, how many characters a reader takes and
// its default and what it does, and the typed readers that every layer uses instead of
// reading keys by name. Reads go through the access layer, so the printer
// option keys keep their "printers.ini" fallback.
#pragma once

#include <cstddef>
#include <string>

enum class PinpadKey {
  kCurrentDir, kLogDir, kResultDir, kLockPath,
  kNoKernelLog, kPinpadLog, kShowScreens, kLogMsg, kCodePage, kLeftTopCorner,
  kPrinterType, kPrinterWidth, kPrinterInit, kPrinterEnd, kPrinterWide, kPrinterHigh, kPrinterInverse,
  kPrinterBold, kPrinterFile, kImageOutputFormat, kCardHolderSignatureImage,
  kComPort, kSpeed, kOptimalSpeed, kExtraDelay, kWaitPinpadSeconds, kEnableUSB, kUsbPortPath,
  kPinpadIPAddr, kPinpadIPPort, kPinpadIPConnectTimeout, kSockTimeout,
  kNewProtocol, kDailyReport, kDepartment, kMerchantID, kTerminalID, kHeader,
  kForceHostAddr, kScheduledTime, kScheduledCommand, kFakeModel,
  kCount
};

// Keys of the section "[pserver]", for a terminal on TCP.
enum class PinpadServerKey { kIpAddrSelf, kIpMaskSelf, kIpGateSelf, kTtkTermID, kCount };

// Keys numbered by a suffix: "ExtendedLog_%i", "ForceHostPort%u".
enum class PinpadKeyFamily { kExtendedLog, kForceHostPort, kCount };

enum class PinpadKeyKind {
  kText,    // the text as written
  kNumber,  // leading decimal number, as strtol reads it
  kFlag,    // a decimal number, or "Y" for 1 and anything else 0
};

struct PinpadKeyInfo {
  const char* name;
  PinpadKeyKind kind;
  size_t limit;               // characters a reader takes; the rest is cut
  const char* default_value;  // for an empty or missing key
  const char* help;           // what the key does, for the manual page
};

struct PinpadKeyFamilyInfo {
  const char* format;  // the key's name with the number's place
  const char* help;
  size_t limit;
};

const PinpadKeyInfo& PinpadKeyInfoOf(PinpadKey key);
const PinpadKeyFamilyInfo& PinpadKeyFamilyInfoOf(PinpadKeyFamily family);
const PinpadKeyInfo& PinpadServerKeyInfoOf(PinpadServerKey key);

// The value cut to the key's limit, or the default when it is empty.
std::string PinpadText(PinpadKey key);
// Whether the key holds a value at all (the default does not count).
bool PinpadIsSet(PinpadKey key);
// A number key (or the leading number of any key); the default when empty.
long PinpadNumber(PinpadKey key);
// A flag key: leading digits as a number, "Y" as 1, else 0; the default when empty.
int PinpadFlag(PinpadKey key);
// A key of "[pserver]" cut to its limit, or its default when empty.
std::string PinpadServerText(PinpadServerKey key);
// A numbered key of a family, cut to the family's limit; "" when empty.
std::string PinpadIndexedText(PinpadKeyFamily family, unsigned index);
