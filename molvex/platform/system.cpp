/*
 * Supplies the Linux system object of a run and the drv entry points that forward to it.
 * ISystem::Instance makes the object on first use in the current run's SystemPart, and at that
 * moment it installs the shared layer's folder hooks and registers the platform device factories.
 * The object owns the default file system, the device layer, the backlight idle timer, and the
 * model name and serial text, which it reads once. Date, time and zone changes run as shell
 * commands, and tests can replace the shell through an optional hook.
 */
#include "molvex/platform/system.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "molvex/platform/file_handles.h"
#include "molvex/platform/info_devices.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/platform/run_state.h"
#include "molvex/platform/serial_number.h"
#include "pc/comm_log.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "pc/pinpad_keys.h"
#include "common/result_codes.h"

namespace {

// Once this long has passed since the idle timer was made or last restarted by SetBacklight, Idle
// switches the backlight off.
constexpr uint32_t kIdleTimeoutMs = 123000;

// The system object of a run. The folder hooks it installs in the shared
// layer stay: they ask the current run's system object.
struct SystemPart {
  static constexpr RunPart kSlot = RunPart::kSystem;
  std::unique_ptr<TLinStubExeSystem> system;
  // Room for the text drvGetModelName returns: 24 characters and the terminator. It is kept in the
  // run, so the pointer lives as long as the run.
  char modelName[25] = {};
};

std::unique_ptr<TLinStubExeSystem>& SystemSlot() { return RunPartOf<SystemPart>().system; }

// Optional: without it, the commands go to std::system.
Hook<ShellRunner> g_shellRunner{"platform: shell for date and time changes", HookNeed::kOptional};

int RunShell(const char* command) {
  if (g_shellRunner) return g_shellRunner(command);
  return std::system(command);
}

// Whole hours 2 to 12 east of UTC and the zones that carry them.
const char* const kZones[] = {"Europe/Kaliningrad", "Europe/Moscow",    "Europe/Samara",    "Asia/Yekaterinburg",
                              "Asia/Omsk",          "Asia/Novosibirsk", "Asia/Irkutsk",     "Asia/Chita",
                              "Asia/Vladivostok",   "Asia/Magadan",     "Asia/Kamchatka"};

// Unset folders of the registry follow the default file system, and the
// temporary folder of a CurrentFolderKeeper becomes the default for a while.
struct SavedFolder {
  static constexpr RunPart kSlot = RunPart::kCurrentFolder;
  std::unique_ptr<IFileSystem> fs;
};

std::unique_ptr<IFileSystem>& SavedFs() { return RunPartOf<SavedFolder>().fs; }

// Gives an empty text when the default file system is not a TLinFileSystem.
const char* DefaultRoot() {
  auto* fs = dynamic_cast<TLinFileSystem*>(ISystem::Instance()->GetDefaultFileSystem());
  return fs != nullptr ? fs->root() : "";
}

// nullptr means that no keeper is active.
const char* SavedRoot() {
  auto* fs = dynamic_cast<TLinFileSystem*>(SavedFs().get());
  return fs != nullptr ? fs->root() : nullptr;
}

// Mounts folder as the new default and keeps the old one aside.
bool PushCurrentFolder(const char* folder) {
  if (SavedFs()) return false;  // keepers do not nest
  auto mounted = std::make_unique<TLinFileSystem>(folder);
  SavedFs().reset(ISystem::Instance()->ChangeDefaultFileSystem(mounted.release()));
  return true;
}

// Puts the kept file system back and destroys the temporary one it returns. With nothing kept,
// nullptr goes in and comes back, so nothing changes.
void PopCurrentFolder() {
  std::unique_ptr<IFileSystem> temporary(ISystem::Instance()->ChangeDefaultFileSystem(SavedFs().release()));
}

const PccFileSystemHooks kFolderHooks{DefaultRoot, SavedRoot, PushCurrentFolder, PopCurrentFolder};

// HHMMSS as a number; for example, 14:05:09 gives 140509. The constructor seeds rand with it.
int32_t TimeOfDayNumber() {
  time_t now = time(nullptr);
  tm parts {};
  localtime_r(&now, &parts);
  return parts.tm_hour * 10000 + parts.tm_min * 100 + parts.tm_sec;
}

}  // namespace

// Each RunState gets its own object, and the hooks and factories are installed again when that
// object is made.
ISystem* ISystem::Instance() {
  auto& slot = SystemSlot();
  if (!slot) {
    slot = std::make_unique<TLinStubExeSystem>();
    pcc_InstallFileSystemHooks(&kFolderHooks);
    RegisterPlatformDevices();
  }
  return slot.get();
}

// These are required, yet each caller below still checks them and skips the step while they are
// empty.
Hook<void (*)()> drvDisplayInitHook{"platform: console display set-up", HookNeed::kRequired};
Hook<void (*)()> drvSlaveInitHook{"platform: slave services start", HookNeed::kRequired};
Hook<void (*)()> drvCloseAllPortsHook{"platform: close every port", HookNeed::kRequired};

void drvSetShellRunnerForTests(ShellRunner runner) { g_shellRunner.Set(runner); }

// The default file system starts with an empty root.
TLinSystem::TLinSystem() : default_fs_(std::make_unique<TLinFileSystem>("")) {
  std::srand(static_cast<unsigned>(TimeOfDayNumber()));
}

TLinSystem::~TLinSystem() = default;

uint16_t TLinSystem::Init() {
  pplogToggleLogMode(Ini_IsPinpadLog());
  pplogToggleStatisticMode(Ini_IsPinpadLogStatistic());
  Ini_SwitchBit(pcc_GetUImode(), 0x0004, "LeftTopCorner");
  EnableReportString(Ini_IsKernelLog());
  return 0;
}

// Both are made again on later use: the device layer by GetDeviceLayer, the timer by Idle or
// SetBacklight.
uint16_t TLinSystem::Shutdown() {
  device_layer_.reset();
  idle_timer_.reset();
  return 0;
}

IDeviceLayer* TLinSystem::GetDeviceLayer() {
  if (!device_layer_) CreateDeviceLayer();
  return device_layer_.get();
}

IDeviceLayer* TLinSystem::CreateDeviceLayer() {
  device_layer_ = std::make_unique<TLinStubExeDeviceLayer>();
  return device_layer_.get();
}

// date is YYYYMMDD and time_of_day is HHMMSS, printed without leading zeros: 93007 becomes "time
// 9:30:7". The shell results are ignored, and 0 is always returned.
uint16_t TLinSystem::SetDateTime(uint32_t date, uint32_t time_of_day) {
  char command[64];
  std::snprintf(command, sizeof command, "date %d-%d-%d", static_cast<int>(date % 100),
                static_cast<int>(date / 100 % 100), static_cast<int>(date / 10000));
  RunShell(command);
  std::snprintf(command, sizeof command, "time %d:%d:%d", static_cast<int>(time_of_day / 10000),
                static_cast<int>(time_of_day / 100 % 100), static_cast<int>(time_of_day % 100));
  RunShell(command);
  return 0;
}

// Only whole-hour offsets of 2 to 12 hours pick a zone, kZones[hours - 2]; for example, 10800 s
// gives 3 hours and kZones[1]. Any other offset is only logged. The date and time are set in both
// cases.
uint16_t TLinSystem::SetDateTimeZ(uint32_t date, uint32_t time_of_day, int32_t gmt_offset) {
  int32_t hours = gmt_offset / 3600;
  if (gmt_offset % 3600 == 0 && hours >= 2 && hours <= 12) {
    char command[96];
    std::snprintf(command, sizeof command, "timedatectl set-timezone %s", kZones[hours - 2]);
    int result = RunShell(command);
    if (result != 0) ReportString("TZ set result %d, errno %d", result, errno);
  } else {
    ReportString("Invalid GMT offset %d", gmt_offset);
  }
  return SetDateTime(date, time_of_day);
}

// tm_gmtoff gives seconds east of UTC.
int32_t TLinSystem::GetGmtOffset() {
  time_t now = time(nullptr);
  tm parts {};
  localtime_r(&now, &parts);
  return static_cast<int32_t>(parts.tm_gmtoff);
}

// All three values come from one realtime reading, and each is written only where a pointer is
// given.
uint16_t TLinSystem::GetDateTimeExtended(uint32_t* date, uint32_t* time_of_day, uint16_t* msec) {
  timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts {};
  localtime_r(&ts.tv_sec, &parts);
  if (date != nullptr) *date = static_cast<uint32_t>((parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday);
  if (time_of_day != nullptr) *time_of_day = static_cast<uint32_t>(parts.tm_hour * 10000 + parts.tm_min * 100 + parts.tm_sec);
  if (msec != nullptr) *msec = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  return 0;
}

std::unique_ptr<ITimer> TLinSystem::CreateTimer(uint32_t ms) { return std::make_unique<TLinTimer>(ms); }

// A signal does not cut the sleep short: it resumes with the time that was left.
void TLinSystem::Wait(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Fills exactly 8 bytes with the low byte of rand, so the caller's buffer must hold 8.
uint16_t TLinSystem::GenerateRandom(uint8_t* bytes) {
  if (bytes == nullptr) return kResultBadData;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(std::rand());
  return 0;
}

void TLinSystem::Idle() {
  sched_yield();
  if (!idle_timer_) idle_timer_ = CreateTimer(kIdleTimeoutMs);
  // The backlight is switched off only when it was on, so an expired timer does not repeat the
  // call.
  if (idle_timer_->IsExpired() && backlight_ != 0) {
    backlight_ = 0;
    Backlight(false);
  }
}

// The caller owns the new file system and hands it back to UnmountFileSystem, which deletes it.
uint16_t TLinSystem::MountFileSystem(const char* folder, IFileSystem** out) {
  if (out != nullptr) *out = new TLinFileSystem(folder);  // the caller unmounts it
  return 0;
}

uint16_t TLinSystem::UnmountFileSystem(IFileSystem* fs) {
  std::unique_ptr<IFileSystem> owned(fs);
  return 0;
}

void TLinSystem::FillModelName(char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  // Read once per system object and then kept.
  if (!model_read_) {
    model_ = PinpadText(PinpadKey::kFakeModel);
    model_read_ = true;
  }
  std::snprintf(text, size, "%s", model_.c_str());
}

void TLinSystem::GetScreenSize(uint16_t* width, uint16_t* height, bool* colour) {
  if (width != nullptr) *width = 174;
  if (height != nullptr) *height = 88;
  if (colour != nullptr) *colour = true;
}

// Read from the disk once per system object, so a marker text such as "no device" is kept for the
// run as well.
uint16_t TLinSystem::GetSerialNumber(char* text, size_t size) {
  if (!serial_read_) {
    serial_ = ReadSerialText("/proc/self/mountinfo");
    serial_read_ = true;
  }
  if (text != nullptr && size > 0) std::snprintf(text, size, "%s", serial_.c_str());
  return 0;
}

// Backlight is called only on a change of state, but the idle timer restarts on every call.
void TLinSystem::SetBacklight(bool on) {
  uint8_t state = on ? 1 : 0;
  if (state != backlight_) {
    backlight_ = state;
    Backlight(on);
  }
  if (!idle_timer_) idle_timer_ = CreateTimer(kIdleTimeoutMs);
  idle_timer_->Restart(kIdleTimeoutMs);
}

uint32_t TLinSystem::GetMsecCounter() { return drvGetTimeMSec(); }

// Takes ownership only of a TLinFileSystem and returns the previous default for the caller to own.
// Any other file system is handed straight back, and nullptr returns nullptr; in both cases the
// default stays as it was.
IFileSystem* TLinSystem::ChangeDefaultFileSystem(IFileSystem* fs) {
  if (fs == nullptr) return nullptr;
  if (dynamic_cast<TLinFileSystem*>(fs) == nullptr) return fs;
  IFileSystem* previous = default_fs_.release();
  default_fs_.reset(fs);
  return previous;
}

// Makes the current folder the default file system and destroys the previous one, then initialises
// the drivers and starts the slave services.
void TLinStubExeSystem::StartSystem() {
  ISystem* system = Instance();
  std::unique_ptr<IFileSystem> previous(system->ChangeDefaultFileSystem(new TLinFileSystem(pcc_GetPath(PathToCurrent))));
  drvInit();
  if (drvSlaveInitHook) drvSlaveInitHook();
}

extern "C" void drvInit() {
  ISystem* system = ISystem::Instance();
  system->Init();
  if (drvDisplayInitHook) drvDisplayInitHook();
  system->GetDevice(DEVICE_KEYBOARD);
  system->GetDevice(DEVICE_CONTACTLESS);  // no contactless reader on a PC
}

// Ports are closed before the system object drops its devices.
extern "C" void drvShutdown() {
  if (drvCloseAllPortsHook) drvCloseAllPortsHook();
  ISystem::Instance()->Shutdown();
}

extern "C" void drvReboot() {
  if (drvCloseAllPortsHook) drvCloseAllPortsHook();
  ISystem::Instance()->Restart();
}

extern "C" void drvWait(uint32_t ms) { ISystem::Instance()->Wait(ms); }

extern "C" void drvGetDateAndTime(uint32_t* date, uint32_t* time_of_day) {
  ISystem::Instance()->GetDateTimeExtended(date, time_of_day, nullptr);
}

extern "C" void drvGetDateAndTimeWithMsec(uint32_t* date, uint32_t* time_of_day, uint16_t* msec) {
  ISystem::Instance()->GetDateTimeExtended(date, time_of_day, msec);
}

extern "C" uint16_t drvSetDateAndTime(uint32_t date, uint32_t time_of_day) {
  return ISystem::Instance()->SetDateTime(date, time_of_day);
}

extern "C" void drvBacklite(int on) { ISystem::Instance()->SetBacklight(on != 0); }

extern "C" uint16_t drvRandom(uint8_t* bytes) { return ISystem::Instance()->GenerateRandom(bytes); }

// Each call rewrites the run's buffer, and the pointer stays valid until the run ends.
extern "C" const char* drvGetModelName() {
  char (&model)[sizeof SystemPart::modelName] = RunPartOf<SystemPart>().modelName;
  ISystem::Instance()->FillModelName(model, sizeof model);  // read once by the system, then kept
  return model;
}

// Two tags are checked against the system object; any other tag and value is accepted.
extern "C" bool drvIsTagValueSupported(uint32_t tag, uint32_t value) {
  if (tag == 0xDF805C) return ISystem::Instance()->IsControllerInterface(value);
  if (tag == 0xDF807F) return ISystem::Instance()->IsHostInterface(value);
  return true;
}
