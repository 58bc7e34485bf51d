#include "molvex/run/layer_wiring.h"

#include "molvex/model/response_file.h"
#include "molvex/run/operation_run.h"
#include "molvex/link/device_access.h"
#include "molvex/params/params.h"
#include "molvex/platform/run_state.h"
#include "molvex/platform/system.h"
#include "molvex/protocol/client_factory.h"
#include "molvex/protocol/idle_processing.h"
#include "molvex/protocol/operation_layers.h"
#include "molvex/protocol/terminating.h"
#include "molvex/services/file_service.h"
#include "molvex/services/registration.h"
#include "molvex/services/slave_hooks.h"
#include "molvex/ui/cheque_spool.h"
#include "molvex/ui/graphics.h"
#include "molvex/ui/messages.h"
#include "molvex/ui/printer_driver.h"
#include "molvex/ui/screens.h"
#include "molvex/ui/signature_image.h"
#include "molvex/ui/ui_interfaces.h"
#include "molvex/ui/ui_registration.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"

namespace {

void OpenPrinter(int canvas) { drvOpenPrinter(canvas); }

void OpenConsoleDisplay() {
  // Without a terminal the display does not open; the operation goes on without screens.
  if (auto* display = dynamic_cast<IGraphicDisplay*>(ISystem::Instance()->GetDevice(DEVICE_DISPLAY))) {
    // The wallpaper up before the console opened (the parameter load's) now shows.
    if (display->Open() == 0) termRedrawWallpaper();
  }
}

// The waits for a TCP connection end on Esc typed at the console.
int ReadConsoleKey() {
  auto* keyboard = dynamic_cast<IKeyboard*>(ISystem::Instance()->GetDevice(DEVICE_KEYBOARD));
  return keyboard != nullptr ? keyboard->GetKey() : 0;
}

std::unique_ptr<IOperationClient> CreateClient(DavizParams& params, uint16_t& code) {
  return CreatePciDssClient(params, code);
}

// The POS's abort request, read as the session reads it; the session takes
// it up (and renames the file) once the screen has ended.
bool PosAsksToEnd() {
  const uint8_t flag = GetTerminatingFlag(pcc_MakeFullPath(kPollingOffFile, PathToCurrent).c_str());
  return flag == kTerminateAbort || flag == kTerminateCancel;
}

// The wallpaper moves on in the idle work only while the cashier sees screens.
bool HasWallpaperWork() { return Ini_IsShowScreens() != 0 && (termGetWallpaperScreenID() != 0 || termWallpaperQueueLength() > 0); }
bool WallpaperShown() { return termGetWallpaperScreenID() != 0; }
// The parameter load shows the loading screen, then "please wait"; the stages
// of a load that found files also go to the log, where a slow or failing start
// can be followed.
struct LoadStages {
  static constexpr RunPart kSlot = RunPart::kLoadStages;
  uint32_t count = 0;
};
const ParamLoadScreens kParamLoadScreens{
    [](uint32_t stages) {
      RunPartOf<LoadStages>().count = stages;
      if (stages != 0) ReportString("Loading %u parameter files", static_cast<unsigned>(stages));
      DisplayInitialLoadingScreen();
    },
    [](uint32_t stage, uint32_t stages, uint32_t percent) {
      if (percent == 100) ReportString("Parameter file %u of %u loaded", static_cast<unsigned>(stage), static_cast<unsigned>(stages));
    },
    [] {
      if (RunPartOf<LoadStages>().count != 0) ReportString("Parameter files loaded");
      DisplayPleaseWaitScreen();
    },
};

const OperationRunSteps kRunSteps{
    OpenPrinter, termDoneNewCheck, OpenConsoleDisplay, tspHasNoIndexedOptionalParams, tspLoadOptionalParams, CreateClient,
};

}  // namespace

void InstallMolvexLayers() {
  tspSetLoadScreens(&kParamLoadScreens);
  RegisterUiDevices();
  RegisterSlaveServices();
  InstallOperationLayers();
  SetLinkKeyReader(ReadConsoleKey);
  slvSetSignatureSink(SignatureToFile);
  InstallMessageLookup();
  SetResponseCleanup(kCleanupGraphicObjects, grhDeleteAllObjects);
  SetResponseCleanup(kCleanupEndWallpaper, termDoneWallpaper);
  static const WallpaperHooks wallpaper{HasWallpaperWork, termUpdateWallpaper, WallpaperShown, termGetWallpaperAction,
                                        termReinitWallpaperActionSwitch};
  SetWallpaperHooks(&wallpaper);
  termSetScreenStopCheck(PosAsksToEnd);
  SetResponseCleanup(kCleanupFileService, slvCloseFileService);
  SetRunSteps(&kRunSteps);
}
