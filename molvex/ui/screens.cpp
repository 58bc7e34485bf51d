#include "molvex/ui/screens.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "molvex/platform/msec_counter.h"
#include "molvex/platform/system.h"
#include "molvex/ui/console_canvas.h"
#include "molvex/ui/display_adapter.h"
#include "molvex/ui/key_tables.h"
#include "molvex/ui/messages.h"
#include "molvex/ui/param_records.h"
#include "molvex/platform/run_state.h"

namespace {

// Control property tags.
constexpr uint32_t kTagId = 0xDF0D;
constexpr uint32_t kTagType = 0xDF8041;
constexpr uint32_t kTagLeft = 0xDF8042;
constexpr uint32_t kTagHotKey = 0xDF8046;
constexpr uint32_t kTagText = 0xDF8047;
constexpr uint32_t kTagCode = 0xDF8048;
constexpr uint32_t kTagPeriod = 0xDF8050;
constexpr uint32_t kTagFlags = 0xDF8051;
constexpr uint32_t kTagAlignment = 0xDF8053;
constexpr uint32_t kTagFrames = 0xDF8169;
constexpr uint32_t kTagOverrideType = 0xDF816B;
constexpr uint32_t kTagItemOrder = 0xDF8043;
constexpr uint32_t kTagLanguageText = 0xDF810C;  // to 0xDF810E
constexpr uint32_t kTagMinimumButton = 0xDF816A;

constexpr size_t kScreenRecordMax = 4096;
constexpr size_t kDetailRecordMax = 100;
constexpr uint8_t kAnyKey = 222;
constexpr uint32_t kStateBits = 0xFFC0;
constexpr uint32_t kFlagAnimateRepeat = 0x0001;
constexpr uint32_t kFlagAnimateOnce = 0x0002;
constexpr uint32_t kFlagBeep = 0x0010;
constexpr uint32_t kFlagFloat = 0x0020;
constexpr int kMaxFloatStep = 4;
// Without a font the text area of a control is taken as the PIN pad's own:
// 21 characters on 2 lines.
constexpr int kNoFontColumns = 21;
constexpr int kNoFontRows = 2;

// Editor options of the parameter's flags.
constexpr uint32_t kEditStar = 0x0100;
constexpr uint32_t kEditReadOnly = 0x0200;
constexpr uint32_t kEditMaximum = 0x0800;
constexpr uint32_t kEditMinimum = 0x1000;
constexpr uint32_t kEditLetters = 0x2000;
constexpr uint32_t kEditOnePlace = 0x4000;
constexpr uint32_t kEditAnyChar = 0x01000000;
constexpr uint32_t kEditThreePlaces = 0x02000000;
constexpr uint32_t kEditLetterCycling = 0x04000000;
constexpr uint32_t kEditClock = 0x08000000;
constexpr uint32_t kEditHex = 0x10000000;
constexpr uint32_t kEditTwelve = 0x20000000;
constexpr uint32_t kEditNoPoint = 0x40000000;

// Up and down walk the character before the cursor through this table.
constexpr std::string_view kLetterTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
// The point key walks the last character through its group, as on a
// keypad whose keys carry letters.
constexpr std::string_view kCycleGroups[] = {"1.,-", "2ABC", "3DEF", "4GHI", "5JKL",
                                             "6MNO", "7PQRS", "8TUV", "9WXYZ", "0 "};
constexpr uint32_t kFlagHidden = 0x80000000;
constexpr int kMaxSubScreenDepth = 4;
constexpr int kMaxLayoutDepth = 16;

enum : uint8_t {
  kKeyLeave1 = 1,
  kKeyLeave2 = 2,
  kKeyUp = 4,
  kKeyDown = 5,
  kKeyErase = 9,
  kKeyEnter = 13,
  kKeyEscape = 27,
  kKeyPoint = 46,
  kKeyPoint2 = 3,
};

// The loading screen compiled into molvex: one centred static text,
// "Загрузка..." in cp866.
const std::vector<uint8_t>& LoadingScreen() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> control, screen;
    tlvbytes::PutNumber(control, kTagId, 1);
    tlvbytes::PutNumber(control, kTagType, 0, 1);
    tlvbytes::PutNumber(control, kTagLeft, 0, 2);
    tlvbytes::PutNumber(control, kTagLeft + 1, 9800 + 40, 2);
    tlvbytes::PutText(control, kTagText, "\x87\xa0\xa3\xe0\xe3\xa7\xaa\xa0...");
    tlvbytes::PutNumber(control, kTagAlignment, 2, 1);
    tlvbytes::PutNumber(screen, kTagRecordId, kLoadingScreen);
    tlvbytes::Put(screen, kTagControl, control);
    return screen;
  }();
  return bytes;
}

bool FindScreenRecord(uint32_t number, std::vector<uint8_t>& record) {
  if (termParamRecords()->FindRecord(kTagScreen, number, kScreenRecordMax, record)) return true;
  if (number != kLoadingScreen) return false;
  record = LoadingScreen();
  return true;
}

std::string Text(const std::vector<uint8_t>& value) {
  std::string text(value.begin(), value.end());
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

void MergeItem(std::vector<UMenuItem>& items, const UMenuItem& item) {
  for (UMenuItem& old : items) {
    if (old.order == item.order) {
      old = item;
      return;
    }
  }
  auto at = std::find_if(items.begin(), items.end(), [&](const UMenuItem& i) { return i.order > item.order; });
  items.insert(at, item);
}

// Reads every property present in a control record; merge keeps the others.
void ParseControl(const std::vector<uint8_t>& value, UControl& c, bool merge) {
  bool sawItem = false;
  for (const auto& [tag, v] : tlvbytes::Items(value)) {
    const uint32_t n = tlvbytes::Number(v);
    switch (tag) {
      case kTagId: c.id = n; break;
      case kTagType: c.type = static_cast<uint16_t>(n); break;
      case kTagLeft:
      case kTagLeft + 1:
      case kTagLeft + 2:
      case kTagLeft + 3: c.coords[tag - kTagLeft] = n; break;
      case kTagHotKey:
        c.hasHotKey = true;
        c.hotKey = static_cast<uint8_t>(n);
        break;
      case kTagText: c.text = Text(v); break;
      case kTagLanguageText:
      case kTagLanguageText + 1:
      case kTagLanguageText + 2: c.langText[tag - kTagLanguageText] = Text(v); break;
      case kTagCode:
        c.hasCode = true;
        c.code = n;
        break;
      case kTagPeriod: c.period = n; break;
      case kTagFlags: c.flags = n; break;
      case kTagAlignment: c.alignment = static_cast<uint8_t>(n); break;
      case kTagFrames: c.frames = n; break;
      case kTagControl: {
        UMenuItem item;
        for (const auto& [t, iv] : tlvbytes::Items(v)) {
          if (t == kTagText) item.text = Text(iv);
          if (t == kTagCode) {
            item.hasCode = true;
            item.code = tlvbytes::Number(iv);
          }
          if (t == kTagItemOrder) item.order = tlvbytes::Number(iv);
        }
        if (!merge && !sawItem) c.items.clear();
        sawItem = true;
        if (c.items.size() >= kMaxMenuItems) break;
        if (merge) {
          MergeItem(c.items, item);
        } else {
          c.items.push_back(item);
        }
        break;
      }
      default: break;
    }
  }
  if (!c.items.empty()) c.fixedItems = true;
}

// Sub-screens being asked whether they offer anything; a screen that is
// already being asked offers nothing, so that screens naming each other end.
struct ScreenLayout;
std::set<uint32_t>& AskedScreens();

bool ScreenOffersSomething(uint32_t number, uint32_t base, uint32_t mask) {
  if (AskedScreens().count(number) != 0 || AskedScreens().size() >= kMaxSubScreenDepth) return false;
  std::vector<uint8_t> record;
  if (!FindScreenRecord(number, record)) return false;
  AskedScreens().insert(number);
  bool offers = false;
  for (const auto& [tag, value] : tlvbytes::Items(record)) {
    if (tag != kTagControl) continue;
    UControl c;
    ParseControl(value, c, false);
    if (c.type == kControlMenu) {
      if (!c.items.empty()) offers = true;
    } else if (c.type == kControlEditor) {
      offers = true;
    } else if ((c.type == kControlButton || c.type == kControlAction) && c.hasCode &&
               !isActionDisabled(c.code, base, mask)) {
      offers = true;
    }
    if (offers) break;
  }
  AskedScreens().erase(number);
  return offers;
}

bool IsPrintable(uint8_t key) { return key >= 32 && key != 127; }

// A clock value being typed, "hhmmssDDMMYY": every field typed so far is in
// range or can still become so, and the day fits its month once the month
// (and, for 29 February, the year) is known.
bool IsClockPrefix(const std::string& t) {
  constexpr int kLow[] = {0, 0, 0, 1, 1, 0};
  constexpr int kHigh[] = {23, 59, 59, 31, 12, 99};
  if (t.size() > 12) return false;
  int value[6] = {};
  for (size_t field = 0; field * 2 < t.size(); ++field) {
    const char hi = t[field * 2];
    if (hi < '0' || hi > '9') return false;
    if (field * 2 + 1 == t.size()) {
      // One digit: some second digit must make the field valid.
      const int tens = (hi - '0') * 10;
      return tens <= kHigh[field] && tens + 9 >= kLow[field];
    }
    const char lo = t[field * 2 + 1];
    if (lo < '0' || lo > '9') return false;
    value[field] = (hi - '0') * 10 + (lo - '0');
    if (value[field] < kLow[field] || value[field] > kHigh[field]) return false;
  }
  if (t.size() >= 10) {
    constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = kDays[value[4] - 1];
    if (value[4] == 2 && t.size() == 12 && value[5] % 4 != 0) days = 28;
    if (value[3] > days) return false;
  }
  return true;
}

size_t EditorMinimum(uint32_t f) { return (f & kEditMinimum) != 0 ? (f & 0xFF) : 1; }

size_t EditorMaximum(uint32_t f) {
  size_t maximum = 20;
  if ((f & kEditMaximum) != 0) maximum = ((f >> 16) & 0xFF) != 0 ? ((f >> 16) & 0xFF) : (f & 0xFF);
  return std::min(maximum, kEditBuffer - 1);
}

struct MinimumButton {
  bool read = false;
  int width = 0;
  int height = 0;
};

struct ScreenLayout {
  static constexpr RunPart kSlot = RunPart::kScreenLayout;
  std::set<uint32_t> asked;
  MinimumButton minimumButton;
};

std::set<uint32_t>& AskedScreens() { return RunPartOf<ScreenLayout>().asked; }
MinimumButton& MinimumButtonState() { return RunPartOf<ScreenLayout>().minimumButton; }

int LastColumn() { return std::max(0, static_cast<int>(nDisplayWidth()) - 1); }
int LastRow() { return std::max(0, static_cast<int>(nDisplayHeight()) - 1); }

}  // namespace

uint8_t ScreenLanguage(const T_Screen_Options& options) {
  if (!options.hasOperation) return 0;
  const uint8_t language = options.operation.bytes[0];
  return language >= 1 && language <= 3 ? language : 0;
}

void MinimumButtonSize(int& width, int& height) {
  MinimumButton& state = MinimumButtonState();
  if (!state.read) {
    state.read = true;
    std::vector<uint8_t> value;
    if (termParamRecords()->FindMainTag(kTagMinimumButton, value) && value.size() >= 4) {
      state.width = (value[0] << 8) | value[1];
      state.height = (value[2] << 8) | value[3];
    }
  }
  width = state.width;
  height = state.height;
}

void termForgetMinimumButtonSize() { MinimumButtonState() = MinimumButton{}; }

bool scrGetScreenTextSize(const UScreen* screen, uint32_t id, int* columns, int* rows) {
  if (screen == nullptr || columns == nullptr || rows == nullptr) return false;
  return screen->TextSize(id, *columns, *rows);
}

bool ScreenHasTimeout(uint32_t word) { return word != 0xFFFFFFFF && (word & 0x00FF0000) == 0; }

uint32_t ScreenTimeoutMs(uint32_t word) { return ScreenHasTimeout(word) ? (word & 0xFFFF) * 1000u : 0; }

bool isActionDisabled(uint32_t code, uint32_t base, uint32_t mask) {
  if (base != 0 && code >= base && code <= base + 31) return (mask & (1u << (code - base))) == 0;
  if (code < 1 || code >= 1000 || code == 100) return false;
  return !ScreenOffersSomething(code, base, mask);
}

uint16_t UScreen::Load(uint32_t number, T_Screen_Options* options, std::unique_ptr<UScreen>& out) {
  std::vector<uint8_t> record;
  if (options == nullptr || !FindScreenRecord(number, record)) return kScrNotFound;
  auto screen = std::make_unique<UScreen>();
  screen->number_ = number;
  screen->options_ = options;
  for (const auto& [tag, value] : tlvbytes::Items(record)) {
    if (tag != kTagControl) continue;
    UControl c;
    ParseControl(value, c, false);
    if (c.type == kControlEditor) screen->input_ = true;
    if (c.type == kControlClock) screen->ticking_ = true;
    screen->controls_.push_back(std::move(c));
  }

  // Conditional controls and the hardware overrides of the types above 31.
  bool freeText = false, letterCycling = false;
  for (const T_Param_Msg& p : options->params) {
    freeText = freeText || (p.flags & 0x01000000) != 0;
    letterCycling = letterCycling || (p.flags & 0x04000000) != 0;
  }
  std::vector<std::vector<uint8_t>> overrides;
  bool overridesRead = false;
  std::vector<UControl> kept;
  for (UControl& c : screen->controls_) {
    if (c.type >= 32) {
      if (c.type == 34 || c.type == 35) {
        if (!screen->input_ || !(freeText || letterCycling)) continue;
      } else if (c.type == 36) {
        if (!screen->input_ || !freeText) continue;
      }
      if (!overridesRead) {
        overrides = termParamRecords()->Records(kTagHardwareOverride);
        overridesRead = true;
      }
      for (const auto& o : overrides) {
        std::vector<uint8_t> type;
        if (o.size() <= kDetailRecordMax && tlvbytes::Find(o, kTagOverrideType, type) &&
            tlvbytes::Number(type) == c.type) {
          const uint32_t id = c.id;
          ParseControl(o, c, true);
          c.id = id;
          break;
        }
      }
    }
    kept.push_back(std::move(c));
  }
  screen->controls_ = std::move(kept);

  // The details screen replaces or adds controls.
  std::vector<uint8_t> details;
  if (termParamRecords()->FindRecord(kTagScreenDetails, number, kScreenRecordMax, details)) {
    for (const auto& [tag, value] : tlvbytes::Items(details)) {
      if (tag != kTagControl || value.size() > kDetailRecordMax) continue;
      UControl incoming;
      ParseControl(value, incoming, false);
      auto same = std::find_if(screen->controls_.begin(), screen->controls_.end(),
                               [&](const UControl& c) { return c.id == incoming.id; });
      if (same != screen->controls_.end()) {
        ParseControl(value, *same, true);
      } else {
        auto at = std::find_if(screen->controls_.begin(), screen->controls_.end(),
                               [&](const UControl& c) { return c.id > incoming.id; });
        screen->controls_.insert(at, std::move(incoming));
      }
    }
  }
  const uint8_t language = ScreenLanguage(*options);
  for (UControl& c : screen->controls_) {
    if (c.type == kControlEditor) screen->input_ = true;
    if (c.type == kControlClock) screen->ticking_ = true;
    if (language != 0 && !c.langText[language - 1].empty()) c.text = c.langText[language - 1];
  }
  screen->loaded_ = screen->controls_;
  screen->ApplyParams();
  out = std::move(screen);
  return 0;
}

T_Param_Msg* UScreen::ParamOf(const UControl& c) const {
  if (c.param < 0 || options_ == nullptr || static_cast<size_t>(c.param) >= options_->params.size()) return nullptr;
  return &options_->params[static_cast<size_t>(c.param)];
}

bool UScreen::oneTimeAnimation() const {
  // A picture without a period never moves on, and one that is hidden or
  // waits for a state that is not there does not move either: neither may
  // hold the screen past its time-out.
  return std::any_of(controls_.begin(), controls_.end(), [this](const UControl& c) {
    return c.type == kControlPicture && (c.flags & kFlagAnimateOnce) != 0 && c.period > 0 && !c.hidden &&
           ((c.flags & kStateBits) == 0 || (c.flags & kStateBits & state_) != 0);
  });
}

bool UScreen::CanEndWithoutKey() const {
  return oneTimeAnimation() || std::any_of(controls_.begin(), controls_.end(), [](const UControl& c) {
           return !c.hidden && c.type == kControlAction && c.hasCode && (c.period > 0 || (c.flags & kStateBits) != 0);
         });
}

void UScreen::ApplyParams() {
  for (UControl& c : controls_) {
    if ((c.flags & kFlagHidden) != 0) c.hidden = true;
    if (c.type == kControlCheckbox) {
      c.hasCode = true;
      c.code = kScrCheckboxToggled;
    }
    for (size_t i = 0; i < options_->params.size(); ++i) {
      if (options_->params[i].id == c.id) {
        c.param = static_cast<int>(i);
        break;
      }
    }
    T_Param_Msg* p = ParamOf(c);
    if (p == nullptr) continue;
    if ((p->flags & kParamHidden) != 0) c.hidden = true;
    if (c.type == kControlMenu) {
      if (c.fixedItems) {
        c.items.erase(std::remove_if(c.items.begin(), c.items.end(),
                                     [&](const UMenuItem& item) {
                                       return item.hasCode && isActionDisabled(item.code, p->base, p->mask);
                                     }),
                      c.items.end());
      } else if (p->isList) {
        c.items.clear();
        for (const std::string& text : p->list) c.items.push_back(UMenuItem{text, 0, false, 0});
      }
      if (!c.items.empty()) c.selected = std::clamp(p->selected, 0, static_cast<int>(c.items.size()) - 1);
    } else if (c.type == kControlEditor) {
      // Hexadecimal entry starts afresh: digits go before the point, the
      // number being typed after it.
      c.edit = (p->flags & kEditHex) != 0 ? std::string(".") : p->text.substr(0, kEditBuffer - 1);
      c.cycleStart = c.edit.size();
    } else if (!p->text.empty() && c.type != kControlCheckbox) {
      c.text = p->text;
    } else if (c.type == kControlCheckbox && !p->text.empty()) {
      c.text = p->text;
    }
  }
}

void UScreen::HideDisabled() {
  for (UControl& c : controls_) {
    T_Param_Msg* p = ParamOf(c);
    if (p != nullptr && c.type != kControlMenu && c.hasCode && isActionDisabled(c.code, p->base, p->mask)) {
      c.hidden = true;
    }
  }
}

void UScreen::UpdateParams(T_Screen_Options* options) {
  if (options == nullptr) return;
  options_ = options;
  // What the parameters decide comes from the description again; where the
  // controls stand and how far they have run stays.
  for (size_t i = 0; i < controls_.size() && i < loaded_.size(); ++i) {
    UControl& c = controls_[i];
    const UControl& described = loaded_[i];
    c.text = described.text;
    c.items = described.items;
    c.hidden = false;
    c.param = -1;
    c.finished = false;
  }
  ApplyParams();
  HideDisabled();
  for (UControl& c : controls_) {
    const int count = static_cast<int>(c.items.size());
    c.selected = count == 0 ? 0 : std::clamp(c.selected, 0, count - 1);
    c.first = std::clamp(c.first, 0, std::max(0, count - 1));
  }
  dirty_ = true;
}

uint16_t UScreen::Start() {
  HideDisabled();
  for (UControl& c : controls_) {
    if (c.hidden || c.type != kControlMenu) continue;
    if (c.items.empty()) return kResultInterrupted;
    T_Param_Msg* p = ParamOf(c);
    const bool single = c.items.size() == 1;
    if (single && (p == nullptr || (p->flags & kParamKeepSingleItemMenu) == 0)) {
      const uint32_t code = c.items[0].hasCode ? c.items[0].code : kScrMenuItemBase;
      if (p != nullptr) p->selected = 0;
      if (code != kScrKeepRunning) return static_cast<uint16_t>(code);
    }
  }
  for (const UControl& c : controls_) {
    if (!c.hidden && c.type == kControlAction && (c.flags & kStateBits & state_) != 0 && c.hasCode) {
      return static_cast<uint16_t>(c.code);
    }
  }
  Layout();
  for (UControl& c : controls_) {
    if (c.period > 0) c.deadline = drvSetTimer(c.period);
  }
  while (drvGetKey() > 0) {
  }
  dirty_ = true;
  Draw();
  return kScrKeepRunning;
}

void UScreen::UpdateStatus(uint32_t state) {
  state_ = state;
  dirty_ = true;
}

int UScreen::ContentSize(const UControl& c, bool horizontal) const {
  if (horizontal) {
    size_t chars = c.text.size();
    for (const UMenuItem& item : c.items) chars = std::max(chars, item.text.size() + 2);
    if (c.type == kControlEditor) chars = std::max<size_t>(chars, 20);
    if (c.type == kControlButton || c.type == kControlCheckbox) chars += 4;
    return static_cast<int>(std::max<size_t>(chars, 1)) * kConsoleCellWidth;
  }
  const int lines = c.type == kControlMenu ? static_cast<int>(std::max<size_t>(c.items.size(), 1)) : 1;
  return lines * kConsoleCellHeight;
}

void UScreen::Layout() {
  for (UControl& c : controls_) c.laidOut = false;
  for (size_t i = 0; i < controls_.size(); ++i) LayoutControl(i, 0);
}

// which: 0 left, 1 top, 2 right, 3 bottom.
int UScreen::Resolve(size_t index, int which, int depth) {
  UControl& c = controls_[index];
  const uint32_t v = c.coords[which];
  const bool horizontal = which % 2 == 0;
  const int last = horizontal ? LastColumn() : LastRow();
  if (v < 9000) return static_cast<int>(v);
  if (v == 9999 && which >= 2) return last;
  if (v >= 9800 && v <= 9900) return last * static_cast<int>(v - 9800) / 100;
  if ((v >= 9500 && v <= 9755) || (v >= 9200 && v <= 9455)) {
    const bool next = v >= 9500;
    const uint32_t id = v - (next ? 9500 : 9200);
    for (size_t j = 0; j < controls_.size(); ++j) {
      if (j == index || controls_[j].id != id) continue;
      if (depth >= kMaxLayoutDepth) break;
      LayoutControl(j, depth + 1);
      if (!controls_[j].laidOut) break;  // a cycle: the coordinate stays as it is
      const UControl& o = controls_[j];
      const int values[4] = {o.left, o.top, o.right, o.bottom};
      if (!next) return values[which];
      switch (which) {
        case 0: return o.right + 1;
        case 1: return o.bottom + 1;
        case 2: return o.left - 1;
        default: return o.top - 1;
      }
    }
    return static_cast<int>(v);
  }
  const int opposite = (which + 2) % 4;
  const uint32_t ov = c.coords[opposite];
  const bool sized = v == 9998 || (v >= 9970 && v <= 9989);
  const bool oppositeSized = ov == 9998 || (ov >= 9970 && ov <= 9989);
  if (sized) {
    const int size = ContentSize(c, horizontal);
    if (oppositeSized || ov == 9997) {
      const int start = std::max(0, (last + 1 - size) / 2);
      return which < 2 ? start : start + size - 1;
    }
    const int from = Resolve(index, opposite, depth + 1);
    return which < 2 ? from - size + 1 : from + size - 1;
  }
  if (v == 9997) {
    if (oppositeSized) {
      const int size = ContentSize(c, horizontal);
      const int start = std::max(0, (last + 1 - size) / 2);
      return which < 2 ? start : start + size - 1;
    }
    if (ov == 9997) return which < 2 ? 0 : last;
    return last - Resolve(index, opposite, depth + 1);
  }
  return static_cast<int>(v);
}

void UScreen::LayoutControl(size_t index, int depth) {
  UControl& c = controls_[index];
  if (c.laidOut || c.inLayout) return;
  c.inLayout = true;
  int values[4];
  for (int which = 0; which < 4; ++which) values[which] = Resolve(index, which, depth);
  c.inLayout = false;
  UControl& done = controls_[index];
  auto fit = [](int value, int last, bool start) {
    if (value < 0 || value > last) return start ? 0 : last;
    return value;
  };
  done.left = fit(values[0], LastColumn(), true);
  done.top = fit(values[1], LastRow(), true);
  done.right = fit(values[2], LastColumn(), false);
  done.bottom = fit(values[3], LastRow(), false);
  if (done.type == kControlButton) {
    int width = 0, height = 0;
    MinimumButtonSize(width, height);
    if (done.right - done.left + 1 < width) done.right = std::min(LastColumn(), done.left + width - 1);
    if (done.bottom - done.top + 1 < height) done.bottom = std::min(LastRow(), done.top + height - 1);
  }
  if (done.type == kControlPicture && done.frames > 1) {
    // The picture holds its frames one above the other: one frame is shown,
    // at least one pixel high, so a picture has no more frames than rows.
    done.frames = std::min<uint32_t>(done.frames, static_cast<uint32_t>(done.bottom - done.top + 1));
    const int frameHeight = std::max(1, (done.bottom - done.top + 1) / static_cast<int>(done.frames));
    done.bottom = done.top + frameHeight - 1;
  }
  done.laidOut = true;
}

std::vector<size_t> UScreen::VisibleItems(const UControl& c) const {
  std::vector<size_t> out;
  const int rows = std::max(1, (c.bottom - c.top + 1) / kConsoleCellHeight);
  for (int i = c.first; i < static_cast<int>(c.items.size()) && i < c.first + rows; ++i) {
    out.push_back(static_cast<size_t>(i));
  }
  return out;
}

bool UScreen::IsFocusedEditor(size_t index) const {
  for (size_t i = 0; i < controls_.size(); ++i) {
    const UControl& c = controls_[i];
    if (c.hidden || c.type != kControlEditor || c.finished) continue;
    return i == index;
  }
  return false;
}

uint16_t UScreen::MenuKey(UControl& c, uint8_t key) {
  const int count = static_cast<int>(c.items.size());
  const int rows = std::max(1, (c.bottom - c.top + 1) / kConsoleCellHeight);
  auto keepInView = [&] {
    if (c.selected < c.first) c.first = c.selected;
    if (c.selected >= c.first + rows) c.first = c.selected - rows + 1;
    c.scroll = 0;
    if (c.period == 0) c.deadline = drvSetTimer(2000);
  };
  switch (key) {
    case kKeyEscape:
    case kKeyLeave1:
    case kKeyLeave2: return kResultInterrupted;
    case kKeyUp:
    case kKeyDown: {
      const int to = c.selected + (key == kKeyUp ? -1 : 1);
      if (to < 0 || to >= count) {
        drvBeep();
        return kScrKeepRunning;
      }
      c.selected = to;
      keepInView();
      return kScrRedraw;
    }
    case kKeyEnter: {
      if (count == 0) return kResultInterrupted;
      const UMenuItem& item = c.items[static_cast<size_t>(c.selected)];
      if (T_Param_Msg* p = ParamOf(c)) p->selected = c.selected;
      return static_cast<uint16_t>(item.hasCode ? item.code : kScrMenuItemBase + c.selected);
    }
    default:
      if (key >= '1' && key <= '9') {
        const std::vector<size_t> visible = VisibleItems(c);
        const size_t n = key - '1';
        if (n >= visible.size()) {
          drvBeep();
          return kScrKeepRunning;
        }
        c.selected = static_cast<int>(visible[n]);
        keepInView();
        return kScrRedraw;
      }
      return kScrKeepRunning;
  }
}

uint16_t UScreen::EditorKey(UControl& c, uint8_t key, size_t index) {
  T_Param_Msg* p = ParamOf(c);
  const uint32_t f = p != nullptr ? p->flags : 0;
  const bool readOnly = (f & kEditReadOnly) != 0;
  const bool anyChar = (f & kEditAnyChar) != 0;
  const bool hex = (f & kEditHex) != 0;
  const size_t minimum = EditorMinimum(f);
  const size_t maximum = EditorMaximum(f);
  std::string& t = c.edit;
  const size_t point = t.find_first_of(".,");
  const size_t places = (f & kEditOnePlace) != 0 ? 1 : (f & kEditThreePlaces) != 0 ? 3 : 2;
  const bool placesFull = point != std::string::npos && !anyChar && !hex && t.size() - point - 1 >= places;
  auto refuse = [] {
    drvBeep();
    return kScrKeepRunning;
  };

  auto append = [&](char ch) -> uint16_t {
    if (readOnly) return refuse();
    if (hex) {
      // After the point: a number of at most 15, the next hexadecimal digit.
      const size_t dot = t.rfind('.');
      if (dot == std::string::npos || ch < '0' || ch > '9' || t.size() - dot - 1 >= 2 ||
          std::atoi((t.substr(dot + 1) + ch).c_str()) > 15) {
        return refuse();
      }
      t += ch;
      return kScrRedraw;
    }
    if (t.size() >= maximum || placesFull) return refuse();
    std::string next = t + ch;
    if ((f & kEditClock) != 0 && !IsClockPrefix(next)) return refuse();
    t = next;
    return kScrRedraw;
  };

  if (key == kKeyEscape) return kResultInterrupted;
  if (key == kKeyEnter) {
    if (hex) {
      const size_t dot = t.rfind('.');
      if (dot != std::string::npos) {
        if (dot + 1 >= t.size()) return refuse();
        const int value = std::atoi(t.c_str() + dot + 1);
        t = t.substr(0, dot) + "0123456789ABCDEF"[value & 0x0F];
        if (t.size() < maximum) {
          t += '.';  // not yet its full length: the point comes back
          return kScrRedraw;
        }
      }
    }
    if ((f & kEditTwelve) != 0 && t.size() != 12) return refuse();
    if (t.size() < minimum && !readOnly) return kScrKeepRunning;
    if (p != nullptr) {
      p->text = t;
      p->edit = t.substr(0, kEditBuffer - 1);
      p->hasEdit = true;
    }
    c.finished = true;
    c.flags |= 0x40000000;
    for (size_t i = index + 1; i < controls_.size(); ++i) {
      if (!controls_[i].hidden && controls_[i].type == kControlEditor && !controls_[i].finished) return kScrRedraw;
    }
    return kScrInputDone;
  }
  if (key == kKeyErase) {
    if (readOnly || t.empty()) return kScrKeepRunning;
    if (hex) {
      if (t.back() == '.') return kScrKeepRunning;  // the point stays
      t.pop_back();
      if (t.find('.') == std::string::npos) t += '.';
      return kScrRedraw;
    }
    if ((f & kEditLetterCycling) != 0 && t.size() <= c.cycleStart) return kScrKeepRunning;
    t.pop_back();
    return kScrRedraw;
  }
  if ((key == kKeyUp || key == kKeyDown) && (f & kEditLetterCycling) != 0) {
    if (readOnly) return refuse();
    const bool up = key == kKeyUp;
    if (t.size() <= c.cycleStart) {
      // Nothing of the cashier's before the cursor: a new character.
      if (t.size() >= maximum) return refuse();
      t += up ? kLetterTable.front() : kLetterTable.back();
      return kScrRedraw;
    }
    const size_t at = kLetterTable.find(t.back());
    const size_t n = kLetterTable.size();
    t.back() = at == std::string_view::npos ? kLetterTable.front() : kLetterTable[(at + (up ? 1 : n - 1)) % n];
    return kScrRedraw;
  }
  if (key == kKeyPoint || key == kKeyPoint2) {
    // Free text with a minimum length takes the point key as a decimal comma.
    if (anyChar && (f & kEditMinimum) != 0) return point != std::string::npos ? refuse() : append(',');
    if (anyChar && key == kKeyPoint) return append('.');
    if ((f & kEditLetters) != 0 && !hex) {
      if (readOnly || t.empty()) return refuse();
      for (std::string_view group : kCycleGroups) {
        const size_t at = group.find(t.back());
        if (at == std::string_view::npos) continue;
        t.back() = group[(at + 1) % group.size()];
        return kScrRedraw;
      }
      return refuse();
    }
    if ((f & (kEditStar | kEditNoPoint)) != 0 || point != std::string::npos) return refuse();
    if ((f & kEditMinimum) != 0 || hex) return refuse();
    return append('.');
  }
  if (key >= '0' && key <= '9') return append(static_cast<char>(key));
  if (key == '*' && (f & kEditStar) != 0) return append('*');
  if (key >= 'A' && key <= 'Z' && (f & kEditLetters) != 0) return append(static_cast<char>(key));
  if (key >= 'a' && key <= 'z' && (f & kEditLetters) != 0) return append(static_cast<char>(key - 'a' + 'A'));
  if (anyChar && IsPrintable(key)) return append(static_cast<char>(key));
  return kScrKeepRunning;
}

void UScreen::Float(UControl& c) {
  // A step of 1 to 4 pixels each way; the direction is kept until an edge
  // turns it back.
  auto step = [](int& d) {
    const int size = 1 + std::rand() % kMaxFloatStep;
    if (d == 0) d = std::rand() % 2 == 0 ? 1 : -1;
    d = d < 0 ? -size : size;
  };
  step(c.dx);
  step(c.dy);
  auto move = [](int& from, int& to, int& d, int last) {
    const int size = to - from;
    if (size >= last) return;  // as wide as the display: nowhere to go
    from += d;
    if (from < 0) {
      from = -from;
      d = -d;
    } else if (from + size > last) {
      from = 2 * (last - size) - from;
      d = -d;
    }
    from = std::clamp(from, 0, last - size);
    to = from + size;
  };
  move(c.left, c.right, c.dx, LastColumn());
  move(c.top, c.bottom, c.dy, LastRow());
  dirty_ = true;
}

bool UScreen::TextSize(uint32_t id, int& columns, int& rows) const {
  for (const UControl& c : controls_) {
    if (c.id != id) continue;
    if (dynamic_cast<TConsoleCanvas*>(adapter::graphics::Display::canvas()) == nullptr || !c.laidOut) {
      columns = kNoFontColumns;
      rows = kNoFontRows;
    } else {
      columns = std::max(1, (c.right - c.left + 1) / kConsoleCellWidth);
      rows = std::max(1, (c.bottom - c.top + 1) / kConsoleCellHeight);
    }
    return true;
  }
  return false;
}

uint16_t UScreen::OnTimer(UControl& c) {
  if ((c.flags & kFlagBeep) != 0) drvBeep();
  if ((c.flags & kFlagFloat) != 0) Float(c);
  switch (c.type) {
    case kControlAction: return c.hasCode ? static_cast<uint16_t>(c.code) : kScrKeepRunning;
    case kControlMenu: {
      if (c.items.empty()) return kScrKeepRunning;
      const int width = std::max(1, (c.right - c.left + 1) / kConsoleCellWidth - 2);
      const int length = static_cast<int>(c.items[static_cast<size_t>(c.selected)].text.size());
      if (length <= width) return kScrKeepRunning;
      c.scroll = (c.scroll + 1) % (length - width + 1);
      return kScrRedraw;
    }
    case kControlPicture: {
      const uint32_t frames = std::max<uint32_t>(c.frames, 1);
      if (c.frame + 1 < frames) {
        ++c.frame;
        return kScrRedraw;
      }
      if ((c.flags & kFlagAnimateOnce) != 0) {
        // The last frame stays; its timer stops.
        c.period = 0;
        c.deadline = 0;
        return kScrAnimationEnded;
      }
      if ((c.flags & kFlagAnimateRepeat) != 0 && c.frame != 0) {
        c.frame = 0;
        return kScrRedraw;
      }
      return kScrKeepRunning;
    }
    default: return kScrKeepRunning;
  }
}

uint16_t UScreen::OnKey(UControl& c, uint8_t key, size_t index) {
  const bool hot = c.hasHotKey && (c.hotKey == key || c.hotKey == kAnyKey);
  switch (c.type) {
    case kControlButton:
    case kControlPicture:
    case kControlAction:
      if (c.hasCode && hot) return static_cast<uint16_t>(c.code);
      return kScrKeepRunning;
    case kControlCheckbox:
      if (hot) {
        if (T_Param_Msg* p = ParamOf(c)) p->selected = p->selected != 0 ? 0 : 1;
        dirty_ = true;
        return kScrCheckboxToggled;
      }
      return kScrKeepRunning;
    case kControlMenu: return MenuKey(c, key);
    case kControlEditor: return IsFocusedEditor(index) ? EditorKey(c, key, index) : kScrKeepRunning;
    default: return kScrKeepRunning;
  }
}

uint16_t UScreen::Step(bool) {
  uint16_t result = kScrKeepRunning;
  const int raw = drvGetKey();
  // 0, 252 and 254 are what the keyboard gives when no key was pressed.
  constexpr uint8_t kNoKey[] = {0, 252, 254};
  const uint8_t low = static_cast<uint8_t>(raw & 0xFF);
  const bool haveKey = raw > 0 && low != kNoKey[0] && low != kNoKey[1] && low != kNoKey[2];
  const uint8_t key = haveKey ? auxGetStdKey(low) : 0;
  if (haveKey) result = kScrKeyPressed;
  if (ticking_) {
    uint32_t date = 0, time = 0;
    drvGetDateAndTime(&date, &time);
    if (time != lastSecond_) {
      lastSecond_ = time;
      dirty_ = true;
    }
  }
  for (int pass = 0; pass < 4; ++pass) {
    bool rescan = false;
    for (size_t i = 0; i < controls_.size() && !rescan; ++i) {
      UControl& c = controls_[i];
      if (c.hidden) continue;
      if ((c.flags & kStateBits) != 0 && (c.flags & kStateBits & state_) == 0) continue;
      uint16_t answers[2] = {kScrKeepRunning, kScrKeepRunning};
      const bool timed = c.period > 0 || (c.type == kControlMenu && c.deadline != 0);
      if (timed && drvCheckTimer(c.deadline)) {
        answers[0] = OnTimer(c);
        c.deadline = drvSetTimer(c.period > 0 ? c.period : 300);
      }
      if (c.type == kControlAction && (c.flags & kStateBits & state_) != 0 && c.hasCode) {
        answers[0] = static_cast<uint16_t>(c.code);
      }
      if (haveKey) answers[1] = OnKey(c, key, i);
      for (uint16_t a : answers) {
        if (a == kScrRedraw || a == kScrCheckboxToggled) {
          dirty_ = true;
        } else if (a == kScrRescan) {
          dirty_ = true;
          rescan = true;
        } else if (a != kScrKeepRunning) {
          Draw();
          return a;
        }
      }
    }
    if (!rescan) break;
  }
  Draw();
  return result;
}

void UScreen::Redraw() {
  dirty_ = true;
  Draw();
}

void UScreen::Draw() {
  if (!dirty_) return;
  dirty_ = false;
  auto* canvas = dynamic_cast<TConsoleCanvas*>(adapter::graphics::Display::canvas());
  if (canvas == nullptr) return;
  canvas->Fill(0xFFFFFF);
  for (size_t i = 0; i < controls_.size(); ++i) {
    const UControl& c = controls_[i];
    if (c.hidden || c.type == kControlAction) continue;
    if ((c.flags & kStateBits) != 0 && (c.flags & kStateBits & state_) == 0) continue;
    TConsoleControl tc;
    tc.type = c.type == kControlStatic2 || c.type >= 32 ? static_cast<uint16_t>(kControlStatic) : c.type;
    tc.left = c.left;
    tc.top = c.top;
    tc.right = c.right;
    tc.bottom = c.bottom;
    tc.alignment = c.alignment;
    tc.flags = c.flags;
    tc.text = c.type == kControlEditor ? c.edit : c.text;
    if (const T_Param_Msg* p = ParamOf(c)) {
      tc.has_param = true;
      tc.param_flags = p->flags;
      tc.param_selected = p->selected;
    }
    for (const UMenuItem& item : c.items) tc.items.push_back(item.text);
    if (c.type == kControlMenu && !tc.items.empty() && c.scroll > 0) {
      std::string& text = tc.items[static_cast<size_t>(c.selected)];
      text = text.substr(std::min(text.size(), static_cast<size_t>(c.scroll)));
    }
    tc.first_visible = c.first;
    tc.selected = c.selected;
    if (c.type == kControlClock) {
      drvGetDateAndTime(&tc.date, &tc.time);
    }
    drawControl(*canvas, tc);
  }
  drvRefreshScreen();
}
