/*
 * Plays the [console] steps of a case against a tmux console. Play finds each step's handler in
 * the keyword table. Text steps capture the console as plain text, split it into rows and place
 * the text where it first shows, turning the byte offset into a column by counting UTF-8
 * characters. Wait and Gone poll the console until a deadline, while the other steps look once.
 * Every step leaves its last capture in screen_ for lastScreen, and a failing step fills the
 * Finding with what was expected and what was found.
 */
#include "tools/pinpad-sim/console_steps.h"

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <vector>

namespace pinpadsim {

namespace {

// A generous bound for the console to show something, not a speed.
const int kDefaultWithinMs = 30000;

// Splits a capture at its newlines. A final newline adds no empty row, and an empty capture gives
// no rows at all, so every text is then not on the console.
std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

// A UTF-8 continuation byte has the form 10xxxxxx: masking the top two bits leaves 0x80 only for
// those bytes.
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The column of a byte offset in a row of UTF-8 text.
int ColumnOf(const std::string& row, size_t offset) {
  // Counts the bytes before offset that begin a character. In "aéb", where é takes two bytes, "b"
  // sits at byte 3 and so at column 2.
  int column = 0;
  for (size_t i = 0; i < offset && i < row.size(); ++i) column += Continuation(row[i]) ? 0 : 1;
  return column;
}

// The character shown at a column of a row ("" past its end).
std::string CharacterAt(const std::string& row, int column) {
  // Walks the row by the first bytes of its characters, counting column down to 0. A negative
  // column never reaches 0, so it yields "" just like a column past the row's end.
  for (size_t i = 0; i < row.size(); ++i) {
    if (Continuation(row[i])) continue;
    if (column-- == 0) {
      size_t end = i + 1;
      while (end < row.size() && Continuation(row[end])) ++end;
      return row.substr(i, end - i);
    }
  }
  return "";
}

struct Place {
  // -1 marks a text that was not found.
  int row = -1;
  int column = -1;
};

// The first row from the top that holds the text wins, and within that row the leftmost match
// found by find; a later showing at another place is never looked at.
Place PlaceOf(const std::string& screen, const std::string& text) {
  const std::vector<std::string> rows = Rows(screen);
  for (size_t r = 0; r < rows.size(); ++r) {
    const size_t at = rows[r].find(text);
    if (at != std::string::npos) return {static_cast<int>(r), ColumnOf(rows[r], at)};
  }
  return {};
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Shown(const Place& p) {
  return p.row < 0 ? "not on the console" : "at row " + std::to_string(p.row) + " column " + std::to_string(p.column);
}

// Where a step wants its text: "on the console", "at row 6", "at row 5 column 23".
std::string Wanted(const Step& step) {
  std::string where;
  if (step.Has("row")) where += " row " + step.Text("row");
  if (step.Has("column")) where += " column " + step.Text("column");
  return where.empty() ? "on the console" : "at" + where;
}

bool AtWantedPlace(const Step& step, const Place& p) {
  // A step without row or column matches any value there, but only the first showing is compared:
  // a text shown at row 2 and again at the wanted row 6 fails.
  return p.row >= 0 && (!step.Has("row") || p.row == step.Number("row", -1)) &&
         (!step.Has("column") || p.column == step.Number("column", -1));
}

// Always returns false, so a caller can end with ok || Fails(...) and return that value.
bool Fails(Finding* f, const std::string& expected, const std::string& found) {
  f->expected = expected;
  f->found = found;
  return false;
}

// Whether the text at offset of a row captured with its attributes is shown
// in reversed video: the SGR sequences before it, read in order.
bool ReversedAt(const std::string& row, size_t offset) {
  // Only escape sequences that begin before the text are read. Each one must be digits and
  // semicolons ending in 'm' to count; any other sequence is skipped. Within a sequence, 0 or an
  // empty parameter clears reversed video, 7 sets it and 27 clears it, and every other code is
  // ignored. The last setting wins, so "\x1b[1;7mOK" shows O reversed, while "\x1b[7m\x1b[0mOK"
  // does not.
  bool reversed = false;
  for (size_t i = row.find("\x1b["); i != std::string::npos && i < offset; i = row.find("\x1b[", i + 1)) {
    const size_t end = row.find_first_not_of("0123456789;", i + 2);
    if (end == std::string::npos || row[end] != 'm') continue;
    std::istringstream params(row.substr(i + 2, end - i - 2));
    std::string p;
    // getline yields no token from an empty parameter list, so the reset for a bare ESC[m has to
    // be made here.
    if (end == i + 2) reversed = false;  // "ESC[m" resets
    while (std::getline(params, p, ';')) {
      if (p.empty() || p == "0")
        reversed = false;
      else if (p == "7")
        reversed = true;
      else if (p == "27")
        reversed = false;
    }
  }
  return reversed;
}

}  // namespace

bool ConsoleSteps::Play(const Step& step, Finding* finding) {
  // The table's console handler is a pointer to a member of ConsoleSteps and is called on this
  // object. An unknown keyword, or a keyword of another section that has no console handler, fails
  // with a finding instead.
  const KeywordForm* spec = FindKeyword(Section::kConsole, step.keyword);
  if (spec == nullptr || spec->handlers.console == nullptr) {
    return Fails(finding, "a console step", "no step '" + step.keyword + "'");
  }
  return (this->*spec->handlers.console)(step, finding);
}

template <typename Holds>
bool ConsoleSteps::Await(const Step& step, Holds holds) {
  // The deadline is counted from the start of the step; within= defaults to 30 seconds.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(step.Number("within", kDefaultWithinMs));
  for (;;) {
    screen_ = console_.Capture();
    // holds is tested before the deadline is, so within=0 still gets one look. screen_ keeps the
    // last capture, and the failure messages of Wait and Gone read it.
    if (holds(screen_)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(50000);
  }
}

bool ConsoleSteps::Wait(const Step& step, Finding* finding) {
  const std::string text = step.Text("text");
  if (Await(step, [&](const std::string& screen) { return AtWantedPlace(step, PlaceOf(screen, text)); })) return true;
  return Fails(
      finding,
      Quoted(text) + " " + Wanted(step) + " within " + std::to_string(step.Number("within", kDefaultWithinMs)) + " ms",
      Quoted(text) + " " + Shown(PlaceOf(screen_, text)));
}

bool ConsoleSteps::Gone(const Step& step, Finding* finding) {
  const std::string text = step.Text("text");
  // Passes only once the text shows at no place on the console.
  if (Await(step, [&](const std::string& screen) { return PlaceOf(screen, text).row < 0; })) return true;
  return Fails(finding,
               Quoted(text) + " gone within " + std::to_string(step.Number("within", kDefaultWithinMs)) + " ms",
               Quoted(text) + " " + Shown(PlaceOf(screen_, text)));
}

bool ConsoleSteps::See(const Step& step, Finding* finding) {
  const std::string text = step.Text("text");
  // See and Absent look once and do not wait.
  screen_ = console_.Capture();
  const Place p = PlaceOf(screen_, text);
  return AtWantedPlace(step, p) || Fails(finding, Quoted(text) + " " + Wanted(step), Quoted(text) + " " + Shown(p));
}

bool ConsoleSteps::Absent(const Step& step, Finding* finding) {
  const std::string text = step.Text("text");
  screen_ = console_.Capture();
  const Place p = PlaceOf(screen_, text);
  return p.row < 0 || Fails(finding, Quoted(text) + " not on the console", Quoted(text) + " " + Shown(p));
}

bool ConsoleSteps::Reversed(const Step& step, Finding* finding) {
  const std::string text = step.Text("text");
  // The styled capture carries the escape sequences that ReversedAt reads, and offsets found in it
  // count those escape bytes. The plain capture goes to screen_ for lastScreen.
  const std::string styled = console_.Capture(true);
  screen_ = console_.Capture();
  bool shown = false;
  for (const std::string& row : Rows(styled)) {
    const size_t at = row.find(text);
    if (at == std::string::npos) continue;
    // Each row is tested at the text's first showing in that row, and any reversed row passes.
    // shown records that the text was seen only in plain video, which is used for the message.
    if (ReversedAt(row, at)) return true;
    shown = true;
  }
  return Fails(finding, Quoted(text) + " in reversed video",
               Quoted(text) + (shown ? " in plain video" : " not on the console"));
}

bool ConsoleSteps::Frame(const Step& step, Finding* finding) {
  screen_ = console_.Capture();
  const std::vector<std::string> rows = Rows(screen_);
  // Each corner is compared with the character at its row and column, in the order top-left,
  // top-right, bottom-left, bottom-right. The first corner that differs is the one reported.
  const int top = static_cast<int>(step.Number("top")), bottom = static_cast<int>(step.Number("bottom"));
  const int left = static_cast<int>(step.Number("left")), right = static_cast<int>(step.Number("right"));
  const struct {
    const char* corner;
    int row;
    int column;
  } corners[] = {{"┌", top, left}, {"┐", top, right}, {"└", bottom, left}, {"┘", bottom, right}};
  for (const auto& c : corners) {
    // A row off the screen gives "", as a column past a row's end does, and the message reports it
    // as nothing.
    const std::string shown = c.row >= 0 && static_cast<size_t>(c.row) < rows.size()
                                  ? CharacterAt(rows[static_cast<size_t>(c.row)], c.column)
                                  : "";
    if (shown != c.corner) {
      const std::string place = " at row " + std::to_string(c.row) + " column " + std::to_string(c.column);
      return Fails(finding, Quoted(c.corner) + place, (shown.empty() ? "nothing" : Quoted(shown)) + place);
    }
  }
  return true;
}

bool ConsoleSteps::Press(const Step& step, Finding* finding) {
  std::istringstream words(step.Text("keys"));
  std::vector<std::string> keys;
  // Splits keys= at whitespace, so "Down Down Enter" becomes three tmux key names, sent in that
  // order.
  for (std::string key; words >> key;) keys.push_back(key);
  if (keys.empty()) return Fails(finding, "keys to type", "none");
  return console_.Keys(keys) || Fails(finding, "the keys typed", "tmux refused them");
}

}  // namespace pinpadsim
