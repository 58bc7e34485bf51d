// The PIN pad's screens as the cashier sees them: the real molvex runs in a
// tmux session of 80 by 24 with its screens shown, pinpad-sim plays a case
// that asks it to run a screen, the test reads the console with capture-pane
// and types with send-keys, and the PIN pad checks the reply records the
// keys produced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "payment_fixture.h"

namespace paymente2e {
namespace {

testsupport::ProcessOptions Quick() {
  testsupport::ProcessOptions options;
  options.env = {"LANG=C.UTF-8"};
  options.timeout_ms = 30000;
  return options;
}

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    rows.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

// The column of byte offset in a UTF-8 row.
size_t ColumnOf(const std::string& row, size_t offset) {
  if (offset == std::string::npos) return std::string::npos;
  size_t column = 0;
  for (size_t i = 0; i < offset && i < row.size(); ++i) column += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
  return column;
}

// The row of the console that shows text, or -1.
int RowOf(const std::vector<std::string>& rows, const std::string& text) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

class ScreensOnConsole : public PaymentTest {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    PaymentTest::SetUp();
    socket_ = "molvex-screens-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) Tmux({"kill-server"});
    PaymentTest::TearDown();
  }

  // The case's POS part, pinpad-sim playing its PIN pad, and molvex in tmux.
  void Start(const std::string& name) {
    ASSERT_TRUE(run_->Load(std::string(SCREEN_SCENARIOS) + "/" + name) && run_->PreparePos() && run_->StartPinpad())
        << run_->result().why;
    std::string command = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 ./molvex";
    for (const std::string& a : run_->args()) command += " " + a;
    command += "; echo $? > molvex.rc";
    ASSERT_EQ(Tmux({"new-session", "-d", "-x", "80", "-y", "24", "-c", run_->folder(), command}).exit_code, 0);
  }
  // Waits for molvex to end, then checks the case.
  void Finish() {
    int i = 0;
    for (; i < 1200 && !testsupport::FileExists(Path("molvex.rc")); ++i) usleep(50000);
    ASSERT_LT(i, 1200) << "molvex did not end\n" << Capture() << Log();
    run_->outcome().exitCode = std::stoi("0" + testsupport::ReadFile(Path("molvex.rc")));
    run_->FinishPinpad();
    run_->Check();
    EXPECT_FALSE(run_->failed()) << run_->result().why << "\n" << Transcript();
  }

  testsupport::ProcessResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return testsupport::RunProcess(args, Quick());
  }
  std::string Capture(bool styled = false) {
    std::vector<std::string> args = {"capture-pane", "-p"};
    if (styled) args.push_back("-e");
    return Tmux(args).out;
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  // Polls the console until it shows text (a generous bound, not a speed).
  bool WaitFor(const std::string& text, bool present = true) {
    for (int i = 0; i < 600; ++i) {
      if ((Capture().find(text) != std::string::npos) == present) return true;
      usleep(50000);
    }
    return false;
  }

  std::string socket_;
};

TEST_F(ScreensOnConsole, MenuScrollsAndThePinpadReceivesTheChosenItem) {
  Start("menu-scrolls.scn");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor("ВЫБОР ОПЕРАЦИИ")) << Capture() << Transcript();
  std::vector<std::string> rows = Rows(Capture());
  // The 29-by-11 frame in the middle of 80 by 24: its corners at rows 5 and 17, columns 23 and 55.
  ASSERT_GE(rows.size(), 18u);
  EXPECT_EQ(ColumnOf(rows[5], rows[5].find("┌")), 23u) << rows[5];
  EXPECT_EQ(ColumnOf(rows[5], rows[5].find("┐")), 55u) << rows[5];
  EXPECT_EQ(ColumnOf(rows[17], rows[17].find("└")), 23u) << rows[17];
  // The title in the first row; the menu placed below it; the hint in the last row.
  const int title = RowOf(rows, "ВЫБОР ОПЕРАЦИИ");
  EXPECT_EQ(title, 6);
  EXPECT_EQ(RowOf(rows, "Покупка"), title + 1);
  EXPECT_EQ(RowOf(rows, "Возврат"), title + 2);
  EXPECT_EQ(RowOf(rows, "Отмена"), title + 3);
  EXPECT_EQ(RowOf(rows, "Сверка"), -1);  // three rows: the fourth item is below
  EXPECT_EQ(RowOf(rows, "ESC - ОТМЕНА"), 16);

  Keys({"Down", "Down", "Down"});
  ASSERT_TRUE(WaitFor("Сверка")) << Capture();
  rows = Rows(Capture());
  EXPECT_EQ(RowOf(rows, "Покупка"), -1);  // scrolled out
  EXPECT_EQ(RowOf(rows, "Сверка"), title + 3);
  bool reversed = false;
  for (const std::string& row : Rows(Capture(true))) {
    const size_t at = row.find("Сверка");
    reversed = reversed || (at != std::string::npos && row.rfind("\x1b[7m", at) != std::string::npos);
  }
  EXPECT_TRUE(reversed) << Capture(true);

  Keys({"Enter"});
  Finish();
}

TEST_F(ScreensOnConsole, EditorEchoesDigitsAndTheCheckboxTicks) {
  Start("editor-checkbox.scn");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor("СУММА")) << Capture() << Transcript();
  std::vector<std::string> rows = Rows(Capture());
  const int title = RowOf(rows, "СУММА");
  EXPECT_EQ(title, 6);
  EXPECT_EQ(RowOf(rows, "o ЧЕК"), title + 2) << Capture();

  Keys({"1", "2", "3", "4", "5", "6", "7"});
  ASSERT_TRUE(WaitFor("123456")) << Capture();
  EXPECT_EQ(Capture().find("1234567"), std::string::npos);  // the seventh digit is refused
  EXPECT_EQ(RowOf(Rows(Capture()), "123456"), title + 1);
  Keys({"F1"});
  ASSERT_TRUE(WaitFor("v ЧЕК")) << Capture();
  Keys({"BSpace"});
  ASSERT_TRUE(WaitFor("123456", false)) << Capture();
  Keys({"9", "Enter"});
  Finish();
}

TEST_F(ScreensOnConsole, BackgroundScreenShowsWhileThePinpadWorks) {
  Start("wallpaper.scn");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor("ЖДИТЕ, ИДЕТ ОПЛАТА")) << Capture() << Transcript();
  std::vector<std::string> rows = Rows(Capture());
  EXPECT_EQ(RowOf(rows, "ЖДИТЕ, ИДЕТ ОПЛАТА"), 6);
  EXPECT_EQ(RowOf(rows, "o ЧЕК"), 8);
  EXPECT_EQ(ColumnOf(rows[5], rows[5].find("┌")), 23u) << rows[5];
  Finish();
}

TEST_F(ScreensOnConsole, ParameterLoadShowsItsScreenUntilThePinpadShowsOne) {
  Start("loading-screen.scn");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitFor("Загрузка...")) << Capture() << Transcript();
  Finish();
}

}  // namespace
}  // namespace paymente2e
