// Modal screens, wallpapers and the run-screen request.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>

#include "common/byte_order.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/platform/system.h"
#include "molvex/ui/console_display.h"
#include "molvex/ui/param_records.h"
#include "molvex/ui/screens.h"
#include "molvex/ui/watched_state.h"
#include "molvex/platform/run_state.h"

namespace {

constexpr int kModalWaitMs = 50;
constexpr size_t kWallpaperQueue = 4;
// IsScreensLoaded treats screen data as present when a screen record with this identifier exists.
constexpr uint32_t kScreensLoadedProbe = 119;

// The console is up: the cashier sees the screen and can type at it.
bool ConsoleOpen() {
  auto* display = dynamic_cast<TLinConsoleDisplay*>(ISystem::Instance()->GetDevice(DEVICE_DISPLAY));
  return display != nullptr && display->IsOpen();
}

// Waits for a key on the console for at most ms, running the idle work once.
void WaitForKey(int ms) {
  // Stdin is passed as the descriptor to watch only while the console is open; otherwise the idle
  // work just waits for ms.
  const int keyboard = STDIN_FILENO;
  if (ConsoleOpen()) {
    drvIdleWait(&keyboard, 1, ms);
  } else {
    drvIdleWait(nullptr, 0, ms);
  }
}

// termSetScreenStopCheck fills this hook; termRunScreen consults it before each step and skips it
// while it is unset.
Hook<ScreenStopCheck> g_stopCheck{"screens: end on the POS's request", HookNeed::kRequired};

// Options live on the heap because the screen is given a pointer to them at Load and at
// UpdateParams, so they must stay put while the screen lives; resetting the struct drops screen,
// status and options together.
struct Wallpaper {
  std::unique_ptr<T_Screen_Options> options;
  std::unique_ptr<UScreen> screen;
  std::unique_ptr<TStatus> status;
  uint32_t number = 0;
  bool hasDelay = false;
  drv_deadline_t delayEnd = 0;
};

struct QueuedWallpaper {
  uint32_t number;
  T_Screen_Options options;
};

struct WallpaperHandler {
  static constexpr RunPart kSlot = RunPart::kWallpaper;
  Wallpaper current;
  std::deque<QueuedWallpaper> queue;
  // The last wallpaper result that is neither a screen number nor a running, key or animation-end
  // state, kept until reset.
  uint32_t action = 0;
  // Set while a wallpaper call works, so a call re-entered from a screen step or idle work returns
  // without touching the state.
  bool locked = false;
  bool modalActive = false;  // a modal screen is running
};

WallpaperHandler& Handler() { return RunPartOf<WallpaperHandler>(); }

void CloseWallpaper() {
  Handler().current = Wallpaper{};
}

// A wallpaper holds queued ones off until its own time-out has run out.
bool DelayRunning(const Wallpaper& w) { return w.screen && w.hasDelay && !drvCheckTimer(w.delayEnd); }

bool OneTimeRunning(const Wallpaper& w) { return w.screen && w.screen->oneTimeAnimation(); }

// Creates wallpaper n now and steps it once; answers its first result.
uint16_t CreateWallpaper(uint32_t number, const T_Screen_Options& options) {
  // The old wallpaper goes first; if Load fails nothing is on display and kScrKeepRunning is
  // answered, so a failed switch just stops.
  CloseWallpaper();
  Wallpaper w;
  w.options = std::make_unique<T_Screen_Options>(options);
  w.number = number;
  w.hasDelay = ScreenHasTimeout(options.timeout);
  if (w.hasDelay) w.delayEnd = drvSetTimer(ScreenTimeoutMs(options.timeout));
  if (UScreen::Load(number, w.options.get(), w.screen) != 0) return kScrKeepRunning;
  w.status = std::make_unique<TStatus>(options.watched);
  // The status is polled before Start so that the first frame shows the watched state.
  if (w.status->Poll()) w.screen->UpdateStatus(w.status->state());
  const uint16_t started = w.screen->Start();
  Handler().current = std::move(w);
  if (started != kScrKeepRunning) return started;
  return Handler().current.screen->Step(false);
}

// Takes up a result of the wallpaper on display. A result naming a screen
// switches to it; the switch is followed here in a loop, never by recursion,
// and a screen already shown in this chain ends the chain where it stands, so
// that screens naming each other cannot switch for ever.
void HandleWallpaperResult(uint16_t result) {
  WallpaperHandler& h = Handler();
  std::vector<uint32_t> chain;
  if (h.current.screen) chain.push_back(h.current.screen->number());
  for (;;) {
    if (result == kScrKeepRunning || result == kScrKeyPressed) return;
    if (result == kScrAnimationEnded) {
      h.current.hasDelay = false;
      h.current.number = 0;
      return;
    }
    // Example: screen 10 answers 20 and screen 20 answers 10; the chain becomes 10, 20, and the
    // second 10 ends it with 20 on display.
    if (result >= 1 && result <= 999 && result != 100) {
      if (std::find(chain.begin(), chain.end(), result) != chain.end()) return;
      chain.push_back(result);
      // The options are copied first because CreateWallpaper closes the current wallpaper, which
      // frees the options a reference would point at.
      const T_Screen_Options options = h.current.options ? *h.current.options : T_Screen_Options{};
      result = CreateWallpaper(result, options);
      continue;
    }
    // Every other result is kept as the action read by termGetWallpaperAction.
    h.action = result;
    return;
  }
}

void ShowWallpaper(uint32_t number, const T_Screen_Options& options) {
  HandleWallpaperResult(CreateWallpaper(number, options));
}

// New parameters for the wallpaper on display: it goes on where it stands.
void UpdateWallpaperParams(const T_Screen_Options& options) {
  Wallpaper& w = Handler().current;
  auto kept = std::make_unique<T_Screen_Options>(options);
  // The screen gets the new options before the old ones are freed, so it never holds a pointer to
  // freed options.
  w.screen->UpdateParams(kept.get());
  w.options = std::move(kept);
}

void Enqueue(uint32_t number, const T_Screen_Options& options) {
  std::deque<QueuedWallpaper>& q = Handler().queue;
  // With four waiting, the last entry is replaced: the first three keep their places and only the
  // newest of the later requests survives.
  if (q.size() >= kWallpaperQueue) {
    q.back() = QueuedWallpaper{number, options};
  } else {
    q.push_back(QueuedWallpaper{number, options});
  }
}

void SplitOperation(const std::string& text, T_Screen_Operation& op) {
  std::vector<std::string> parts;
  size_t start = 0;
  // At most nine fields are taken; text after the ninth ';' is dropped, and missing fields stay
  // empty.
  while (parts.size() < 9) {
    const size_t end = text.find(';', start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  parts.resize(9);
  const int numbers[] = {0, 2, 3, 4, 6, 7, 8};
  // Fields 0, 2, 3, 4, 6, 7 and 8 are numbers, text that is not a number giving 0. Example:
  // "1;AB;3" gives numbers 1 and 3 followed by zeros, text1 "AB" and an empty text2.
  for (int i = 0; i < 7; ++i) op.numbers[i] = static_cast<uint32_t>(std::strtoul(parts[numbers[i]].c_str(), nullptr, 10));
  op.text1 = parts[1].substr(0, 9);
  op.text2 = parts[5].substr(0, 4);
}

}  // namespace

// options must not be null, as its timeout and watched state are read. The guard clears
// modalActive on every return, and while it is set termUpdateWallpaper shows no queued wallpaper
// under the modal screen.
uint16_t termRunScreen(uint32_t number, T_Screen_Options* options) {
  // The wallpaper goes; what the PIN pad queued is shown after the screen.
  CloseWallpaper();
  std::unique_ptr<UScreen> screen;
  struct ModalGuard {
    ModalGuard() { Handler().modalActive = true; }
    ~ModalGuard() { Handler().modalActive = false; }
  } guard;
  const uint16_t loaded = UScreen::Load(number, options, screen);
  // A load error is answered as it stands.
  if (loaded != 0) return loaded;
  const bool timed = ScreenHasTimeout(options->timeout);
  const uint32_t timeoutMs = ScreenTimeoutMs(options->timeout);
  drv_deadline_t deadline = timed ? drvSetTimer(timeoutMs) : 0;
  TStatus status(options->watched);
  if (status.Poll()) screen->UpdateStatus(status.state());
  uint16_t result = screen->Start();
  // Without a console no key can come: a screen that waits for one and has
  // no time-out would hold the operation for ever. Nobody answered it.
  if (result == kScrKeepRunning && !timed && !ConsoleOpen() && !screen->CanEndWithoutKey()) {
    return kResultCancelledAtPinpad;
  }
  while (result == kScrKeepRunning) {
    // The POS ends the operation: the screen ends with it, and the session
    // then passes the request on to the PIN pad.
    if (g_stopCheck && g_stopCheck()) return kResultInterrupted;
    // A running one-time animation holds the time-out off; it counts from
    // the moment the animation can no longer run.
    const bool animating = screen->oneTimeAnimation();
    if (timed && animating) deadline = drvSetTimer(timeoutMs);
    // A time-out of 0 seconds has run out before the first step.
    if (timed && !animating && (timeoutMs == 0 || drvCheckTimer(deadline))) return kResultCancelledAtPinpad;
    if (status.Poll()) screen->UpdateStatus(status.state());
    result = screen->Step(true);
    if (result == kScrKeyPressed) {
      // A key restarts the time-out, and the loop checks for more input at once instead of waiting
      // 50 ms.
      if (timed) deadline = drvSetTimer(timeoutMs);
      result = kScrKeepRunning;
      WaitForKey(0);
    } else if (result == kScrKeepRunning) {
      WaitForKey(kModalWaitMs);
    }
  }
  return result;
}

void termSetScreenStopCheck(ScreenStopCheck check) { g_stopCheck.Set(check); }

void termShowWallpaper(uint32_t number, const T_Screen_Options& options) {
  WallpaperHandler& h = Handler();
  if (h.locked) return;
  h.locked = true;
  const bool oneTime = OneTimeRunning(h.current);
  // The same screen outside a one-time animation takes the new parameters in place, unless others
  // are waiting, in which case it joins the queue to keep their order.
  if (h.current.screen && h.current.number == number && !oneTime) {
    if (h.queue.empty()) {
      UpdateWallpaperParams(options);
    } else {
      Enqueue(number, options);
    }
  } else if ((h.current.screen && DelayRunning(h.current)) || oneTime || !h.queue.empty()) {
    Enqueue(number, options);
  } else {
    ShowWallpaper(number, options);
  }
  h.locked = false;
}

void termSetWallpaperParams(const T_Screen_Options& options) {
  WallpaperHandler& h = Handler();
  if (h.locked || !h.current.screen) return;
  h.locked = true;
  UpdateWallpaperParams(options);
  h.locked = false;
}

void termUpdateWallpaper() {
  WallpaperHandler& h = Handler();
  if (Handler().modalActive || h.locked) return;
  h.locked = true;
  // At most one queued wallpaper is shown per call, and only once the current one has neither a
  // delay nor a one-time animation running.
  if (!h.queue.empty() && !DelayRunning(h.current) && !OneTimeRunning(h.current)) {
    QueuedWallpaper next = std::move(h.queue.front());
    h.queue.pop_front();
    ShowWallpaper(next.number, next.options);
  }
  if (h.current.screen) {
    if (h.current.status && h.current.status->Poll()) h.current.screen->UpdateStatus(h.current.status->state());
    // The wallpaper on display, new or old, is stepped once without waiting; a result naming a
    // screen switches to it here.
    HandleWallpaperResult(h.current.screen->Step(false));
  }
  h.locked = false;
}

void termDoneWallpaper() {
  CloseWallpaper();
  Handler().queue.clear();
}

void DisplayInitialLoadingScreen() {
  T_Screen_Options options;
  // Going through termShowWallpaper, the loading screen waits in the queue behind a running delay
  // or animation.
  termShowWallpaper(kLoadingScreen, options);
}

void DisplayPleaseWaitScreen() {
  WallpaperHandler& h = Handler();
  if (h.locked) return;
  // Made anew without a delay of its own: the PIN pad's first wallpaper
  // follows at once.
  h.locked = true;
  // Unlike termShowWallpaper this skips the queue and replaces whatever wallpaper is up.
  ShowWallpaper(kLoadingScreen, T_Screen_Options{});
  h.locked = false;
}

void termRedrawWallpaper() {
  WallpaperHandler& h = Handler();
  if (h.current.screen && !h.locked) h.current.screen->Redraw();
}

uint32_t termGetWallpaperScreenID() { return Handler().current.screen ? Handler().current.number : 0; }
uint32_t termGetWallpaperAction() { return Handler().action; }
void termResetWallpaperAction() { Handler().action = 0; }
// Does the same as termResetWallpaperAction.
void termReinitWallpaperActionSwitch() { Handler().action = 0; }
size_t termWallpaperQueueLength() { return Handler().queue.size(); }

bool IsScreensLoaded() {
  std::vector<uint8_t> record;
  return termParamRecords()->FindRecord(kTagScreen, kScreensLoadedProbe, 16, record);
}

bool DecodeScreenRequest(const uint8_t* data, size_t size, uint32_t& number, T_Screen_Options& options,
                         bool& background) {
  // The header holds the screen number, the watched state and the time-out as big-endian 32-bit
  // words; a time-out with any bit of its top byte set marks a background request.
  if (data == nullptr || size < 12) return false;
  number = common::HSB_DWORD_B(data);
  options.watched = common::HSB_DWORD_B(data + 4);
  options.timeout = common::HSB_DWORD_B(data + kScreenRequestTimeoutAt);
  background = (options.timeout & 0xFF000000u) != 0;
  size_t at = 12;
  // Each parameter is a 16-byte head (id, flags, base, mask) followed by two zero-terminated
  // texts; the loop needs at least one byte past the head, and a text without a terminator runs to
  // the end of the data.
  while (at + 16 < size) {
    T_Param_Msg p;
    p.id = common::HSB_DWORD_B(data + at);
    p.flags = common::HSB_DWORD_B(data + at + 4);
    p.base = common::HSB_DWORD_B(data + at + 8);
    p.mask = common::HSB_DWORD_B(data + at + 12);
    size_t text = at + 16;
    size_t end = text;
    while (end < size && data[end] != 0) ++end;
    p.text.assign(reinterpret_cast<const char*>(data + text), end - text);
    size_t second = end < size ? end + 1 : size;
    size_t secondEnd = second;
    while (secondEnd < size && data[secondEnd] != 0) ++secondEnd;
    p.text2.assign(reinterpret_cast<const char*>(data + second), secondEnd - second);
    at = secondEnd < size ? secondEnd + 1 : size;

    if (p.id == kScreenOperationRecordId) {
      options.hasOperation = true;
      // The flags word is split big-endian into the four operation bytes.
      for (int i = 0; i < 4; ++i) options.operation.bytes[i] = static_cast<uint8_t>(p.flags >> (24 - 8 * i));
      SplitOperation(p.text, options.operation);
    } else if (!p.text.empty() && p.text[0] == '\\') {
      p.isList = true;
      size_t start = 1;
      // Example: "\A\\B\" gives A, an empty item and B; only an empty trailing piece is dropped,
      // and at most kMaxMenuItems items are taken.
      while (start <= p.text.size() && p.list.size() < kMaxMenuItems) {
        const size_t slash = p.text.find('\\', start);
        const std::string item = p.text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!(slash == std::string::npos && item.empty())) p.list.push_back(item);
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      const long selected = std::strtol(p.text2.c_str(), nullptr, 10);
      // The selected item from text2 is clamped into the list, so "7" in a list of three selects
      // index 2 and a negative number selects 0.
      p.selected = p.list.empty() ? 0 : static_cast<int>(std::clamp<long>(selected, 0, static_cast<long>(p.list.size()) - 1));
    }
    // Background requests and the operation record never get an edit field; with
    // kParamEditKeepsText the edit starts from the text, cut to kEditBuffer - 1 characters.
    if ((p.flags & kParamEditable) != 0 && !background && p.id != kScreenOperationRecordId) {
      p.hasEdit = true;
      if ((p.flags & kParamEditKeepsText) != 0) p.edit = p.text.substr(0, kEditBuffer - 1);
    }
    options.params.push_back(std::move(p));
  }
  return true;
}

uint16_t termScreenRequest(const uint8_t* data, size_t size, std::vector<uint8_t>& reply) {
  reply.clear();
  uint32_t number = 0;
  bool background = false;
  auto options = std::make_unique<T_Screen_Options>();
  // A null request or one shorter than 12 bytes is refused with an empty reply.
  if (!DecodeScreenRequest(data, size, number, *options, background)) return kResultRefused;
  if (background) {
    // Number 0 in the background changes the parameters of the wallpaper on display; any other
    // number shows or queues that screen, and the reply is only kScrKeepRunning.
    if (number == 0) {
      termSetWallpaperParams(*options);
    } else {
      termShowWallpaper(number, *options);
    }
    common::PushDwordHsbB(reply, kScrKeepRunning);
    return 0;
  }
  const uint16_t result = termRunScreen(number, options.get());
  common::PushDwordHsbB(reply, result);
  // Each parameter adds its id and flags as big-endian words, eight zero bytes, the edited text
  // with its zero when the parameter is editable and has an edit, then one closing zero.
  for (const T_Param_Msg& p : options->params) {
    common::PushDwordHsbB(reply, p.id);
    common::PushDwordHsbB(reply, p.flags);
    reply.insert(reply.end(), 8, 0);
    if ((p.flags & kParamEditable) != 0 && p.hasEdit) {
      reply.insert(reply.end(), p.edit.begin(), p.edit.end());
      reply.push_back(0);
    }
    reply.push_back(0);
  }
  return 0;
}
