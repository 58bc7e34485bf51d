// The real molvex program, copied into a fresh folder and run there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::WriteFile;

namespace {

// Each test gets a fresh temporary folder holding its own copy of the molvex program. The copy
// runs as a child process with that folder as its working directory, so the INI file, lock folder,
// monthly log and response file "e" all stay inside it.
class MolvexRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // CopyProgram returns the path of the copy, which Run puts in front of the arguments as the
    // program to start.
    molvex_ = testsupport::CopyProgram("molvex", dir_.path());
    // The lock folder has to exist before the program runs: the LockPathVariants case with a
    // missing folder shows that the program then ends with 255 and gives no output.
    mkdir((dir_ / "lock").c_str(), 0755);
  }
  // pinpad.ini with the lock kept inside the test folder, plus extra lines.
  void WriteIni(const std::string& extra = "") {
    // Replaces the whole file on each call, so a second WriteIni in the same test drops the extra
    // lines of the first call instead of adding to them.
    WriteFile(dir_ / "pinpad.ini", "LockPath=" + dir_ / "lock" + "\n" + extra);
  }
  testsupport::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), molvex_);
    // Every run gets no environment entries, no standard input and a 60-second timeout, with the
    // test folder as its current folder.
    return RunProcess(args, {.cwd = dir_.path(), .env = {}, .input = "", .timeout_ms = 60000});
  }
  // All runs within one test write to the same monthly log file, so a find on it also sees lines
  // from earlier runs of that test.
  std::string Log() const { return ReadFile(dir_ / testsupport::MonthlyLogName("tarn")); }

  testsupport::TempDir dir_;
  std::string molvex_;
};

TEST_F(MolvexRun, ReportsLockResultAndLogLines) {
  WriteIni();
  // No PIN pad is configured in these tests, so a purchase of 10000 ends with 99. The exit code
  // and the "return:" line on standard output both carry that result.
  auto r = Run({"1", "10000"});
  EXPECT_EQ(r.exit_code, 99);
  EXPECT_EQ(r.out.substr(0, 9), "Pid file:");
  EXPECT_NE(r.out.find("\nreturn:99\n"), std::string::npos) << r.out;
  std::string log = Log();
  EXPECT_NE(log.find(" VLPILOT: start with arguments '1 10000 '\r\n"), std::string::npos) << log;
  // A purchase gets its request identifier from the clock even when the PIN pad is never reached.
  EXPECT_NE(log.find(" VLPILOT: finished with result 99, GUID="), std::string::npos) << log;
  // The line above only proves that the finish line is there. This check also requires its
  // identifier to be something other than eight zeros.
  EXPECT_EQ(log.find(" VLPILOT: finished with result 99, GUID=00000000\r\n"), std::string::npos) << log;
  // The lock file is named after the program's log name and stays in the lock folder after the run
  // ends.
  EXPECT_TRUE(FileExists(dir_ / "lock/kvto-tarn-main.lock"));
}

TEST_F(MolvexRun, ArgumentWithBlankStaysOneArgument) {
  WriteIni();
  auto r = Run({"26", "/n=two words"});
  // An argument that holds a blank is written to the log in double quotes, followed by the same
  // trailing blank as every other argument.
  EXPECT_NE(Log().find("start with arguments '26 \"/n=two words\" '"), std::string::npos);
  // A 300-digit amount is refused. The process still exits with 99, while only the log carries the
  // detailed code 4300.
  auto too_long = Run({"1", std::string(300, '9')});
  EXPECT_EQ(too_long.exit_code, 99);
  EXPECT_NE(Log().find("finished with result 4300"), std::string::npos);
}

TEST_F(MolvexRun, LockPathVariants) {
  struct Case {
    std::string lock_path;
    int exit_code;
    std::string log_line;
  } cases[] = {
      {dir_ / "lock", 99, ""},
      {dir_ / "lock/", 99, ""},
      {dir_ / "missing", 255, "Can't open dir '" + dir_ / "missing" + "'"},
      {dir_ / "pinpad.ini", 255, "Wrong path '" + dir_ / "pinpad.ini" + "'"},
  };
  // Each case rewrites pinpad.ini. A trailing slash on the lock path works the same as no slash. A
  // path that is missing or names a file ends the run with 255, no output, and a log line that
  // names the path.
  for (const auto& c : cases) {
    WriteFile(dir_ / "pinpad.ini", "LockPath=" + c.lock_path + "\n");
    auto r = Run({"1", "100"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.lock_path;
    if (c.exit_code == 255) {
      EXPECT_EQ(r.out, "") << c.lock_path;
      EXPECT_NE(Log().find(c.log_line), std::string::npos) << c.lock_path;
    }
  }
}

TEST_F(MolvexRun, SecondInstanceEndsSilently) {
  WriteIni();
  std::string lock = dir_ / "lock/kvto-tarn-main.lock";
  // The test itself takes the exclusive, non-blocking flock on the same lock file before the child
  // starts, so the child finds the lock already taken.
  int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = Run({"1", "10000"});
  // The lock is released only after the child has finished, so the child held no lock during its
  // whole run.
  close(fd);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  // The missing start line shows that the second instance stops before it logs its arguments.
  EXPECT_EQ(Log().find("start with arguments"), std::string::npos);
}

TEST_F(MolvexRun, StartsTheSchedulerOnlyWhenAScheduleIsSet) {
  // The script writes a marker file when it runs. The log check below expects the scheduler to
  // start it as './zordel'.
  testsupport::WriteScript(dir_ / "zordel", "echo started > " + dir_ / "zordel.ran" + "\n");
  WriteIni("ScheduledCommand=7\n");
  auto r = Run({"1", "10000"});
  EXPECT_EQ(r.exit_code, 99);
  // A fixed pause is used because the scheduler would run apart from the finished process. The
  // missing marker is trusted only after this wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(FileExists(dir_ / "zordel.ran"));

  WriteIni("ScheduledTime=15\nScheduledCommand=7\n");
  r = Run({"1", "10000"});
  EXPECT_EQ(r.exit_code, 99);
  // Polls for at most 100 × 50 ms, which is 5 seconds, and stops as soon as the marker appears.
  for (int i = 0; i < 100 && !FileExists(dir_ / "zordel.ran"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(FileExists(dir_ / "zordel.ran"));
  EXPECT_NE(Log().find("created process './zordel' with pid"), std::string::npos);
}

TEST_F(MolvexRun, LogFolderAndCurrentFolderFromSettings) {
  // Both folders are relative and end in a slash. The test creates the log folder itself, while
  // the program has to create the current folder.
  WriteIni("LogDir=logs/\nCurrentDir=work/\n");
  mkdir((dir_ / "logs").c_str(), 0755);
  auto r = Run({"1", "10000"});
  EXPECT_EQ(r.exit_code, 99);
  EXPECT_TRUE(FileExists(dir_ / "work"));  // the current folder is created at start
  EXPECT_NE(ReadFile(dir_ / ("logs/" + testsupport::MonthlyLogName("tarn"))).find("start with arguments '1 10000 '"), std::string::npos);
}

TEST_F(MolvexRun, BadCommandLinesAreReportedThroughTheResponseFile) {
  WriteIni();
  // The image file is 350000 bytes, which the /i= case below expects to be refused with 4332.
  WriteFile(dir_ / "huge.jpg", std::string(350000, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string line1;
  } cases[] = {
      {{}, "4300,"},
      {{"0"}, "4301,"},
      {{"109"}, "4301,"},
      {{"23"}, "4301,"},
      {{"1", "100.555"}, "4319,"},
      {{"1", "100", "x"}, "4302,"},
      {{"93", "1"}, "4300,"},
      {{"1", "100", "/q=FFFFFFFF"}, "4332,"},
      {{"1", "100", "/o=bogus"}, "249,"},
      {{"1", "100", "/v=1", "/p=2"}, "4328,"},
      {{"1", "100", "/a=zz"}, "4394,"},
      {{"1", "/i=" + dir_ / "huge.jpg"}, "4332,"},
      {{"1", "/j=" + dir_ / "missing.json"}, "4332,"},
      {{"1", "\"unbalanced", "a b"}, "4319,"},
      {{"1", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"}, "0,"},
  };
  // Whatever the error, every case must leave a 33-line response file, an exit code of 99 and
  // "return:99" on standard output.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    auto r = Run(c.args);
    const std::string text = ReadFile(dir_ / "e");
    // 33 lines: 32 line breaks and none after the last line.
    int breaks = 0;
    // Counts the CRLF pairs, skipping two bytes past each one so that overlapping matches are
    // never counted twice.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++breaks;
    EXPECT_EQ(breaks, 32) << shown;
    auto lines = testsupport::ReadLines(dir_ / "e");
    ASSERT_FALSE(lines.empty()) << shown;
    // "0," marks the case with extra tokens. Its first line is checked against 99 instead of the
    // listed text.
    if (c.line1 == "0,") {
      // Tokens past the twelfth are ignored: the purchase is parsed and goes on to the PIN pad.
      EXPECT_EQ(lines[0], "99,") << shown;  // no PIN pad is configured
    } else {
      EXPECT_EQ(lines[0], c.line1) << shown;
    }
    EXPECT_EQ(r.exit_code, 99) << shown;
    EXPECT_NE(r.out.find("return:99\n"), std::string::npos) << shown;
  }
}

TEST_F(MolvexRun, CheckSupportAnsweredFromTheCache) {
  WriteIni();
  WriteFile(dir_ / "check_sup.ini", "[kernel]\n4000=1\n4001=0\n");
  // The cache holds 1 for 4000, so the answer comes without a PIN pad and the exit code is 0. The
  // cached 0 for 4001 below gives 252 and exit code 99.
  auto yes = Run({"26", "/x=1"});
  EXPECT_EQ(yes.exit_code, 0);
  EXPECT_NE(yes.out.find("return:0\n"), std::string::npos);
  EXPECT_EQ(testsupport::ReadLines(dir_ / "e")[0], "0,");
  auto no = Run({"26", "/x=2"});
  EXPECT_EQ(no.exit_code, 99);
  EXPECT_EQ(testsupport::ReadLines(dir_ / "e")[0], "252,");
  EXPECT_NE(Log().find("finished with result 252"), std::string::npos);
}

}  // namespace

namespace {

// Builds tag bytes, then one length byte, then the value. The value length must fit in one byte,
// which the tests' values all do.
std::string Item(const std::string& tag, const std::string& value) {
  return tag + static_cast<char>(value.size()) + value;  // short values only
}

TEST_F(MolvexRun, LoadsTheOptionalParameterFilesAtStartOnlyWhileTheIndexedOnesAreMissing) {
  WriteIni();
  // A screen record of FF24 fills one 790-byte record: the load is then complete.
  const std::string screen = Item("\xFF\x24", Item("\xDF\x0B", std::string("\x01\x00\x00\x00", 4)) + Item("\xDF\x11", "hello"));
  // The optional file holds a 9F1A item followed directly by the screen item.
  WriteFile(dir_ / "OPT0.R", Item("\x9F\x1A", "\x06\x43") + screen);
  Run({"26"});
  // The 9F1A item is copied byte for byte into EMVM.D. The screen item goes to FF24.D, where it
  // takes a full 790-byte record.
  EXPECT_EQ(ReadFile(dir_ / "EMVM.D"), Item("\x9F\x1A", "\x06\x43"));
  EXPECT_EQ(ReadFile(dir_ / "FF24.D").size(), 790u);
  EXPECT_NE(Log().find("Parameter file 1 of 1 loaded"), std::string::npos) << Log();

  // Now the indexed screens are there: a changed optional file is not read again.
  WriteFile(dir_ / "OPT0.R", Item("\x9F\x1A", "\x09\x99"));
  // FF24.D now exists, so the changed OPT0.R is ignored and EMVM.D still holds the first value.
  Run({"26"});
  EXPECT_EQ(ReadFile(dir_ / "EMVM.D"), Item("\x9F\x1A", "\x06\x43"));
}

}  // namespace
