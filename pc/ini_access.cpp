/*
 * Builds folder-resolved INI reads and writes on top of ini_gets and ini_puts, plus typed readers
 * of top-level pinpad.ini keys. A read that finds a key beginning with "Printer" empty falls back
 * to the section of printers.ini named by the file's PrinterType. The flags come through
 * PinpadFlag and PinpadText. The UI mode word is a single value for the process, handed out by
 * reference.
 */
#include "pc/ini_access.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/minini.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "pc/pinpad_keys.h"

namespace {

constexpr const char* kPinpadIni = "pinpad.ini";

const char* const kPrinterOptionKeys[] = {"PrinterWidth",   "PrinterInit", "PrinterEnd", "PrinterWide",
                                          "PrinterHigh",    "PrinterInverse", "PrinterBold"};

// Truncates to size - 1 characters; size 0 copies the whole value. For example, "COM10" with size
// 4 gives "COM".
void CopyOut(char* out, size_t size, const char* value) {
  size_t n = std::strlen(value);
  if (size > 0 && n > size - 1) n = size - 1;
  std::memcpy(out, value, n);
  out[n] = '\0';
}

std::string ReadTopLevel(const char* key, size_t limit) {
  char value[512];
  // A buffer size of limit + 1 yields at most limit characters, so limit must stay below the
  // 512-byte buffer.
  pcc_GetIniStringSize(kPinpadIni, key, value, limit + 1);
  return value;
}

uint16_t g_ui_mode = 0;

}  // namespace

extern "C" int pcc_GetDoIniSectionStringSize(const char* file, const char* section, const char* key, char* out,
                                             size_t size, int path_to) {
  // A null out reads nothing and returns 0.
  if (out == nullptr) return 0;
  char path[4096];
  char value[512];
  pcc_MakeFullPathTo(path, sizeof path, file, path_to);
  ini_gets(section, key, "", value, sizeof value, path);
  CopyOut(out, size, value);
  // The fallback runs only when the file gave nothing.
  if (out[0] == '\0' && key != nullptr && IsPrinterOptions(key)) readFromPrinters(file, key, out, size);
  return static_cast<int>(std::strlen(out));
}

extern "C" int pcc_GetIniSectionStringSize(const char* file, const char* section, const char* key, char* out,
                                           size_t size) {
  return pcc_GetDoIniSectionStringSize(file, section, key, out, size, PathToIni);
}

extern "C" int pcc_GetIniStringSize(const char* file, const char* key, char* out, size_t size) {
  return pcc_GetIniSectionStringSize(file, "", key, out, size);
}

extern "C" int pcc_SetIniSectionString(const char* file, const char* section, const char* key, const char* value) {
  char path[4096];
  pcc_MakeFullPathTo(path, sizeof path, file, PathToIni);
  int ok = ini_puts(section, key, value, path);
  if (!ok) ReportString("Error: cannot save %s=%s to %s", key, value != nullptr ? value : "", file);
  return ok;
}

extern "C" int pcc_SetIniString(const char* file, const char* key, const char* value) {
  return pcc_SetIniSectionString(file, "", key, value);
}

extern "C" int IsPrinterOptions(const char* key) { return key != nullptr && strncasecmp(key, "Printer", 7) == 0; }

extern "C" int readFromPrinters(const char* file, const char* key, char* out, size_t size) {
  bool known = false;
  // Matching is case-insensitive. "PrinterType" is not in the list, so it gets no fallback.
  for (const char* option : kPrinterOptionKeys) known = known || strcasecmp(option, key) == 0;
  if (!known) return 0;
  char type[512];
  char path[4096];
  char value[512];
  pcc_MakeFullPathTo(path, sizeof path, file, PathToIni);
  // An empty PrinterType makes the lookup read the top level of printers.ini.
  ini_gets("", "PrinterType", "", type, sizeof type, path);
  pcc_MakeFullPathTo(path, sizeof path, "printers.ini", PathToIni);
  ini_gets(type, key, "", value, sizeof value, path);
  CopyOut(out, size, value);
  return 1;
}

extern "C" int ReadBooleanParamAsInt(const char* key, int default_value) {
  // For example, "12abc" gives 12. "99999999999" stops at INT_MAX once the sum passes it. "Yes"
  // gives 1, but "yes" gives 0, because only an uppercase 'Y' counts. At most 11 characters are
  // read.
  std::string value = ReadTopLevel(key, 11);
  if (value.empty()) return default_value;
  if (value[0] >= '0' && value[0] <= '9') {
    long long n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
      if (n > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(n);
  }
  return value[0] == 'Y' ? 1 : 0;
}

void Ini_SwitchBit(uint16_t& word, uint16_t mask, const char* key) {
  std::string value = ReadTopLevel(key, 3);
  if (value.empty()) return;
  // Only the first character decides, so "10" sets the bits, and a lowercase "y" leaves the word
  // unchanged.
  if (value[0] == '1' || value[0] == 'Y') word = static_cast<uint16_t>(word | mask);
  if (value[0] == '0' || value[0] == 'N') word = static_cast<uint16_t>(word & ~mask);
}

extern "C" int Ini_GetComPort(int default_port) {
  std::string value = ReadTopLevel("ComPort", 11);
  long long port = 0;
  bool negative = !value.empty() && value[0] == '-';
  // For example, "-5" gives -5 and "7x" gives 7. "0", "" and "abc" all give 0, which falls back to
  // the default.
  for (size_t i = negative ? 1 : 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    port = port * 10 + (value[i] - '0');
    if (port > INT_MAX) port = INT_MAX;
  }
  if (negative) port = -port;
  // Only the low byte of the default is used. For example, 0x103 returns 3.
  if (port == 0) return default_port & 0xFF;
  return static_cast<int>(port);
}

extern "C" void Ini_SetComPort(int port) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", port);
  pcc_SetIniString(kPinpadIni, "ComPort", text);
}

extern "C" const char* Ini_Codepage() {
  // The buffer holds up to 11 characters.
  static char codepage[12];
  CopyOut(codepage, sizeof codepage, PinpadText(PinpadKey::kCodePage).c_str());
  return codepage;
}

extern "C" int Ini_IsUsbEnabled() { return PinpadFlag(PinpadKey::kEnableUSB); }

extern "C" int Ini_IsPinpadLog() {
  int value = PinpadFlag(PinpadKey::kPinpadLog);
  if (value <= 0) return 0;
  // The last digit picks the mode. For example, 2, 12 and 22 give 2, while 1, 5 and 11 give 1.
  return value % 10 == 2 ? 2 : 1;
}

extern "C" int Ini_IsPinpadLogStatistic() {
  int value = PinpadFlag(PinpadKey::kPinpadLog);
  // Values 10 to 19 turn on the statistics, alongside the log mode.
  return value >= 10 && value <= 19 ? 1 : 0;
}

// The key is inverted: NoKernelLog 0 means the kernel log is on.
extern "C" int Ini_IsKernelLog() { return PinpadFlag(PinpadKey::kNoKernelLog) == 0 ? 1 : 0; }
extern "C" int Ini_IsShowScreens() { return PinpadFlag(PinpadKey::kShowScreens); }
extern "C" int Ini_IsLogConsoleScreenText() { return PinpadFlag(PinpadKey::kLogMsg); }

uint16_t& pcc_GetUImode() { return g_ui_mode; }
