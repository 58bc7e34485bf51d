/*
 * Turns a finished operation's result into the response file the POS reads. returnErrCode deletes
 * any old file, takes the host message, lets the result prepare itself for the UI mode, builds the
 * text with BuildResponseText and writes it in one durable replace. After a successful write, the
 * VAS tag, when present, goes to vas.xml. The installed clean-up hooks then run in their fixed
 * order, and the VAS data is dropped last.
 */
#include "molvex/model/response_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/codepage.h"
#include "common/raw_file.h"
#include "common/response_lines.h"
#include "molvex/platform/hook.h"
#include "molvex/model/operation_table.h"
#include "molvex/model/vas_xml.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"

namespace {

// The UI-mode bit that keeps texts in cp866; without it, ForPos converts them byte by byte to
// KOI8-R.
constexpr uint16_t kUiModeKeepCp866 = 0x40;

Hook<void (*)()> g_endWallpaper{"response clean-up: end wallpaper", HookNeed::kRequired};
Hook<void (*)()> g_graphicObjects{"response clean-up: graphic objects", HookNeed::kRequired};
Hook<void (*)()> g_fileService{"response clean-up: file service", HookNeed::kRequired};
// In the order they run.
Hook<void (*)()>* const g_cleanup[kCleanupSteps] = {&g_endWallpaper, &g_graphicObjects, &g_fileService};

// A value never spans lines: the POS counts them, so a value holding a line
// break would shift every field behind it.
std::string OneLine(std::string text) {
  // Keeps only what precedes the first CR or LF: "AB\r\nC" becomes "AB", and a text that starts
  // with a break becomes empty.
  size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// A NUL, CR or LF gives an empty line instead of a break or a NUL byte in the file.
std::string OneChar(char c) { return c == '\0' || c == '\r' || c == '\n' ? std::string() : std::string(1, c); }

std::string ForPos(const std::string& text, uint16_t uiMode) {
  if ((uiMode & kUiModeKeepCp866) != 0) return text;
  std::string out(text);
  for (char& c : out) c = static_cast<char>(common::cp866toKoi8r(static_cast<uint8_t>(c)));
  return out;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  // Output is capped at 63 characters: if vsnprintf reports 70, the first 63 are kept. A negative
  // result gives an empty string.
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1));
}

// The POS reads "e" as soon as the run ends: it must be complete or absent,
// never empty or cut, whatever happens to the process or the disk.
bool WriteWhole(const std::string& path, const std::string& text) {
  // A nonzero result is an error number, logged through strerror.
  const int error = common::auxReplaceFileDurably(path.c_str(), text.data(), static_cast<uint32_t>(text.size()), 0644);
  if (error == 0) return true;
  ReportString("Failed to write response file %s: %s", path.c_str(), std::strerror(error));
  return false;
}

}  // namespace

uint8_t GetDavizCardTypeById(uint8_t id) {
  static constexpr uint8_t kPosTypes[23] = {0, 2, 3, 1, 6, 4, 5, 7, 8, 0, 0, 0, 0, 0, 12, 13, 0, 10, 11, 10, 0, 14, 0};
  // Ids of 23 and above give 0, the same value as the zero entries of the table.
  return id < sizeof kPosTypes ? kPosTypes[id] : 0;
}

char GetCustomerEntryChar(uint32_t operationFlags, uint32_t entryMode, uint8_t answerOperation) {
  // The checks run in order and the first match wins. Entry modes of 13 and above skip the symbol
  // lookup and give 'L' for answer 63, else a space. 'Q' is tested before 'P', so symbol 'M' with
  // answer 91 and flag bit 0x8000 gives 'Q'. Otherwise answer 63 gives 'L'.
  if (entryMode >= 13) return answerOperation == 63 ? 'L' : ' ';
  const char symbol = DavizEntryModeSymbol(entryMode);
  if ((symbol == 'I' || symbol == 'M') && answerOperation >= 90 && answerOperation <= 92) return 'Q';
  if ((symbol == 'P' || symbol == 'M') && (operationFlags & 0x8000) != 0) return 'P';
  if (answerOperation == 63) return 'L';
  return symbol;
}

std::string BuildResponseText(const DavizResult& r, const HostMessage& host, uint16_t uiMode) {
  std::string lines[kResponseLines];
  // The result code and its message share one line: code 5 with message "X" gives "5,X".
  lines[kRespResult] = Format("%hu,", r.resultCode) + ForPos(OneLine(r.GetTagText(kResTagMessage, 31)), uiMode);
  lines[kRespCardNumber] = OneLine(r.GetTagText(kResTagCardNumber, 64));
  lines[kRespSixCharText] = OneLine(DavizResultBase::Text(r.text6));
  lines[kRespAuthCode] = OneLine(DavizResultBase::Text(r.authCode));
  // %4s pads on the left to width 4: "12" becomes "  12", and longer numbers stay whole.
  lines[kRespSlipNumber] = Format("%4s", OneLine(DavizResultBase::Text(r.slipNumber)).c_str());
  lines[kRespCardName] = ForPos(OneLine(r.GetTagText(kResTagCardName, 27)), uiMode);
  lines[kRespFlagByte] = Format("%d", r.flagByte);
  lines[kRespTerminalId] = OneLine(DavizResultBase::Text(r.terminalId));
  lines[kRespDateTime] = Format("%08" PRIu32 "%06" PRIu32, r.date, r.time);
  lines[kRespRrn] = OneLine(DavizResultBase::Text(r.rrn));
  lines[kRespCardHash] = OneLine(r.GetHashAsString());
  lines[kRespTag5F32] = OneLine(r.GetTagText(kResTag5F32, 106));
  lines[kRespNumberA] = Format("%" PRIu32, r.numberA);
  lines[kRespTextB] = OneLine(DavizResultBase::Text(r.textB));
  lines[kRespHostNumber1] = Format("%02d", static_cast<int>(host.number1));
  lines[kRespHostNumber2] = Format("%02d", static_cast<int>(host.number2));
  lines[kRespHostText] = ForPos(OneLine(host.text), uiMode);
  // Only the second-lowest byte of numberE is written: 0x1234 gives 18.
  lines[kRespNumberE] = Format("%d", static_cast<int>((r.numberE >> 8) & 0xFF));
  lines[kRespTag5F09] = OneLine(r.GetTagText(kResTag5F09, 255));
  lines[kRespRequestId] = Format("%08" PRIX32, r.requestId);
  lines[kRespOperationFlags] = Format("%08" PRIX32, r.operationFlags);
  char uid[41];
  r.GetCardUid(uid, sizeof uid);
  lines[kRespCardUid] = uid;
  uint16_t vas_len = 0;
  const bool has_vas = r.GetTag(kResTagVas, vas_len) != nullptr && vas_len != 0;
  lines[kRespHasVas] = has_vas ? "1" : "0";
  std::string extra_hash;
  // The returned character is the hash type; the hash text comes back through extra_hash.
  lines[kRespSecondHashType] = std::string(1, r.GetExtraHashAsString(extra_hash));
  lines[kRespSecondHash] = extra_hash;
  lines[kRespPar] = OneLine(r.GetTagText(kResTagPar, 29));
  lines[kRespPosCardType] = Format("%d", GetDavizCardTypeById(r.cardTypeId));
  lines[kRespEntryMode] = OneChar(GetCustomerEntryChar(r.operationFlags, r.GetEntryMode(), r.answerOperation));
  std::string url = r.GetTagText(kResTagUrl, 2047);
  lines[kRespUrl] = OneLine(url.empty() ? r.GetTagText(kResTag5F61, 36) : url);
  uint16_t type_len = 0;
  const uint8_t* type = r.GetTag(kResTagHashType, type_len);
  lines[kRespHashType] = type != nullptr && type_len != 0 ? OneChar(static_cast<char>(type[0])) : std::string();
  lines[kRespTypedHash] = r.GetTypedHashAsString();
  lines[kRespExtLoyalty] = OneLine(r.GetTagText(kResTagExtLoyalty, 39));
  uint16_t char_len = 0;
  const uint8_t* one = r.GetTag(kResTag5F74, char_len);
  lines[kRespTag5F74] = one != nullptr && char_len != 0 ? OneChar(static_cast<char>(one[0])) : std::string();

  // CR LF goes between lines but not after the last, so empty lines still keep their place.
  std::string text;
  for (size_t i = 0; i < kResponseLines; ++i) {
    if (i != 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

void SetResponseCleanup(ResponseCleanupStep step, void (*action)()) {
  if (step >= 0 && step < kCleanupSteps) g_cleanup[step]->Set(action);
}

int returnErrCode(DavizResult& result, const char* name, uint8_t operation, uint32_t requestId, bool* written) {
  // Only the result code decides the exit code; a failed write shows up in written alone.
  const int exit_code = result.resultCode == 0 ? 0 : 99;
  // Set before the early return, so a skipped answer reports true.
  if (written != nullptr) *written = true;
  // These polling requests leave the answer to the next run.
  if (davizOperationDoes(operation, kOperAnswersLater) && (requestId == 3 || requestId == 4)) return exit_code;

  const std::string path = pcc_MakeFullPath(name != nullptr ? name : "e", PathToResult);
  // Removed first, so a failed write cannot leave behind the file of an earlier run.
  unlink(path.c_str());
  ClearVasXmlFile();
  // This call also deletes hmsg.d, so each host message is used once.
  const HostMessage host = TakeHostMessage();
  const uint16_t ui_mode = pcc_GetUImode();
  result.PrepareToResponse(ui_mode);

  const bool done = WriteWhole(path, BuildResponseText(result, host, ui_mode));
  if (written != nullptr) *written = done;
  // vas.xml is written only together with a complete response file; otherwise it stays cleared by
  // the earlier call.
  if (done) {
    uint16_t vas_len = 0;
    const uint8_t* vas = result.GetTag(kResTagVas, vas_len);
    if (vas != nullptr) {
      WriteVasXmlFile(vas, vas_len);
    } else {
      ClearVasXmlFile();
    }
  }

  // Runs whether or not the write succeeded, and hooks left unset are skipped.
  for (const auto* action : g_cleanup) {
    if (*action) (*action)();
  }
  ClearVasData();
  return exit_code;
}

