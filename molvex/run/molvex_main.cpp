#include "molvex/run/molvex_main.h"

#include <cstdio>
#include <string>

#include "molvex/run/command_string.h"
#include "molvex/run/lock_file.h"
#include "molvex/model/command_line.h"
#include "common/result_codes.h"
#include "molvex/run/operation_run.h"
#include "molvex/run/report_result.h"
#include "molvex/run/layer_wiring.h"
#include "molvex/run/platform_start.h"
#include "molvex/params/params.h"
#include "molvex/platform/idle.h"
#include "molvex/protocol/session_file.h"
#include "pc/child_process.h"
#include "pc/paths.h"
#include "pc/program_profile.h"
#include "pc/report.h"
#include "pc/schedule.h"
#include "pc/unique_lock.h"

namespace {

// A configured schedule means the scheduler must be running after every run.
void StartSchedulerWhenConfigured() {
  char command[256];
  int32_t delay = 0;
  if (pcc_ReadIniScheduledCommand(command, sizeof command, &delay) == 0) {
    pcc_CallHiddenProcess("./zordel", nullptr, nullptr);
  }
}

}  // namespace

int MolvexMain(int argc, const char* const argv[]) {
  pcc_SetProgramProfile(kMolvexProfile);
  DavizParams params;
  DavizResult result;

  char program_folder[kPccMaxPath + 1];
  pcc_FillCurrentPath(program_folder);
  pcc_InitDirs(program_folder, PathToProgram);
  InstallMolvexLayers();
  InstallStartupFileSystem();
  drvCatchTerminationSignals();

  CommandString command = BuildCommandString(argc, argv);
  // Parsed even when too long: the parse also sets up the run's folders.
  uint16_t code = TranslateCmdLine(params, command.text.c_str());
  if (!command.complete) {
    ReportString("command line longer than %u characters is refused", static_cast<unsigned>(kMaxCommandString));
    code = kCmdNoOperation;
  }

  std::string lock_file;
  if (!MolvexLockFileName(lock_file)) return -1;
  int lock = pcc_isUniqueApplication(lock_file.c_str(), 0);
  if (lock == 0) return -1;

  StartPlatform();
  tspStartupParams();
  // The indexed screens are the sign of a complete load; without them the
  // optional parameter files are loaded (again).
  if (tspHasNoIndexedOptionalParams()) tspLoadOptionalParams();
  ReportString("start with arguments '%s'", command.text.c_str());
  // A signal before the operation starts ends the run before anything is sent.
  drvEndOnTerminationSignal();
  if (code == 0) code = DoRunStub(params, result);
  bool delivered = false;
  int exit_code = DoReturnDavizCode(code, result, "e", params, &delivered);
  if (delivered) {
    tspCommitSessionStatus();
  } else if (tspSessionStatusPending()) {
    // The PIN pad holds the result; the next run of this operation fetches it.
    tspDropSessionStatus();
    ReportString("Session left unfinished: the response file was not written");
  }
  ShutdownPlatform();
  ReportString("finished with result %d, GUID=%08X", result.GetResultCode(), result.GetRequestID());
  pcc_CloseUniqueControlFile(lock);

  if (drvTerminationSignal() != 0) {
    ReportString("Signal %d came while the result was being delivered", drvTerminationSignal());
  }
  StartSchedulerWhenConfigured();
  std::printf("return:%d\n", exit_code);
  std::fflush(stdout);
  return exit_code;
}
