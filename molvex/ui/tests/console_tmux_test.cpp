// The console display and keyboard on a real terminal: the demo program
// runs in a detached tmux session of 80 by 24; keys are typed with
// send-keys and the screen is read back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "molvex/ui/param_records.h"
#include "test_support.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RunProcess;

testsupport::ProcessOptions Options(const std::string& cwd, const std::vector<std::string>& env) {
  // Every child process, tmux commands and the demo alike, gets a 30-second timeout.
  testsupport::ProcessOptions options;
  options.cwd = cwd;
  options.env = env;
  options.timeout_ms = 30000;
  return options;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Empty lines are kept, so index i is pane row i. A text ending in a newline gives a final empty
  // string: "a\nb\n" yields "a", "b" and "".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Characters (not bytes) of a UTF-8 line up to byte offset.
size_t ColumnOf(const std::string& line, size_t offset) {
  size_t column = 0;
  for (size_t i = 0; i < offset && i < line.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only lead bytes are counted. The
    // three-byte corner "┌" therefore counts as one column.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

// The escape sequence that sets the style of text on a captured line.
std::string StyleBefore(const std::string& line, const std::string& text) {
  size_t at = line.find(text);
  if (at == std::string::npos) return "(no " + text + ")";
  // The last escape before the text is taken, and everything from it up to the text is returned,
  // such as "\x1b[7m". When no escape precedes the text, the result is empty.
  size_t escape = line.rfind("\x1b[", at);
  return escape == std::string::npos ? "" : line.substr(escape, at - escape);
}

// One tmux server of its own, killed with everything in it at the end.
class TmuxSession {
 public:
  // The socket name carries the process id and a per-case name, so each case gets a tmux server of
  // its own. The destructor kills that server.
  explicit TmuxSession(const std::string& name) : socket_("molvex-ui-" + std::to_string(getpid()) + "-" + name) {}
  ~TmuxSession() { Tmux({"kill-server"}); }

  bool Start(const std::string& folder, const std::string& command) {
    // The coordinates the tests expect depend on this detached 80 by 24 session started in the run
    // folder.
    return Tmux({"new-session", "-d", "-x", "80", "-y", "24", "-c", folder, command}).exit_code == 0;
  }
  ProcessResult Tmux(std::vector<std::string> args) {
    // -L selects the private server and -f /dev/null keeps any user tmux configuration out.
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return RunProcess(args, Options("", {"LANG=C.UTF-8"}));
  }
  std::string Capture(bool attributes = false) {
    std::vector<std::string> args = {"capture-pane", "-p"};
    // -e keeps the colour and attribute escapes in the captured text, which StyleBefore reads.
    if (attributes) args.push_back("-e");
    return Tmux(args).out;
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  // Polls the screen until it shows text (generous bound, never a speed check).
  bool WaitFor(const std::string& text) {
    // 200 polls 50 ms apart wait about ten seconds before giving up.
    for (int i = 0; i < 200; ++i) {
      if (Capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string socket_;
};

class ConsoleOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without tmux these cases are skipped rather than failed.
    if (!testsupport::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    demo_ = testsupport::BuiltProgram("molvex_console_demo");
  }
  std::string Command(const std::string& args = "") const {
    // The UTF-8 locale is set inside the pane as well. Leak detection is switched off so the
    // demo's exit adds no sanitizer report.
    return "env LANG=C.UTF-8 LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 " + demo_ + args;
  }
  // Waits until the demo has written "what" into its output file.
  bool WaitForOutput(const std::string& what) const {
    for (int i = 0; i < 200; ++i) {
      // The demo flushes after each line, so the file can be read while the demo is still running.
      if (testsupport::ReadFile(dir_ / "demo.out").find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  testsupport::TempDir dir_;
  std::string demo_;
};

TEST_F(ConsoleOnTerminal, CentredFrameHighlightCodePageAndKeys) {
  // UTF8 makes the demo convert its cp866 text for the pane, and LogMsg=1 turns on the display.log
  // checked at the end.
  testsupport::WriteFile(dir_ / "pinpad.ini", "CodePage=UTF8\nLogMsg=1\n");
  TmuxSession tmux("centred");
  ASSERT_TRUE(tmux.Start(dir_.path(), Command()));
  ASSERT_TRUE(tmux.WaitFor("READY")) << tmux.Capture();
  std::vector<std::string> screen = SplitLines(tmux.Capture());
  // At least 18 rows are needed to reach the frame's bottom edge on row 17.
  ASSERT_GE(screen.size(), 18u);
  // On 80 by 24 the frame stands at row 5, column 23, 33 columns wide and 13 rows high.
  EXPECT_EQ(ColumnOf(screen[5], screen[5].find("┌")), 23u) << screen[5];
  EXPECT_EQ(ColumnOf(screen[5], screen[5].find("┐")), 55u) << screen[5];
  EXPECT_EQ(ColumnOf(screen[17], screen[17].find("└")), 23u) << screen[17];
  EXPECT_EQ(ColumnOf(screen[10], screen[10].find("│")), 23u) << screen[10];
  // The text area starts at row 6, column 25; the title is centred in its 29 columns.
  EXPECT_EQ(ColumnOf(screen[6], screen[6].find("CONSOLE DEMO")), 25u + 8) << screen[6];
  EXPECT_EQ(ColumnOf(screen[8], screen[8].find("First")), 25u) << screen[8];
  // The button's pixels 54 to 113 are columns 9 and 18 at six pixels a column.
  EXPECT_EQ(ColumnOf(screen[14], screen[14].find("[")), 25u + 9) << screen[14];
  EXPECT_EQ(ColumnOf(screen[14], screen[14].find("]")), 25u + 18) << screen[14];
  // cp866 text reaches a UTF-8 console converted.
  EXPECT_EQ(ColumnOf(screen[12], screen[12].find("Привет")), 25u) << screen[12];

  // The monochrome display shows the selected menu row in reverse video over the whole row.
  std::vector<std::string> styled = SplitLines(tmux.Capture(true));
  ASSERT_GE(styled.size(), 18u);
  // The selected menu row, item 1, is in reverse video, while the first row carries only bold.
  EXPECT_EQ(StyleBefore(styled[9], "Second"), "\x1b[7m") << styled[9];
  EXPECT_EQ(StyleBefore(styled[8], "First"), "\x1b[1m") << styled[8];

  // Keys arrive through the keyboard device with the keyboard codes, then as screen keys.
  tmux.Keys({"Left"});
  // Each batch waits for its last key to reach the output file before the next batch is sent.
  ASSERT_TRUE(WaitForOutput("key 73 std 73"));
  ASSERT_TRUE(tmux.WaitFor("KEY 73 STD 73"));
  tmux.Keys({"Right", "Up", "Down", "Enter", "H", "P", "F1", "F2", "F3", "F4", "DC", "IC", "7"});
  ASSERT_TRUE(WaitForOutput("key 55 std 55"));
  tmux.Keys({"Escape"});
  ASSERT_TRUE(WaitForOutput("key 27 std 27"));
  tmux.Keys({"q"});
  ASSERT_TRUE(WaitForOutput("key 113"));
  std::string keys = testsupport::ReadFile(dir_ / "demo.out");
  // H and P arrive as 72 and 80 just like Up and Down, and DC and IC keep 211 and 210.
  EXPECT_EQ(keys,
            "open=0\nkey 73 std 73\nkey 74 std 74\nkey 72 std 4\nkey 80 std 5\nkey 13 std 13\nkey 72 std 4\n"
            "key 80 std 5\nkey 139 std 1\nkey 26 std 242\nkey 29 std 243\nkey 30 std 244\nkey 211 std 211\n"
            "key 210 std 210\nkey 55 std 55\nkey 27 std 27\nkey 113 std 113\n");

  // Every painted row is logged in the console's code page.
  std::vector<std::string> log = testsupport::ReadLines(dir_ / "display.log");
  ASSERT_FALSE(log.empty());
  bool greeting = false;
  for (const std::string& line : log) {
    // Every log line has an 18-byte prefix with dots at bytes 2 and 14 and a space at byte 5. The
    // greeting row's text starts right after it.
    ASSERT_GE(line.size(), 18u);
    EXPECT_EQ(line[2], '.');
    EXPECT_EQ(line[5], ' ');
    EXPECT_EQ(line[14], '.');
    greeting = greeting || line.find("Привет") == 18;
  }
  EXPECT_TRUE(greeting);
}

TEST_F(ConsoleOnTerminal, LeftTopCornerColourAndSingleByteCodePages) {
  struct Case {
    const char* codepage;
    std::string greeting;  // as logged
  };
  const Case cases[] = {
      {"KOI8", "\xF0\xD2\xC9\xD7\xC5\xD4"},
      {"866", "\x8F\xE0\xA8\xA2\xA5\xE2"},
      {"1251", "\xCF\xF0\xE8\xE2\xE5\xF2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codepage);
    testsupport::TempDir dir;
    // LeftTopCorner=1 moves the frame to row 0, column 0, so the text area starts at row 1, column
    // 2.
    testsupport::WriteFile(dir / "pinpad.ini",
                           std::string("LeftTopCorner=1\nLogMsg=1\nCodePage=") + c.codepage + "\n");
    TmuxSession tmux(c.codepage);
    ASSERT_TRUE(tmux.Start(dir.path(), Command(" --colour")));
    ASSERT_TRUE(tmux.WaitFor("READY")) << tmux.Capture();
    std::vector<std::string> screen = SplitLines(tmux.Capture());
    ASSERT_GE(screen.size(), 13u);
    // A byte offset is enough here because nothing comes before the corner on row 0.
    EXPECT_EQ(screen[0].find("┌"), 0u) << screen[0];
    EXPECT_EQ(ColumnOf(screen[1], screen[1].find("CONSOLE DEMO")), 2u + 8) << screen[1];
    EXPECT_EQ(ColumnOf(screen[3], screen[3].find("First")), 2u) << screen[3];
    // The colour display: frame black on green, the selected row black on white.
    std::vector<std::string> styled = SplitLines(tmux.Capture(true));
    // 42m and 47m are the ANSI green and white backgrounds. The unselected first row must carry no
    // white.
    EXPECT_NE(styled[0].find("42m"), std::string::npos) << styled[0];
    EXPECT_NE(StyleBefore(styled[4], "Second").find("47m"), std::string::npos) << styled[4];
    EXPECT_EQ(StyleBefore(styled[3], "First").find("47m"), std::string::npos) << styled[3];
    tmux.Keys({"q"});
    // The log is read only after the demo has logged the quit key.
    for (int i = 0; i < 200 && testsupport::ReadFile(dir / "demo.out").find("key 113") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string log = testsupport::ReadFile(dir / "display.log");
    // Single-byte code pages log the greeting's six bytes as sent, padded with 23 spaces to the
    // 29-column row and ended by CR LF.
    EXPECT_NE(log.find(c.greeting + std::string(23, ' ') + "\r\n"), std::string::npos);
  }
}

TEST(ConsoleWithoutTerminal, OpeningFailsCleanlyAndTheRunGoesOn) {
  testsupport::TempDir dir;
  // Run directly instead of inside a tmux pane, the demo cannot open the display. It prints only
  // its open code and still exits 0.
  ProcessResult r = RunProcess({testsupport::BuiltProgram("molvex_console_demo")},
                               Options(dir.path(), {"TERM=xterm"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "open=253\n");
}

}  // namespace

namespace {

// Screen descriptions and requests as the PIN pad's parameter data and
// command carry them.
std::vector<uint8_t> Control(uint32_t id, uint32_t type, uint32_t top, uint32_t bottom, const std::string& text = "",
                             uint32_t hotKey = 0) {
  // Each field is a TLV number under its own tag, with left 0 and right 9999. Text and hot key are
  // added only when given.
  std::vector<uint8_t> c;
  tlvbytes::PutNumber(c, 0xDF0D, id);
  tlvbytes::PutNumber(c, 0xDF8041, type);
  tlvbytes::PutNumber(c, 0xDF8042, 0);
  tlvbytes::PutNumber(c, 0xDF8043, top);
  tlvbytes::PutNumber(c, 0xDF8044, 9999);
  tlvbytes::PutNumber(c, 0xDF8045, bottom);
  if (!text.empty()) tlvbytes::PutText(c, 0xDF8047, text);
  if (hotKey != 0) tlvbytes::PutNumber(c, 0xDF8046, hotKey);
  return c;
}

std::string Screen(uint32_t number, const std::vector<std::vector<uint8_t>>& controls) {
  std::vector<uint8_t> record, item;
  // Controls nest as 0xFF25 items inside a record numbered under 0xDF0B, and the record is wrapped
  // in one 0xFF24 item. That is the form written to records.tlv.
  tlvbytes::PutNumber(record, 0xDF0B, number);
  for (const auto& c : controls) tlvbytes::Put(record, 0xFF25, c);
  tlvbytes::Put(item, 0xFF24, record);
  return std::string(item.begin(), item.end());
}

std::string Request(uint32_t number, const std::vector<std::tuple<uint32_t, uint32_t, std::string, std::string>>& params) {
  std::string r;
  auto put = [&r](uint32_t v) {
    // Every number is written big-endian in four bytes, so 120 becomes 00 00 00 78.
    for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<char>(v >> s));
  };
  put(number);
  // After the screen number come a 0 and 60. Each parameter then adds its id, its flags, two zero
  // words and its two texts, each text ended by a NUL.
  put(0);
  put(60);
  for (const auto& [id, flags, text, text2] : params) {
    put(id);
    put(flags);
    put(0);
    put(0);
    r += text + std::string(1, '\0') + text2 + std::string(1, '\0');
  }
  return r;
}

class ScreensOnTerminal : public ConsoleOnTerminal {
 protected:
  void SetUp() override {
    ConsoleOnTerminal::SetUp();
    demo_ = testsupport::BuiltProgram("molvex_screen_demo");
    // UTF8 lets the cp866 texts show as Cyrillic in the captured pane.
    testsupport::WriteFile(dir_ / "pinpad.ini", "CodePage=UTF8\n");
  }
  std::string Reply() {
    for (int i = 0; i < 200; ++i) {
      std::string reply = testsupport::ReadFile(dir_ / "reply.hex");
      // An empty or missing reply file means no answer yet, so it is polled like the screen.
      if (!reply.empty()) return reply;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
};

// "ВЫБОР" and five operations in cp866.
const std::string kChoose = "\x82\x9b\x81\x8e\x90";
const std::string kItems[] = {"\x8f\xae\xaa\xe3\xaf\xaa\xa0", "\x82\xae\xa7\xa2\xe0\xa0\xe2",
                              "\x8e\xe2\xac\xa5\xad\xa0", "\x91\xa2\xa5\xe0\xaa\xa0",
                              "\x81\xa0\xab\xa0\xad\xe1"};

TEST_F(ScreensOnTerminal, MenuScrollsAndAnswersTheChosenItem) {
  testsupport::WriteFile(dir_ / "records.tlv",
                         Screen(120, {Control(1, 0, 0, 7, kChoose), Control(2, 7, 8, 31)}));
  std::string list;
  // The menu's items travel as one text, each item preceded by a backslash.
  for (const std::string& item : kItems) list += "\\" + item;
  testsupport::WriteFile(dir_ / "request.bin", Request(120, {{2, 0, list, "0"}}));
  TmuxSession tmux("menu");
  ASSERT_TRUE(tmux.Start(dir_.path(), Command()));
  ASSERT_TRUE(tmux.WaitFor("ВЫБОР")) << tmux.Capture();
  std::string shown = tmux.Capture();
  EXPECT_NE(shown.find("Покупка"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Отмена"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Сверка"), std::string::npos) << shown;  // three rows: the fourth is below
  // Three Downs reach the fourth item, which scrolls the three-row list by one row.
  tmux.Keys({"Down", "Down", "Down"});
  ASSERT_TRUE(tmux.WaitFor("Сверка")) << tmux.Capture();
  shown = tmux.Capture();
  EXPECT_EQ(shown.find("Покупка"), std::string::npos) << shown;  // scrolled out
  std::vector<std::string> styled = SplitLines(tmux.Capture(true));
  bool selectedReverse = false;
  for (const std::string& line : styled) selectedReverse = selectedReverse || StyleBefore(line, "Сверка") == "\x1b[7m";
  EXPECT_TRUE(selectedReverse);
  tmux.Keys({"Enter"});
  // 8303 (0x206F): the fourth item of a list, and the list parameter handed back.
  EXPECT_EQ(Reply(), "0 0000206f0000000200000000000000000000000000\n");
}

TEST_F(ScreensOnTerminal, EditorEchoesItsDigitsAndCheckboxToggles) {
  testsupport::WriteFile(dir_ / "records.tlv",
                         Screen(121, {Control(1, 0, 0, 7, "AMOUNT"), Control(2, 2, 8, 15),
                                      Control(3, 10, 16, 23, "RECEIPT", 1)}));
  // The digit count sits in bits 16 and up, next to the other two flags. The missing 7 shows that
  // the editor takes no more than six digits.
  const uint32_t sixDigits = 0x0800 | (6u << 16) | 0x0400;
  testsupport::WriteFile(dir_ / "request.bin", Request(121, {{2, sixDigits, "", ""}, {3, 0, "", "0"}}));
  TmuxSession tmux("editor");
  ASSERT_TRUE(tmux.Start(dir_.path(), Command()));
  ASSERT_TRUE(tmux.WaitFor("AMOUNT")) << tmux.Capture();
  // An unchecked checkbox shows "o" before its text and a checked one "v". F1 reaches it as screen
  // key 1, its hot key.
  EXPECT_NE(tmux.Capture().find("o RECEIPT"), std::string::npos) << tmux.Capture();
  tmux.Keys({"1", "2", "3", "4", "5", "6", "7"});
  ASSERT_TRUE(tmux.WaitFor("123456")) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("1234567"), std::string::npos);
  tmux.Keys({"F1"});
  ASSERT_TRUE(tmux.WaitFor("v RECEIPT")) << tmux.Capture();
  // Backspace removes the 6 before 9 is typed, so the reply carries the digits 123459.
  tmux.Keys({"BSpace", "9", "Enter"});
  // 8000, the editor's text, and the checkbox's record.
  EXPECT_EQ(Reply(), "0 00001f400000000200060c00000000000000000031323334353900000000000300000000000000000000000000\n");
}

}  // namespace
