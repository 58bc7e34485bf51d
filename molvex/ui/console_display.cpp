/*
 * Draws the PIN pad's screens on the process's terminal with ncurses and reads its keys. Open
 * takes the code page and logging setting from the INI values, requires a terminal on stdin and
 * stdout, and creates a screen and three windows placed by PlaceConsoleFrame: frame, text area and
 * bottom line. It then sets colour or monochrome attributes, and Close tears all of this down.
 * PaintCanvas copies a TConsoleCanvas into the text window row by row, converted from cp866, and
 * can log each drawn row. ClearScreen, PaintCanvas and GetKey do nothing while the display is
 * closed.
 */
#include "molvex/ui/console_display.h"

#include <curses.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/codepage.h"
#include "molvex/platform/system.h"
#include "molvex/ui/console_canvas.h"
#include "molvex/ui/display_adapter.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "common/result_codes.h"

namespace {

constexpr const char* kXtermDescription = "/usr/share/terminfo/x/xterm";
constexpr short kPairFrame = 1;   // black on green
constexpr short kPairText = 2;    // white on black
constexpr short kPairMarked = 3;  // black on white
// Escape alone must arrive at once, not after ncurses' default second.
constexpr int kEscapeDelayMs = 25;

}  // namespace

// Only the first character counts: "U..." gives UTF-8, "1..." cp1251 and "8..." cp866. Lowercase
// "u", an empty value and a missing value all fall to KOI8-R.
int ConsoleCodePageMode(const char* value) {
  if (value == nullptr) return common::kCp866ToKoi8r;
  switch (value[0]) {
    case '1':
      return common::kCp866ToCp1251;
    case '8':
      return common::kCp866ToCp866;
    case 'U':
      return common::kCp866ToUtf8;
    default:
      return common::kCp866ToKoi8r;  // "K", anything else and an empty value
  }
}

// Returns false without changes when TERM is already "xterm" or the description file is absent.
// setenv overwrites any other TERM value.
bool EnsureXtermTerminal(const char* terminfo_path) {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "xterm") == 0) return false;
  struct stat st {};
  if (terminfo_path == nullptr || stat(terminfo_path, &st) != 0) return false;
  setenv("TERM", "xterm", 1);
  ReportStringEx(5, "ENV 'TERM' was unset or invalid. Setting to 'xterm'");
  return true;
}

// The text area is centred and the frame starts one row up and three columns left of it. On 25 by
// 80 with a 20 by 8 area, r = 12 - 4 = 8 and c = 40 - 10 = 30, giving {7, 27}. The result can be
// negative on a small terminal; Open clamps it.
ConsolePlacement PlaceConsoleFrame(int lines, int cols, int width, int height, bool left_top_corner) {
  if (left_top_corner) return {0, 0};
  int r = lines / 2 - (height + 1) / 2;
  int c = cols / 2 - width / 2;
  return {r - 1, c - 3};
}

TLinConsoleDisplay::TLinConsoleDisplay() : width_(kConsoleColumns), height_(kConsoleRows) {}

TLinConsoleDisplay::~TLinConsoleDisplay() {
  if (open_) Close();
}

uint16_t TLinConsoleDisplay::Open() {
  if (open_) return 0;
  log_text_ = Ini_IsLogConsoleScreenText() != 0;
  codepage_ = ConsoleCodePageMode(Ini_Codepage());
  EnsureXtermTerminal(kXtermDescription);
  // Without a terminal on both ends ncurses would write its control
  // sequences into whatever reads our output.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return kResultBadData;
  // Multi-byte code pages reach the terminal only with the user's locale.
  std::setlocale(LC_CTYPE, "");
  // newterm yields a SCREEN of its own, which Close must release with delscreen.
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) return kResultBadData;
  set_term(screen_);
  set_escdelay(kEscapeDelayMs);

  // Bit 0x0004 of the UI mode asks for the top-left corner instead of the centre.
  bool left_top = (pcc_GetUImode() & 0x0004) != 0;
  ConsolePlacement at = PlaceConsoleFrame(LINES, COLS, width_, height_, left_top);
  if (at.frame_row < 0) at.frame_row = 0;
  if (at.frame_col < 0) at.frame_col = 0;
  // The frame is two rows and four columns larger than the text area. The text sits one row down
  // and two columns in, and the bottom line lies on the row just below the text, three columns in.
  frame_ = newwin(height_ + 2, width_ + 4, at.frame_row, at.frame_col);
  text_ = newwin(height_, width_, at.frame_row + 1, at.frame_col + 2);
  bottom_ = newwin(1, width_, at.frame_row + 1 + height_, at.frame_col + 3);
  if (frame_ == nullptr || text_ == nullptr || bottom_ == nullptr) {
    // A terminal too small for the frame.
    open_ = true;
    Close();
    return kResultBadData;
  }

  // Monochrome is used when the colour flag is off or the terminal lacks colours, and marks
  // highlighted rows by reverse video instead of a colour pair.
  monochrome_ = !bColorDisplay() || !has_colors();
  if (monochrome_) {
    wattrset(frame_, A_REVERSE);
    wattrset(bottom_, A_REVERSE);
    wattrset(text_, A_BOLD);
  } else {
    start_color();
    init_pair(kPairFrame, COLOR_BLACK, COLOR_GREEN);
    init_pair(kPairText, COLOR_WHITE, COLOR_BLACK);
    init_pair(kPairMarked, COLOR_BLACK, COLOR_WHITE);
    wattrset(frame_, A_BOLD | COLOR_PAIR(kPairFrame));
    wattrset(bottom_, A_BOLD | COLOR_PAIR(kPairFrame));
    wattrset(text_, A_BOLD | COLOR_PAIR(kPairText));
  }
  DrawBorders();
  noecho();
  // nodelay lets wgetch return ERR at once instead of blocking, and keypad turns function keys
  // into single KEY_ codes.
  nodelay(text_, TRUE);
  cbreak();
  curs_set(0);
  keypad(text_, TRUE);
  // The windows are staged with wnoutrefresh and sent together by doupdate in one terminal update.
  wnoutrefresh(frame_);
  wnoutrefresh(text_);
  wnoutrefresh(bottom_);
  doupdate();
  open_ = true;
  return 0;
}

void TLinConsoleDisplay::DrawBorders() {
  box(frame_, 0, 0);
  wborder(bottom_, ' ', ' ', ACS_HLINE, ACS_HLINE, ACS_HLINE, ACS_HLINE, ACS_HLINE, ACS_HLINE);
}

void TLinConsoleDisplay::Close() {
  if (!open_) return;
  // Windows are deleted before endwin, and the cursor hidden in Open is shown again.
  if (bottom_ != nullptr) delwin(bottom_);
  if (text_ != nullptr) delwin(text_);
  if (frame_ != nullptr) delwin(frame_);
  bottom_ = text_ = frame_ = nullptr;
  curs_set(1);
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  open_ = false;
}

void TLinConsoleDisplay::ClearScreen() {
  if (!open_) return;
  werase(frame_);
  werase(text_);
  werase(bottom_);
  // The frame and the bottom line are part of the screen, not of its content.
  DrawBorders();
  wnoutrefresh(frame_);
  wnoutrefresh(text_);
  wnoutrefresh(bottom_);
  doupdate();
}

int TLinConsoleDisplay::GetKey() {
  if (!open_) return 0;
  int key = wgetch(text_);
  // ERR means nothing is waiting under nodelay; a terminal resize is reported as no key too.
  if (key == ERR || key == KEY_RESIZE) return 0;
  return key;
}

bool TLinConsoleDisplay::IsBlankString(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != ' ') return false;
  }
  return true;
}

// Each row opens, appends and closes the log. The line starts with MM.DD hh:mm:ss.mmm taken from
// the date and time fields: time 93005 prints as 09:30:05.
void TLinConsoleDisplay::ReportDisplayString(const char* text, size_t length) {
  if (!log_text_) return;
  std::string path = pcc_MakeFullPath("display.log", PathToLog);
  FILE* log = std::fopen(path.c_str(), "ab");
  if (log == nullptr) return;
  uint32_t date = 0, time_of_day = 0;
  uint16_t msec = 0;
  drvGetDateAndTimeWithMsec(&date, &time_of_day, &msec);
  std::fprintf(log, "%02lu.%02lu %02lu:%02lu:%02lu.%03hu", static_cast<unsigned long>(date / 100 % 100),
               static_cast<unsigned long>(date % 100), static_cast<unsigned long>(time_of_day / 10000),
               static_cast<unsigned long>(time_of_day / 100 % 100), static_cast<unsigned long>(time_of_day % 100),
               msec);
  std::fwrite(text, 1, length, log);
  std::fputs("\r\n", log);
  std::fclose(log);
}

std::unique_ptr<ICanvas> TLinConsoleDisplay::CreateCanvas() {
  return std::make_unique<TConsoleCanvas>(width_, height_);
}

void TLinConsoleDisplay::PaintCanvas(ICanvas* canvas) {
  auto* console = dynamic_cast<TConsoleCanvas*>(canvas);
  if (!open_ || console == nullptr) return;
  // The screen is cleared first, so blank rows skipped below stay empty.
  ClearScreen();
  // Rows are limited to the smaller of canvas and window height, and cells to the window width.
  int rows = console->GetHeight() < height_ ? console->GetHeight() : height_;
  std::vector<char> converted;
  for (int row = 0; row < rows; ++row) {
    std::string_view cells = console->Row(row);
    if (cells.size() > static_cast<size_t>(width_)) cells = cells.substr(0, static_cast<size_t>(width_));
    if (IsBlankString(cells.data(), cells.size())) continue;
    bool marked = console->IsHighLighted(row);
    if (monochrome_) {
      wattrset(text_, marked ? A_REVERSE : A_BOLD);
    } else {
      wattrset(text_, A_BOLD | COLOR_PAIR(marked ? kPairMarked : kPairText));
    }
    // Room for three output bytes per cp866 cell plus a terminator; the conversion reports the
    // length it produced.
    converted.assign(3 * cells.size() + 1, '\0');
    size_t length = common::cp866TranslateEx(converted.data(), converted.size(), cells.data(), cells.size(), codepage_);
    ReportDisplayString(converted.data(), length);
    mvwaddnstr(text_, row, 0, converted.data(), static_cast<int>(length));
    wrefresh(text_);
  }
}

extern "C" void drvBeep() {
  // Only a terminal that the display holds gets the bell; a run without
  // screens must not write control bytes into the POS's output.
  auto* display = dynamic_cast<TLinConsoleDisplay*>(ISystem::Instance()->GetDevice(DEVICE_DISPLAY));
  if (display != nullptr && display->IsOpen()) beep();
}
