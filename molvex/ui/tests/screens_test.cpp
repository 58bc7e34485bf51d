#include "molvex/ui/screens.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <unistd.h>
#include <string>
#include <vector>

#include "molvex/platform/idle.h"
#include "molvex/platform/system.h"
#include "molvex/ui/display_adapter.h"
#include "molvex/ui/param_records.h"
#include "molvex/ui/watched_state.h"
#include "ui_fixture.h"

namespace {

// A control record: the properties as tag and number, or tag and text.
struct Prop {
  Prop(uint32_t t, uint32_t n) : tag(t), number(n) {}
  Prop(uint32_t t, uint32_t n, std::string s) : tag(t), number(n), text(std::move(s)) {}
  uint32_t tag;
  uint32_t number;
  std::string text;
  int bytes = 4;
};
std::vector<uint8_t> ControlItems(const std::vector<Prop>& props, const std::vector<std::vector<uint8_t>>& items = {}) {
  std::vector<uint8_t> out;
  for (const Prop& p : props) {
    if (!p.text.empty()) {
      tlvbytes::PutText(out, p.tag, p.text);
    } else {
      tlvbytes::PutNumber(out, p.tag, p.number, p.bytes);
    }
  }
  for (const auto& item : items) tlvbytes::Put(out, kTagControl, item);
  return out;
}
// An item without a code (0) answers 8300 plus its index.
std::vector<uint8_t> Item(const std::string& text, uint32_t code, uint32_t order = 0) {
  if (code == 0) return ControlItems({{0xDF8047, 0, text}, {0xDF8043, order}});
  return ControlItems({{0xDF8047, 0, text}, {0xDF8048, code}, {0xDF8043, order}});
}

constexpr uint32_t kId = 0xDF0D, kType = 0xDF8041, kLeft = 0xDF8042, kTop = 0xDF8043, kRight = 0xDF8044,
                   kBottom = 0xDF8045, kHot = 0xDF8046, kText = 0xDF8047, kCode = 0xDF8048;

class Screens : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    termSetParamRecords(&records_);
  }
  void TearDown() override {
    drvSetIdleHook(nullptr);
    termSetScreenStopCheck(nullptr);
    UiFixture::TearDown();
  }
  void AddScreen(uint32_t number, const std::vector<std::vector<uint8_t>>& controls, uint32_t parent = kTagScreen) {
    std::vector<uint8_t> record;
    tlvbytes::PutNumber(record, kTagRecordId, number);
    for (const auto& c : controls) tlvbytes::Put(record, kTagControl, c);
    records_.Add(parent, record);
  }
  IKeyboard* Keyboard() { return dynamic_cast<IKeyboard*>(ISystem::Instance()->GetDevice(DEVICE_KEYBOARD)); }
  // Keys typed while a modal screen waits: one per pass of its wait.
  void TypeDuringWaits(std::string keys) {
    typed_ = std::deque<char>(keys.begin(), keys.end());
    drvSetIdleHook([this] {
      if (!typed_.empty()) {
        Keyboard()->SetKeyPress(static_cast<uint8_t>(typed_.front()));
        typed_.pop_front();
      }
    });
  }
  // A whole request as the PIN pad sends it.
  static std::vector<uint8_t> Request(uint32_t number, uint32_t timeout,
                                      const std::vector<std::tuple<uint32_t, uint32_t, std::string, std::string>>& params,
                                      uint32_t base = 0, uint32_t mask = 0) {
    std::vector<uint8_t> r;
    auto put = [&r](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<uint8_t>(v >> s));
    };
    put(number);
    put(0);
    put(timeout);
    for (const auto& [id, flags, text, text2] : params) {
      put(id);
      put(flags);
      put(base);
      put(mask);
      r.insert(r.end(), text.begin(), text.end());
      r.push_back(0);
      r.insert(r.end(), text2.begin(), text2.end());
      r.push_back(0);
    }
    return r;
  }
  static uint32_t ResultOf(const std::vector<uint8_t>& reply) {
    return reply.size() < 4 ? 0 : (uint32_t{reply[0]} << 24 | uint32_t{reply[1]} << 16 | uint32_t{reply[2]} << 8 | reply[3]);
  }

  TMemoryParamRecords records_;
  std::deque<char> typed_;
};

TEST_F(Screens, RequestDecoding) {
  T_Screen_Options options;
  uint32_t number = 0;
  bool background = false;
  auto data = Request(7, 0x01000005, {{3, 0, "\\one\\two\\three", "9"}, {254, 0x01020304, "1;abcdefghijkl;3;4;5;xyzzy;7;8;9", ""},
                                      {4, 0x0200, "12", ""}});
  ASSERT_TRUE(DecodeScreenRequest(data.data(), data.size(), number, options, background));
  EXPECT_EQ(number, 7u);
  EXPECT_TRUE(background);
  ASSERT_EQ(options.params.size(), 3u);
  EXPECT_EQ(options.params[0].list, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(options.params[0].selected, 2);  // 9 cut into the list
  EXPECT_TRUE(options.hasOperation);
  EXPECT_EQ(options.operation.text1, "abcdefghi");
  EXPECT_EQ(options.operation.text2, "xyzz");
  EXPECT_EQ(options.operation.numbers[6], 9u);
  EXPECT_EQ(options.operation.bytes[0], 1);
  EXPECT_FALSE(options.params[2].hasEdit);  // background requests get no edit buffer
  // The screen-operation record never gets one, whatever its flag bytes say.
  auto modal = Request(7, 5, {{254, 0x00000C00, "1;ab;3", ""}, {4, 0x0400, "12", ""}});
  T_Screen_Options modalOptions;
  ASSERT_TRUE(DecodeScreenRequest(modal.data(), modal.size(), number, modalOptions, background));
  EXPECT_FALSE(modalOptions.params[0].hasEdit);
  EXPECT_TRUE(modalOptions.params[1].hasEdit);
  // So its reply record is the head and the closing zero (17 bytes), while
  // the field's carries its text and the text's zero (18 plus the text).
  std::vector<uint8_t> reply;
  termScreenRequest(modal.data(), modal.size(), reply);
  EXPECT_EQ(ResultOf(reply), kScrNotFound);
  EXPECT_EQ(reply.size(), 4u + 17u + (18u + 2u));
  EXPECT_EQ(termScreenRequest(data.data(), 11, reply), 13);
  EXPECT_TRUE(reply.empty());
}

TEST_F(Screens, DetailsOverridesAndConditionalControls) {
  AddScreen(10, {ControlItems({{kId, 1}, {kType, 0}, {kText, 0, "base"}}),
                 ControlItems({{kId, 3}, {kType, 34}, {kText, 0, "cond"}}),
                 ControlItems({{kId, 5}, {kType, 2}})});
  // Details: control 1 gets a new text, control 2 is inserted between 1 and 3.
  AddScreen(10, {ControlItems({{kId, 1}, {kText, 0, "detail"}}), ControlItems({{kId, 2}, {kType, 1}, {kText, 0, "new"}})},
            kTagScreenDetails);
  std::vector<uint8_t> hw;
  tlvbytes::PutNumber(hw, 0xDF816B, 34);
  tlvbytes::PutText(hw, kText, "from hardware");
  records_.Add(kTagHardwareOverride, hw);

  T_Screen_Options plain;
  std::unique_ptr<UScreen> screen;
  ASSERT_EQ(UScreen::Load(10, &plain, screen), 0);
  std::vector<uint32_t> ids;
  for (const auto& c : screen->controls()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 5}));  // the conditional control is not needed
  EXPECT_EQ(screen->controls()[0].text, "detail");

  T_Screen_Options freeText;
  T_Param_Msg free;
  free.id = 5;
  free.flags = 0x01000000;
  freeText.params.push_back(free);
  ASSERT_EQ(UScreen::Load(10, &freeText, screen), 0);
  ASSERT_EQ(screen->controls().size(), 4u);
  EXPECT_EQ(screen->controls()[2].text, "from hardware");
  EXPECT_EQ(UScreen::Load(11, &plain, screen), kScrNotFound);
}

TEST_F(Screens, DisabledActionsAndSubScreens) {
  AddScreen(20, {ControlItems({{kId, 1}, {kType, 1}, {kCode, 1500}})});  // offers its button
  AddScreen(21, {ControlItems({{kId, 1}, {kType, 7}})});                  // an empty menu: nothing
  AddScreen(22, {ControlItems({{kId, 1}, {kType, 1}, {kCode, 23}})});     // 22 and 23 name each other
  AddScreen(23, {ControlItems({{kId, 1}, {kType, 1}, {kCode, 22}})});
  const struct {
    uint32_t code, base, mask;
    bool disabled;
  } cases[] = {
      {1005, 1000, 0x20, false}, {1005, 1000, 0x10, true}, {1040, 1000, 0, false}, {0, 0, 0, false},
      {100, 0, 0, false},        {20, 0, 0, false},        {21, 0, 0, true},      {24, 0, 0, true},
      {22, 0, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(isActionDisabled(c.code, c.base, c.mask), c.disabled) << c.code;
}

TEST_F(Screens, MenusChooseAtOnceOrEndEmpty) {
  AddScreen(30, {ControlItems({{kId, 1}, {kType, 7}}, {Item("A", 1001), Item("B", 1002)})});
  AddScreen(31, {ControlItems({{kId, 1}, {kType, 7}})});
  const struct {
    std::vector<uint8_t> request;
    uint32_t result;
  } cases[] = {
      // Every fixed item disabled by base and mask: cancelled.
      {Request(30, 30, {{1, 0, "", ""}}, 1000, 0), kResultInterrupted},
      // One item left: chosen without drawing.
      {Request(30, 30, {{1, 0, "", ""}}, 1000, 1u << 2), 1002},
      // A list of one: its default code.
      {Request(31, 30, {{1, 0, "\\only", "0"}}), 8300},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> reply;
    EXPECT_EQ(termScreenRequest(c.request.data(), c.request.size(), reply), 0);
    EXPECT_EQ(ResultOf(reply), c.result);
  }
  // The keep flag shows the single item; Enter then chooses it.
  TypeDuringWaits("\r");
  auto kept = Request(31, 30, {{1, 0x00100000, "\\only", "0"}});
  std::vector<uint8_t> reply;
  termScreenRequest(kept.data(), kept.size(), reply);
  EXPECT_EQ(ResultOf(reply), 8300u);
}

TEST_F(Screens, MenuKeysMoveAndChoose) {
  AddScreen(32, {ControlItems({{kId, 1}, {kType, 7}, {kTop, 0}, {kBottom, 15}},
                              {Item("A", 1001), Item("B", 0), Item("C", 1003), Item("D", 1004)})});
  const struct {
    std::string keys;
    uint32_t result;
  } cases[] = {
      {"\r", 1001},
      {std::string(1, char(80)) + "\r", 8301},                   // down (a keyboard code): item B has no code
      {"3\r", 1001},                                               // only two items are visible
      {std::string(2, char(80)) + "\r", 1003},                     // scrolled into view
      {"\x1b", kResultInterrupted},
  };
  for (const auto& c : cases) {
    TypeDuringWaits(c.keys);
    auto request = Request(32, 30, {});
    std::vector<uint8_t> reply;
    termScreenRequest(request.data(), request.size(), reply);
    EXPECT_EQ(ResultOf(reply), c.result) << c.keys;
  }
}

TEST_F(Screens, EditorTakesDigitsUpToItsMaximum) {
  AddScreen(40, {ControlItems({{kId, 1}, {kType, 2}})});
  const uint32_t sixDigits = 0x0800 | (6u << 16) | 0x1000 | 3 | 0x0400;
  const struct {
    std::string keys;
    uint32_t flags;
    std::string text;
    uint32_t result;
    std::string reply;
  } cases[] = {
      {"12345678\r", sixDigits, "", kScrInputDone, "123456"},
      {"12\r4\r", sixDigits, "", kScrInputDone, "124"},     // Enter below the minimum is ignored
      {"1\b\b987\r", sixDigits, "", kScrInputDone, "987"},
      {"55\x1b", sixDigits, "77", kResultInterrupted, "77"},     // Escape hands back the text as it was
      {"12.345\r", 0x0400, "", kScrInputDone, "12.34"},      // two decimal places
      {"1.5.\r", 0x0400 | 0x4000, "", kScrInputDone, "1.5"},
      {"1.2\r", 0x0400 | 0x40000000, "", kScrInputDone, "12"},
      {"9\r", 0x0200, "ro", kScrInputDone, "ro"},            // read-only
      {"1.5.\r", 0x01000000 | 0x1000 | 1 | 0x0400, "", kScrInputDone, "1,5"},  // a decimal comma, once
      {"1.5\r", 0x1000 | 1 | 0x0400, "", kScrInputDone, "15"},                 // 0x1000 alone: the point only beeps
      {"a.b\r", 0x01000000 | 0x0400, "", kScrInputDone, "a.b"},                // free text: an ordinary point
      // A clock value hhmmssDDMMYY that Enter takes at its twelve characters:
      // hour 24, 30 February and 29 February of 2001 are refused.
      {"24359593002424\r", 0x08000000 | 0x20000000 | 0x0400, "", kScrInputDone, "235959300424"},
      {"0000002902014\r", 0x08000000 | 0x20000000 | 0x0400, "", kScrInputDone, "000000290204"},
  };
  for (const auto& c : cases) {
    TypeDuringWaits(c.keys);
    auto request = Request(40, 30, {{1, c.flags, c.text, ""}});
    std::vector<uint8_t> reply;
    termScreenRequest(request.data(), request.size(), reply);
    EXPECT_EQ(ResultOf(reply), c.result) << c.keys;
    // Result, identifier, flags, eight zero bytes, the text and two zero bytes.
    ASSERT_EQ(reply.size(), 4u + 18u + c.reply.size()) << c.keys;
    EXPECT_EQ(std::string(reply.begin() + 20, reply.end() - 2), c.reply) << c.keys;
  }
}

TEST_F(Screens, EnterPassesFocusToTheNextEditor) {
  AddScreen(41, {ControlItems({{kId, 1}, {kType, 2}}), ControlItems({{kId, 2}, {kType, 2}})});
  TypeDuringWaits("1\r2\r");
  auto request = Request(41, 30, {{1, 0x0400, "", ""}, {2, 0x0400, "", ""}});
  std::vector<uint8_t> reply;
  termScreenRequest(request.data(), request.size(), reply);
  EXPECT_EQ(ResultOf(reply), kScrInputDone);
  EXPECT_EQ(std::string(reply.begin() + 20, reply.begin() + 21), "1");
  EXPECT_EQ(std::string(reply.begin() + 39, reply.begin() + 40), "2");
}

TEST_F(Screens, ModalTimeOutAndButtons) {
  AddScreen(50, {ControlItems({{kId, 1}, {kType, 1}, {kHot, 'Y'}, {kCode, 1077}})});
  TypeDuringWaits("xY");
  auto request = Request(50, 30, {});
  std::vector<uint8_t> reply;
  termScreenRequest(request.data(), request.size(), reply);
  EXPECT_EQ(ResultOf(reply), 1077u);
  auto quiet = Request(50, 1, {});
  termScreenRequest(quiet.data(), quiet.size(), reply);
  EXPECT_EQ(ResultOf(reply), kResultCancelledAtPinpad);
  // Hot key 222 is any key, for actions and checkboxes as for buttons; 0,
  // 252 and 254 are no key at all.
  AddScreen(53, {ControlItems({{kId, 1}, {kType, 8}, {kHot, 222}, {kCode, 1500}})});
  AddScreen(54, {ControlItems({{kId, 1}, {kType, 10}, {kHot, 222}})});
  AddScreen(55, {ControlItems({{kId, 1}, {kType, 1}, {kHot, 222}, {kCode, 1501}})});
  AddScreen(56, {ControlItems({{kId, 1}, {kType, 6}, {kHot, 222}, {kCode, 1502}})});
  const struct {
    uint32_t screen;
    std::string keys;
    uint32_t result;
  } anyKey[] = {{53, "x", 1500}, {55, "q", 1501}, {56, "7", 1502}, {55, "\xfc\xfe", kResultCancelledAtPinpad}};
  for (const auto& c : anyKey) {
    TypeDuringWaits(c.keys);
    auto request = Request(c.screen, 1, {});
    termScreenRequest(request.data(), request.size(), reply);
    EXPECT_EQ(ResultOf(reply), c.result) << c.screen;
  }
  drvSetIdleHook(nullptr);
  T_Screen_Options box;
  box.params.push_back(T_Param_Msg{});
  box.params[0].id = 1;
  std::unique_ptr<UScreen> screen;
  ASSERT_EQ(UScreen::Load(54, &box, screen), 0);
  ASSERT_EQ(screen->Start(), kScrKeepRunning);
  Keyboard()->SetKeyPress('x');
  screen->Step(true);
  EXPECT_EQ(box.params[0].selected, 1);  // ticked by any key
  // A time-out of 0 seconds has run out at once: the Escape typed later is
  // never read.
  TypeDuringWaits("\x1b");
  auto none = Request(50, 0, {});
  termScreenRequest(none.data(), none.size(), reply);
  EXPECT_EQ(ResultOf(reply), kResultCancelledAtPinpad);
}

int g_stopAsked = 0;

TEST_F(Screens, WithoutAConsoleOrOnThePosRequestAScreenEnds) {
  AddScreen(51, {ControlItems({{kId, 1}, {kType, 1}, {kHot, 'Y'}, {kCode, 1077}})});
  AddScreen(52, {ControlItems({{kId, 1}, {kType, 8}, {0xDF8050, 20}, {kCode, 1234}})});
  std::vector<uint8_t> reply;
  // No console and no time-out: nobody can press the key a button waits
  // for. The Escape pushed later is never read.
  TypeDuringWaits("\x1b");
  auto buttonOnly = Request(51, 0x00010000, {});
  termScreenRequest(buttonOnly.data(), buttonOnly.size(), reply);
  EXPECT_EQ(ResultOf(reply), kResultCancelledAtPinpad);
  // An action on a timer ends the screen by itself: it is waited for.
  auto timedAction = Request(52, 0x00010000, {});
  termScreenRequest(timedAction.data(), timedAction.size(), reply);
  EXPECT_EQ(ResultOf(reply), 1234u);
  // The POS asks to end the operation while the screen waits for a key.
  drvSetIdleHook(nullptr);
  g_stopAsked = 0;
  termSetScreenStopCheck([] { return ++g_stopAsked >= 3; });
  auto waiting = Request(51, 30, {});
  termScreenRequest(waiting.data(), waiting.size(), reply);
  EXPECT_EQ(ResultOf(reply), kResultInterrupted);
  EXPECT_EQ(g_stopAsked, 3);
}

TEST_F(Screens, LayoutRules) {
  nDisplayWidth() = 174;
  nDisplayHeight() = 88;
  AddScreen(60, {ControlItems({{kId, 5}, {kType, 0}, {kLeft, 10}, {kTop, 8}, {kRight, 9999}, {kBottom, 15}}),
                 ControlItems({{kId, 6}, {kType, 0}, {kLeft, 9800}, {kTop, 9500 + 5}, {kRight, 9900}, {kBottom, 9999}}),
                 ControlItems({{kId, 7}, {kType, 0}, {kLeft, 9200 + 5}, {kTop, 9500 + 8}, {kRight, 9500 + 7}, {kBottom, 9999}}),
                 ControlItems({{kId, 8}, {kType, 0}, {kLeft, 9998}, {kTop, 9500 + 7}, {kRight, 9997}, {kBottom, 40},
                               {kText, 0, "ABCD"}})});
  T_Screen_Options options;
  std::unique_ptr<UScreen> screen;
  ASSERT_EQ(UScreen::Load(60, &options, screen), 0);
  ASSERT_EQ(screen->Start(), kScrKeepRunning);
  const auto& c = screen->controls();
  auto rect = [&](size_t i) { return std::vector<int>{c[i].left, c[i].top, c[i].right, c[i].bottom}; };
  EXPECT_EQ(rect(0), (std::vector<int>{10, 8, 173, 15}));
  EXPECT_EQ(rect(1), (std::vector<int>{0, 16, 173, 87}));  // the whole width, one row below control 5
  // 7 and 8 refer to each other: the references that cannot be placed stay
  // outside the display and are brought back to its edges.
  EXPECT_EQ(rect(2)[0], 10);
  EXPECT_EQ(rect(3)[0], (174 - 24) / 2);  // four characters centred
  EXPECT_EQ(rect(3)[2], (174 - 24) / 2 + 23);
}

TEST_F(Screens, WallpaperQueueKeepsFourRequests) {
  AddScreen(70, {ControlItems({{kId, 1}, {kType, 0}, {kText, 0, "first"}})});
  for (uint32_t n = 71; n <= 75; ++n) AddScreen(n, {ControlItems({{kId, 1}, {kType, 0}})});
  T_Screen_Options delayed;
  delayed.timeout = 30;
  termShowWallpaper(70, delayed);
  EXPECT_EQ(termGetWallpaperScreenID(), 70u);
  for (uint32_t n = 71; n <= 75; ++n) termShowWallpaper(n, delayed);
  EXPECT_EQ(termGetWallpaperScreenID(), 70u);
  EXPECT_EQ(termWallpaperQueueLength(), 4u);
  // A modal screen closes the wallpaper; the queue waits for its end.
  auto modal = Request(71, 0, {});
  std::vector<uint8_t> reply;
  termScreenRequest(modal.data(), modal.size(), reply);
  EXPECT_EQ(termGetWallpaperScreenID(), 0u);
  EXPECT_EQ(termWallpaperQueueLength(), 4u);
  termUpdateWallpaper();
  EXPECT_EQ(termGetWallpaperScreenID(), 71u);  // the first queued request comes next
  termDoneWallpaper();
  T_Screen_Options none;
  termShowWallpaper(72, none);
  termShowWallpaper(75, none);  // no delay: shown at once
  EXPECT_EQ(termGetWallpaperScreenID(), 75u);
  // A button on the wallpaper becomes its action.
  AddScreen(76, {ControlItems({{kId, 1}, {kType, 1}, {kHot, 222}, {kCode, 2000}})});
  termShowWallpaper(76, none);
  Keyboard()->SetKeyPress('k');
  termUpdateWallpaper();
  EXPECT_EQ(termGetWallpaperAction(), 2000u);
  // The same screen again, or new parameters for it, update the screen on
  // display: it is not started again, so its one-item menu does not fire
  // again.
  AddScreen(77, {ControlItems({{kId, 1}, {kType, 7}}, {Item("only", 1500)}),
                 ControlItems({{kId, 2}, {kType, 0}, {kText, 0, "old"}}),
                 ControlItems({{kId, 3}, {kType, 1}, {kHot, 222}, {kCode, 1600}})});
  termShowWallpaper(77, none);
  EXPECT_EQ(termGetWallpaperAction(), 1500u);
  termResetWallpaperAction();
  T_Screen_Options renamed;
  renamed.params.push_back(T_Param_Msg{});
  renamed.params[0].id = 2;
  renamed.params[0].text = "new";
  termShowWallpaper(77, renamed);
  termSetWallpaperParams(renamed);
  EXPECT_EQ(termGetWallpaperScreenID(), 77u);
  EXPECT_EQ(termGetWallpaperAction(), 0u);
  // The new parameters do take effect: a button they hide answers no key,
  // and shows again with the next ones.
  T_Screen_Options hiding = renamed;
  hiding.params.push_back(T_Param_Msg{});
  hiding.params[1].id = 3;
  hiding.params[1].flags = kParamHidden;
  for (const auto& [options, action] : {std::pair{&hiding, 0u}, std::pair{&renamed, 1600u}}) {
    termSetWallpaperParams(*options);
    Keyboard()->SetKeyPress('k');
    termUpdateWallpaper();
    EXPECT_EQ(termGetWallpaperAction(), action);
  }
  termResetWallpaperAction();
  // The loading screen is built in.
  DisplayInitialLoadingScreen();
  EXPECT_EQ(termGetWallpaperScreenID(), kLoadingScreen);
}

TEST_F(Screens, PleaseWaitMakesTheLoadingScreenAnewFromTheLoadedData) {
  DisplayInitialLoadingScreen();
  ASSERT_EQ(termGetWallpaperScreenID(), kLoadingScreen);
  // The parameter files just loaded bring their own screen 999, whose
  // one-item menu fires as soon as the screen is made.
  AddScreen(kLoadingScreen, {ControlItems({{kId, 1}, {kType, 7}}, {Item("wait", 1500)})});
  DisplayInitialLoadingScreen();  // the same number only takes new parameters
  EXPECT_EQ(termGetWallpaperAction(), 0u);
  DisplayPleaseWaitScreen();
  EXPECT_EQ(termGetWallpaperScreenID(), kLoadingScreen);
  EXPECT_EQ(termGetWallpaperAction(), 1500u);
}

TEST_F(Screens, WallpapersNamingEachOtherEndTheirChain) {
  // Each menu's only item is chosen at once and names the other screen.
  AddScreen(80, {ControlItems({{kId, 1}, {kType, 7}}, {Item("next", 81)})});
  AddScreen(81, {ControlItems({{kId, 1}, {kType, 7}}, {Item("back", 80)})});
  T_Screen_Options none;
  termShowWallpaper(80, none);
  EXPECT_EQ(termGetWallpaperScreenID(), 81u);
  EXPECT_EQ(termGetWallpaperAction(), 0u);
}

TEST_F(Screens, EditorHexadecimalAndLetterModes) {
  AddScreen(42, {ControlItems({{kId, 1}, {kType, 2}})});
  const uint32_t hex4 = 0x10000000 | 0x0800 | (4u << 16) | 0x0400;
  const uint32_t hex2 = 0x10000000 | 0x0800 | (2u << 16) | 0x0400;
  const uint32_t cycling = 0x04000000 | 0x0400;
  const uint32_t letters = 0x2000 | 0x0400;
  // Keyboard codes 72 and 80 are up and down.
  const struct {
    std::string keys;
    uint32_t flags;
    std::string text;
    std::string reply;
  } cases[] = {
      {"10\r15\r3\r9\r", hex4, "", "AF39"},          // each number after the point becomes one digit
      {"19\r\r2\r3\r4\r", hex4, "", "1234"},          // 19 is refused; Enter on a bare point too
      {"5\b\b7\r8\r", hex2, "", "78"},                // erasing stops at the point
      {"2\r3\r", hex2, "C", "23"},                     // the entry starts as "." whatever the text
      {"HHHP\r", cycling, "AB", "ABB"},                // up starts a letter and walks it; down walks back
      {"P1H\b\b\b\r", cycling, "AB", "AB"},          // a blank, a digit walked to 2; never below the start
      {"2..7.\r", letters, "", "BP"},                   // the point walks 2 to A to B, and 7 to P
  };
  for (const auto& c : cases) {
    TypeDuringWaits(c.keys);
    auto request = Request(42, 30, {{1, c.flags, c.text, ""}});
    std::vector<uint8_t> reply;
    termScreenRequest(request.data(), request.size(), reply);
    EXPECT_EQ(ResultOf(reply), kScrInputDone) << c.keys;
    ASSERT_EQ(reply.size(), 4u + 18u + c.reply.size()) << c.keys;
    EXPECT_EQ(std::string(reply.begin() + 20, reply.end() - 2), c.reply) << c.keys;
  }
}

TEST_F(Screens, LanguageTextsAndMinimumButtonSize) {
  nDisplayWidth() = 174;
  nDisplayHeight() = 88;
  AddScreen(43, {ControlItems({{kId, 1}, {kType, 0}, {kText, 0, "default"}, {0xDF810C, 0, "first"}, {0xDF810E, 0, "third"}}),
                 ControlItems({{kId, 2}, {kType, 1}, {kLeft, 0}, {kTop, 8}, {kRight, 5}, {kBottom, 9}, {kText, 0, "OK"}})});
  records_.SetMainTag(0xDF816A, {0, 60, 0, 16});
  for (const auto& [language, text] : std::vector<std::pair<uint8_t, std::string>>{
           {0, "default"}, {1, "first"}, {2, "default"}, {3, "third"}, {7, "default"}}) {
    T_Screen_Options options;
    options.hasOperation = true;
    options.operation.bytes[0] = language;
    std::unique_ptr<UScreen> screen;
    ASSERT_EQ(UScreen::Load(43, &options, screen), 0);
    EXPECT_EQ(screen->controls()[0].text, text) << int(language);
  }
  T_Screen_Options options;
  std::unique_ptr<UScreen> screen;
  ASSERT_EQ(UScreen::Load(43, &options, screen), 0);
  ASSERT_EQ(screen->Start(), kScrKeepRunning);
  const UControl& button = screen->controls()[1];
  EXPECT_EQ(std::vector<int>({button.left, button.top, button.right, button.bottom}), std::vector<int>({0, 8, 59, 23}));
  // Read once: a later change of the parameter data is not seen.
  records_.SetMainTag(0xDF816A, {0, 6, 0, 1});
  ASSERT_EQ(UScreen::Load(43, &options, screen), 0);
  ASSERT_EQ(screen->Start(), kScrKeepRunning);
  EXPECT_EQ(screen->controls()[1].right, 59);
  // Without a console font the text area is the PIN pad's 21 by 2.
  int columns = 0, rows = 0;
  EXPECT_TRUE(scrGetScreenTextSize(screen.get(), 2, &columns, &rows));
  EXPECT_EQ(std::make_pair(columns, rows), std::make_pair(21, 2));
  EXPECT_FALSE(scrGetScreenTextSize(screen.get(), 9, &columns, &rows));
}

int g_statusCalls = 0;
uint8_t g_printerReady = 0;
void FakeStatus(T_CUR_STATUS_INFO* record) {
  ++g_statusCalls;
  *record = T_CUR_STATUS_INFO{};
  record->level = 0xFF;
  record->printer_ready = g_printerReady;
}

TEST_F(Screens, WatchedStateShowsControlsAndFiresActions) {
  EXPECT_EQ(StateFromStatus(T_CUR_STATUS_INFO{}), kStatePrinterNotReady | kStateNetworkDown | kStateOnBattery);
  TStatus::SetSourceForTests(FakeStatus);
  // An action that fires while the printer is ready.
  AddScreen(44, {ControlItems({{kId, 1}, {kType, 8}, {0xDF8051, kStatePrinterReady}, {kCode, 1234}})});
  auto run = [&](uint32_t watched, uint32_t timeout) {
    auto request = Request(44, timeout, {});
    request[4] = static_cast<uint8_t>(watched >> 24);
    request[5] = static_cast<uint8_t>(watched >> 16);
    request[6] = static_cast<uint8_t>(watched >> 8);
    request[7] = static_cast<uint8_t>(watched);
    std::vector<uint8_t> reply;
    termScreenRequest(request.data(), request.size(), reply);
    return ResultOf(reply);
  };
  g_printerReady = 1;
  g_statusCalls = 0;
  EXPECT_EQ(run(kStatePrinterReady | kStatePrinterNotReady, 30), 1234u);
  EXPECT_EQ(g_statusCalls, 1);
  // Not watched: the devices are never asked and the action waits in vain.
  g_statusCalls = 0;
  EXPECT_EQ(run(0, 1), kResultCancelledAtPinpad);
  EXPECT_EQ(g_statusCalls, 0);
  // While its state is absent an action is not there: neither its timer nor
  // its hot key fires it.
  AddScreen(49, {ControlItems({{kId, 1}, {kType, 8}, {0xDF8051, kStatePrinterReady}, {0xDF8050, 10}, {kHot, 'k'},
                               {kCode, 1235}})});
  TypeDuringWaits("k");
  auto hidden = Request(49, 1, {});
  std::vector<uint8_t> hiddenReply;
  termScreenRequest(hidden.data(), hidden.size(), hiddenReply);
  EXPECT_EQ(ResultOf(hiddenReply), kResultCancelledAtPinpad);
  drvSetIdleHook(nullptr);
  // The printer becomes ready while the screen waits: seen at the next poll.
  g_printerReady = 0;
  g_statusCalls = 0;
  drvSetIdleHook([] { g_printerReady = g_statusCalls >= 1 ? 1 : 0; });
  EXPECT_EQ(run(kStatePrinterReady, 30), 1234u);
  // A second of waiting cannot hold more than two polls of 950 ms.
  EXPECT_EQ(g_statusCalls, 2);
  TStatus::SetSourceForTests(nullptr);
}

TEST_F(Screens, CardBitsFollowTheLastCardCheckAndLightTheDisplay) {
  auto* system = dynamic_cast<TLinSystem*>(ISystem::Instance());
  ASSERT_NE(system, nullptr);
  system->SetBacklight(false);
  // Nothing checked yet: no card bit at all.
  TStatus all(kStateCardBits);
  EXPECT_FALSE(all.Poll());
  EXPECT_EQ(all.state(), 0u);
  EXPECT_FALSE(system->backlight());
  termSetCardState(kStateCardAbsent);
  EXPECT_TRUE(all.Poll());
  EXPECT_EQ(all.state(), kStateCardAbsent);
  EXPECT_TRUE(system->backlight());
  // The same state again neither changes anything nor lights the display.
  system->SetBacklight(false);
  EXPECT_FALSE(all.Poll());
  EXPECT_FALSE(system->backlight());
  termSetCardState(kStateCardPresent | kStateStripeRead);
  EXPECT_TRUE(all.Poll());
  EXPECT_EQ(all.state(), kStateCardPresent | kStateStripeRead);
  EXPECT_TRUE(system->backlight());
  // Only the watched bits count.
  system->SetBacklight(false);
  TStatus presence(kStateCardPresent);
  presence.Poll();
  EXPECT_EQ(presence.state(), kStateCardPresent);
  TStatus stripe(kStateStripeRead | kStateCardAbsent);
  termSetCardState(kStateCardAbsent);
  stripe.Poll();
  EXPECT_EQ(stripe.state(), kStateCardAbsent);

  // A modal screen: an action tied to the absent card fires when the screen
  // watches that bit, and waits in vain when it does not.
  AddScreen(90, {ControlItems({{kId, 1}, {kType, 8}, {0xDF8051, kStateCardAbsent}, {kCode, 1300}})});
  auto run = [&](uint32_t watched) {
    auto request = Request(90, 1, {});
    for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<uint8_t>(watched >> (24 - 8 * i));
    std::vector<uint8_t> reply;
    termScreenRequest(request.data(), request.size(), reply);
    return ResultOf(reply);
  };
  EXPECT_EQ(run(kStateCardAbsent | kStateCardPresent), 1300u);
  EXPECT_EQ(run(kStateCardPresent), kResultCancelledAtPinpad);
  // A wallpaper follows the card while the PIN pad works on: the swipe it
  // waited for becomes its action.
  AddScreen(91, {ControlItems({{kId, 1}, {kType, 8}, {0xDF8051, kStateStripeRead}, {kCode, 1089}})});
  T_Screen_Options swipe;
  swipe.watched = kStateCardBits;
  termShowWallpaper(91, swipe);
  termUpdateWallpaper();
  EXPECT_EQ(termGetWallpaperAction(), 0u);
  termSetCardState(kStateCardPresent | kStateStripeRead);
  termUpdateWallpaper();
  EXPECT_EQ(termGetWallpaperAction(), 1089u);
}

TEST_F(Screens, PicturesAnimateAndControlsFloat) {
  nDisplayWidth() = 174;
  nDisplayHeight() = 88;
  // Three frames stacked in 24 rows: one frame of 8 is shown; played once it ends the screen.
  AddScreen(45, {ControlItems({{kId, 1}, {kType, 6}, {kLeft, 0}, {kTop, 0}, {kRight, 47}, {kBottom, 23},
                               {0xDF8169, 3}, {0xDF8051, 0x0002}, {0xDF8050, 10}})});
  T_Screen_Options options;
  std::unique_ptr<UScreen> screen;
  ASSERT_EQ(UScreen::Load(45, &options, screen), 0);
  EXPECT_TRUE(screen->oneTimeAnimation());
  ASSERT_EQ(screen->Start(), kScrKeepRunning);
  EXPECT_EQ(screen->controls()[0].bottom, 7);
  std::vector<uint32_t> frames;
  uint16_t result = kScrKeepRunning;
  for (int i = 0; i < 400 && result != kScrAnimationEnded; ++i) {
    result = screen->Step(true);
    if (frames.empty() || frames.back() != screen->controls()[0].frame) frames.push_back(screen->controls()[0].frame);
    usleep(2000);
  }
  EXPECT_EQ(result, kScrAnimationEnded);
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_FALSE(screen->oneTimeAnimation());

  // A once-animated picture that cannot move (hidden, or tied to a card state
  // that never comes) does not hold the time-out off: the screen ends.
  for (const auto& [number, flags] : {std::pair{47u, 0x80000002u}, std::pair{48u, 0x0082u}}) {
    AddScreen(number, {ControlItems({{kId, 1}, {kType, 6}, {kLeft, 0}, {kTop, 0}, {kRight, 47}, {kBottom, 23},
                                 {0xDF8169, 3}, {0xDF8051, flags}, {0xDF8050, 1}})});
    ASSERT_EQ(UScreen::Load(number, &options, screen), 0);
    EXPECT_FALSE(screen->oneTimeAnimation()) << std::hex << flags;
    auto request = Request(number, 1, {});
    std::vector<uint8_t> reply;
    termScreenRequest(request.data(), request.size(), reply);
    EXPECT_EQ(ResultOf(reply), kResultCancelledAtPinpad) << std::hex << flags;
  }

  // A floating text keeps its size and stays on the display.
  AddScreen(46, {ControlItems({{kId, 1}, {kType, 0}, {kLeft, 160}, {kTop, 80}, {kRight, 171}, {kBottom, 87},
                               {kText, 0, "AB"}, {0xDF8051, 0x0020}, {0xDF8050, 1}})});
  ASSERT_EQ(UScreen::Load(46, &options, screen), 0);
  ASSERT_EQ(screen->Start(), kScrKeepRunning);
  std::set<std::pair<int, int>> places;
  for (int i = 0; i < 200; ++i) {
    usleep(1500);
    screen->Step(false);
    const UControl& c = screen->controls()[0];
    ASSERT_EQ(c.right - c.left, 11);
    ASSERT_EQ(c.bottom - c.top, 7);
    ASSERT_TRUE(c.left >= 0 && c.right <= 173 && c.top >= 0 && c.bottom <= 87) << c.left << "," << c.top;
    places.insert({c.left, c.top});
  }
  EXPECT_GT(places.size(), 10u);
}

}  // namespace
