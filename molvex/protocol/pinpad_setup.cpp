#include "molvex/protocol/pinpad_setup.h"

#include <string>

#include "molvex/platform/device_layer.h"
#include "molvex/platform/system.h"
#include "molvex/protocol/daviz_command.h"
#include "molvex/protocol/msb_env.h"
#include "molvex/ui/text_printer.h"
#include "pc/ini_access.h"
#include "pc/report.h"
#include "common/result_codes.h"
#include "pc/pinpad_keys.h"

uint16_t GetPinpadDetailInfo(const char* nameFormat, char modelLetter, uint8_t capabilities) {
  DavizParams params;
  params.SetOperType(kOpDetailInfo);
  DavizResult result;
  MsbDavizEnv env(modelLetter, capabilities);
  uint16_t code = env.Run(params, result);
  if (code != kResultOk) return code;

  ISystem* system = ISystem::Instance();
  auto* printer = system != nullptr ? dynamic_cast<TTextPrinter*>(system->GetDevice(DEVICE_PRINTER)) : nullptr;
  if (printer == nullptr) return kResultNoClient;
  // The format is the cash desk's own setting; it gets the terminal identifier as its only value.
  std::string terminal = DavizResultBase::Text(result.terminalId);
  // Only its first "%s" is filled: the text is never handed to printf as a format.
  const std::string format(nameFormat != nullptr ? nameFormat : "");
  const size_t at = format.find("%s");
  const std::string target = at == std::string::npos ? format : format.substr(0, at) + terminal + format.substr(at + 2);
  uint16_t renamed = printer->RenameChequeFile(target.c_str());
  if (renamed != 0) ReportString("Failed to rename cheque to %s error %d", target.c_str(), renamed);
  return kResultOk;
}

uint16_t DoSpecificProcessingForTotals(char modelLetter, uint8_t capabilities) {
  std::string format = PinpadText(PinpadKey::kDailyReport);
  if (format.empty()) return kResultOk;
  return GetPinpadDetailInfo(format.c_str(), modelLetter, capabilities);
}

