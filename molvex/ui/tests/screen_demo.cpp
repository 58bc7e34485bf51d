// Runs one screen request on the console for the screen tests: the
// parameter records come from "records.tlv" (screen, details and message
// items one after another), the request from "request.bin"; the reply goes
// to "reply.hex" when the screen ends.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "molvex/platform/system.h"
#include "molvex/ui/console_display.h"
#include "molvex/ui/param_records.h"
#include "molvex/ui/screens.h"
#include "molvex/ui/ui_registration.h"
#include "pc/paths.h"
#include "test_support.h"

int main() {
  char folder[4096];
  if (getcwd(folder, sizeof folder - 1) == nullptr) return 1;
  std::strcat(folder, "/");
  for (int slot : {PathToCurrent, PathToProgram, PathToIni, PathToLog, PathToResult}) pcc_SetPath(slot, folder);
  RegisterUiDevices();
  TLinStubExeSystem::StartSystem();
  auto* display = dynamic_cast<TLinConsoleDisplay*>(ISystem::Instance()->GetDevice(DEVICE_DISPLAY));
  if (display == nullptr || display->Open() != 0) return 2;

  TMemoryParamRecords records;
  const std::string bytes = testsupport::ReadFile(std::string(folder) + "records.tlv");
  for (auto& [tag, value] : tlvbytes::Items(std::vector<uint8_t>(bytes.begin(), bytes.end()))) records.Add(tag, value);
  termSetParamRecords(&records);

  const std::string request = testsupport::ReadFile(std::string(folder) + "request.bin");
  std::vector<uint8_t> reply;
  const uint16_t status =
      termScreenRequest(reinterpret_cast<const uint8_t*>(request.data()), request.size(), reply);
  display->Close();
  FILE* out = std::fopen("reply.hex", "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%u ", status);
  for (uint8_t b : reply) std::fprintf(out, "%02x", b);
  std::fprintf(out, "\n");
  std::fclose(out);
  drvShutdown();
  return 0;
}
