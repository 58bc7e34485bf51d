// What one run of molvex keeps between calls, in one object.
//
// molvex runs one operation per start. Everything its layers remember while
// it runs (the link's ports and message identifier, the session, the
// heartbeat, the terminating controller, big data and slave state, the
// screens, the caches) is a part of the RunState that main owns. Each part
// belongs to one source file, which alone knows its type; the list below
// names every part, so that this list is the whole state of a run. A part is
// made on first use and goes with its run, the newest first.
//
// Tests and fuzz harnesses make a fresh RunState per case: while it lives it
// is the current run, and the run it replaced comes back when it goes.
// Code that runs when no RunState was made (a test of one function) uses a
// run made on first use that lasts as long as the process.
//
// Process-wide on purpose, and so not parts of a run:
//   - the termination signal flag (platform/idle.cpp): a signal handler may
//     only write a volatile sig_atomic_t;
//   - the logs (pc/report.cpp, pc/comm_log.cpp) and the folder registry
//     (pc/paths.cpp), shared with the launcher and the scheduler;
//   - the program's wiring, written once at start: the hooks and their
//     table (platform/hook.h) and the device factories (device_layer.h);
//   - the current run itself (run_state.cpp).
// Constant tables (operation table, key tables, texts, the loading screen
// compiled in) are never written after they are built.
#pragma once

#include <cstddef>
#include <cstdint>

enum class RunPart : uint8_t {
  // platform
  kSystem,           // the system object with its device layer (ISystem::Instance)
  kFileHandles,      // the open files of the file-handle calls
  kPlatformClock,    // test settings of the clock, the waits and the shell
  kCurrentFolder,    // the default file system a CurrentFolderKeeper put aside
  // params
  kMainBag,          // the main parameter bag (MainBag::Instance)
  kParamStore,       // the record store's load session (files held while a load runs)
  kParamLoading,     // the depth of optional-file loads under way
  // link
  kLinkPorts,        // the port slots (IPortMapper::Instance) and the pause after an error
  kLinkMessages,     // PINPAD_PORT and the next message identifier (NextMessageId)
  kLinkConnections,  // the numbered TCP connections of the relay
  kPortDiscovery,    // PORT_SPEED, the speed found best, the USB devices seen
  kSerialSettings,   // the serial read time-out read from the configuration
  kLinkTimings,      // the waits of the readiness test and speed changes
  // model
  kLastError,        // the last error code (LastError)
  kVasText,          // the value-added-services XML text of the answer
  // ui
  kCheque,           // the cheque spool and print counter
  kDisplay,          // the console canvas, nDisplayWidth, nDisplayHeight, bColorDisplay
  kGraphics,         // the graphic objects loaded for the screens
  kWallpaper,        // the wallpaper screen, its queue and the modal screen under way
  kScreenLayout,     // the sub-screens being asked and the minimum button size
  kParamRecords,     // the records screens and messages read (a test's in place of the store)
  kMessageText,      // the text termGetErrorMsgWithLang last handed out
  kCardState,        // the card bits of the last card check, the status source of tests
  // services
  kSlaveState,       // the slave services' open file, merchant cheque, signature
  kBigData,          // the big-data entries kept for the PIN pad
  kUiCalls,          // the table of UI calls the services make (tests replace entries)
  // protocol
  kHeartBeat,        // the session's heartbeat (HeartBeatObject::Instance)
  kTerminating,      // the POS's stop requests (TerminatingController::instance)
  kSessionMark,      // the session file's finished mark waiting for "e"
  kProtocolTimings,  // the protocol's waits (shortened only by the test build)
  kIdleCalls,        // the idle processing's call count
  kLoanResponse,     // the loan client's answer being gathered
  kTtkParams,        // the TTK client's parameter record, read once per run
  kTtkRandom,        // the random source of the TTK messages
  // run
  kLoadStages,       // the parameter load's stage count, for its log lines
  kCount
};

class RunState {
 public:
  RunState();
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // The part of type Part (its kSlot names it), made on first use.
  template <class Part>
  Part& Get() {
    Slot& slot = slots_[static_cast<size_t>(Part::kSlot)];
    if (slot.part == nullptr) Adopt(slot, new Part(), [](void* p) { delete static_cast<Part*>(p); });
    return *static_cast<Part*>(slot.part);
  }

 private:
  struct Slot {
    void* part = nullptr;
    void (*destroy)(void*) = nullptr;
  };
  void Adopt(Slot& slot, void* part, void (*destroy)(void*));

  Slot slots_[static_cast<size_t>(RunPart::kCount)];
  // Slot numbers in the order their parts were made, for going newest first.
  uint8_t made_[static_cast<size_t>(RunPart::kCount)] = {};
  size_t madeCount_ = 0;
  RunState* previous_;
};

// The run in progress.
RunState& CurrentRun();

// The current run's part of type Part.
template <class Part>
Part& RunPartOf() {
  return CurrentRun().Get<Part>();
}
