// The PIN pad's screens on the cash desk's console: screen descriptions from
// the parameter records, laid out in the platform's pixels, stepped with the
// console's keys and timers, run as modal dialogues or as wallpapers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/ui/control_drawing.h"

// Screen results: the codes of common/result_codes.h; a cancelled screen
// answers kResultInterrupted (2000), one that timed out
// kResultCancelledAtPinpad (2002).
inline constexpr uint32_t kLoadingScreen = 999;

// Parameter flags of the screen request.
inline constexpr uint32_t kParamHidden = 0x80000000;
inline constexpr uint32_t kParamEditable = 0x1F00;
inline constexpr uint32_t kParamEditKeepsText = 0x0200 | 0x0400;
inline constexpr uint32_t kParamKeepSingleItemMenu = 0x00100000;
inline constexpr size_t kEditBuffer = 256;
inline constexpr size_t kMaxMenuItems = 200;
// The request's record that carries the screen-operation record: never a
// field, so never an edit buffer, whatever its flag bytes say.
inline constexpr uint32_t kScreenOperationRecordId = 254;

// T_Param_Msg: one parameter of a screen request.
struct T_Param_Msg {
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t base = 0;
  uint32_t mask = 0;
  std::string text;
  std::string text2;
  bool isList = false;
  std::vector<std::string> list;  // menu items of a list ("\a\b\c")
  int selected = 0;
  bool hasEdit = false;
  std::string edit;  // the edited text handed back (at most 255 characters)
};

// The screen-operation record (identifier 254 of a request).
struct T_Screen_Operation {
  uint8_t bytes[4] = {};
  uint32_t numbers[7] = {};
  std::string text1;  // at most 9 characters
  std::string text2;  // at most 4 characters
};

struct T_Screen_Options {
  uint32_t watched = 0;
  uint32_t timeout = 0xFFFFFFFF;
  std::vector<T_Param_Msg> params;
  bool hasOperation = false;
  T_Screen_Operation operation;
};

// Whether a time-out word sets a time-out at all: 0xFFFFFFFF or any bit in
// 0x00FF0000 means none, while 0 seconds is a time-out that has run out.
bool ScreenHasTimeout(uint32_t word);
// Milliseconds of a time-out word (0 for none, or for 0 seconds).
uint32_t ScreenTimeoutMs(uint32_t word);

bool isActionDisabled(uint32_t code, uint32_t base, uint32_t mask);

struct UMenuItem {
  std::string text;
  uint32_t code = 0;
  bool hasCode = false;
  uint32_t order = 0;  // 0xDF8043: the key of merging
};

struct UControl {
  uint32_t id = 0;
  uint16_t type = 0;
  uint32_t coords[4] = {0, 0, 9999, 9999};  // left, top, right, bottom as described
  int left = 0, top = 0, right = 0, bottom = 0;
  bool hasHotKey = false;
  uint8_t hotKey = 0;
  std::string text;
  std::string langText[3];  // 0xDF810C-0xDF810E: the text in screen languages 1 to 3
  bool hasCode = false;
  uint32_t code = 0;
  uint32_t period = 0;
  uint32_t flags = 0;
  uint8_t alignment = 0;
  uint32_t frames = 0;
  std::vector<UMenuItem> items;
  bool fixedItems = false;

  int param = -1;  // index into the options' parameters
  bool hidden = false;
  bool laidOut = false;
  drv_deadline_t deadline = 0;  // the control's timer (0: none)
  bool inLayout = false;
  int selected = 0;
  int first = 0;
  std::string edit;
  bool finished = false;
  int scroll = 0;
  size_t cycleStart = 0;  // letter cycling never erases below this
  uint32_t frame = 0;     // the picture frame on display
  int dx = 0, dy = 0;     // a floating control's step
};

class UScreen {
 public:
  // Loads screen number with the request's options (kept by the caller for
  // the screen's life); 8213 when the parameter data have no such screen.
  static uint16_t Load(uint32_t number, T_Screen_Options* options, std::unique_ptr<UScreen>& out);

  // scrCreateScreen: 8201 when the screen is up, or its result at once.
  uint16_t Start();
  // stepScreen: one key and the timers; modal screens wait up to 50 ms for a key.
  uint16_t Step(bool modal);
  // A changed watched state (bits 0xFFC0).
  void UpdateStatus(uint32_t state);
  // scrUpdateParams: new request parameters (kept by the caller) for the
  // running screen; its layout, timers and animations go on.
  void UpdateParams(T_Screen_Options* options);
  void Draw();
  // Draws the screen whether or not anything changed (the console opened after it).
  void Redraw();
  // scrGetScreenTextSize: the text area of control id in characters; 21 by 2
  // when the display has no known font. False when there is no such control.
  bool TextSize(uint32_t id, int& columns, int& rows) const;
  uint32_t state() const { return state_; }

  uint32_t number() const { return number_; }
  // A one-time animation is running: a shown picture animated once, whose
  // timer runs and whose tied device state (if any) is present. It holds the
  // screen's time-out off.
  bool oneTimeAnimation() const;
  // Something on the screen can end it without a key: an action that fires
  // on its timer or on the watched state, or a picture animated once.
  bool CanEndWithoutKey() const;
  const std::vector<UControl>& controls() const { return controls_; }
  // The attached parameter of a control (nullptr when none).
  T_Param_Msg* ParamOf(const UControl& c) const;

 private:
  void ApplyParams();
  void HideDisabled();
  void Layout();
  void LayoutControl(size_t index, int depth);
  int Resolve(size_t index, int which, int depth);
  int ContentSize(const UControl& c, bool horizontal) const;
  uint16_t OnKey(UControl& c, uint8_t key, size_t index);
  uint16_t OnTimer(UControl& c);
  void Float(UControl& c);
  uint16_t EditorKey(UControl& c, uint8_t key, size_t index);
  uint16_t MenuKey(UControl& c, uint8_t key);
  bool IsFocusedEditor(size_t index) const;
  std::vector<size_t> VisibleItems(const UControl& c) const;

  uint32_t number_ = 0;
  T_Screen_Options* options_ = nullptr;
  std::vector<UControl> controls_;
  std::vector<UControl> loaded_;  // the controls as described, before any parameters
  bool input_ = false;
  bool ticking_ = false;
  uint32_t state_ = 0;
  uint32_t lastSecond_ = 0xFFFFFFFF;
  bool dirty_ = true;
};

// The screen language a request asks for: the first byte of its
// screen-operation record (1 to 3); 0 for the default texts.
uint8_t ScreenLanguage(const T_Screen_Options& options);
// The minimum button size (0xDF816A: width, height), read once per process.
void MinimumButtonSize(int& width, int& height);
void termForgetMinimumButtonSize();  // tests: read it again

bool scrGetScreenTextSize(const UScreen* screen, uint32_t id, int* columns, int* rows);

// Modal screens.
uint16_t termRunScreen(uint32_t number, T_Screen_Options* options);
// Asked on every pass of a modal screen's wait: true when the POS has asked
// to end the operation, which ends the screen as cancelled (2000). The
// operation layer installs it; the request itself stays for the session.
using ScreenStopCheck = bool (*)();
void termSetScreenStopCheck(ScreenStopCheck check);

// Wallpapers: one handler for the process.
void termShowWallpaper(uint32_t number, const T_Screen_Options& options);
void termSetWallpaperParams(const T_Screen_Options& options);
void termUpdateWallpaper();
void termDoneWallpaper();
// The loading screen while the parameter files load, and once they are in
// the "please wait" screen: the loading screen made anew, so that a screen 999
// of the loaded parameter data takes the place of the built-in one, and with
// the wallpaper's delay reset, so that the PIN pad's first wallpaper follows
// at once.
void DisplayInitialLoadingScreen();
void DisplayPleaseWaitScreen();
// Draws the wallpaper on display again (the console was opened after it).
void termRedrawWallpaper();
uint32_t termGetWallpaperScreenID();
uint32_t termGetWallpaperAction();
void termResetWallpaperAction();
void termReinitWallpaperActionSwitch();
size_t termWallpaperQueueLength();
bool IsScreensLoaded();

// The run-screen request (command 0xC0): decodes data, runs the screen and
// fills reply; the status (0, or 13 for a request shorter than its header).
uint16_t termScreenRequest(const uint8_t* data, size_t size, std::vector<uint8_t>& reply);
// Where the request carries its time-out: a 32-bit word, high byte first.
inline constexpr size_t kScreenRequestTimeoutAt = 8;
// Decoding alone (false when shorter than 12 bytes).
bool DecodeScreenRequest(const uint8_t* data, size_t size, uint32_t& number, T_Screen_Options& options,
                         bool& background);
