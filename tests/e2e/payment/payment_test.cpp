// Payments end to end: every case file, shipped or of the tests, run whole by
// the case runner against the real molvex; then the runs a file cannot say
// (a second run of molvex, a signal in the middle) with their own texts.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "payment_fixture.h"

namespace paymente2e {
namespace {

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

INSTANTIATE_TEST_SUITE_P(Scenario, Cases, ::testing::ValuesIn(CaseFiles()),
                         [](const auto& info) { return CaseTestName(info.param); });

TEST(ScenarioFiles, EveryFolderHasCases) {
  const std::vector<std::string> files = CaseFiles();
  auto in = [&](const std::string& folder) {
    return std::count_if(files.begin(), files.end(), [&](const std::string& f) { return f.rfind(folder, 0) == 0; });
  };
  EXPECT_GT(in(PINPAD_SCENARIOS), 0);
  EXPECT_GT(in(TEST_SCENARIOS), 0);
}

// The runner as a user runs it: one line per case, the first check that
// failed with its file, line and both values, and a failed exit status.
TEST(CaseRunner, AWrongExpectedValueNamesFileLineAndBothValues) {
  testsupport::TempDir dir;
  const std::string approved = dir / "approved.scn";
  const std::string wrong = dir / "wrong.scn";
  const std::string text =
      "[pos]\n"
      "molvex args=\"1 10000\"\n"
      "[pinpad]\n"
      "expect op=1\n"
      "answer code=0 auth=A1B2C3 rrn=612345678901 slip=0042 terminal=00012345 message=\"ОДОБРЕНО\"\n"
      "[checks]\n"
      "exit code=0\n";
  testsupport::WriteFile(approved, text + "response line=1 text=\"0,ОДОБРЕНО\"\n");
  testsupport::WriteFile(wrong, text + "response line=4 text=A1B2C3\nresponse line=1 text=\"0,ОТКАЗ\"\n");
  auto r = testsupport::RunProcess({testsupport::BuiltProgram("pinpad-sim"), "--case", approved, wrong, "--molvex",
                                    testsupport::BuiltProgram("molvex-shortwaits"), "-j", "2"},
                                   {.cwd = "", .env = {}, .input = "", .timeout_ms = 60000});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "ok " + approved + "\nFAILED " + wrong +
                       ": line 9: response line=1 text=\"0,ОТКАЗ\": expected \"0,ОТКАЗ\", found \"0,ОДОБРЕНО\"\n")
      << r.err;
}

// A case with a console needs tmux: without it the case is skipped, not failed.
TEST(CaseRunner, AConsoleCaseWithoutTmuxIsSkipped) {
  testsupport::TempDir dir;
  const std::string path = dir / "console.scn";
  testsupport::WriteFile(path,
                         "[pos]\nini line=\"ShowScreens=1\"\nmolvex args=\"1 10000\"\n[pinpad]\nexpect op=1\n"
                         "answer code=0 auth=A1 rrn=1 slip=1 terminal=1 message=OK\n[console]\nwait text=OK\n");
  auto r = testsupport::RunProcess({testsupport::BuiltProgram("pinpad-sim"), "--case", path, "--molvex",
                                    testsupport::BuiltProgram("molvex-shortwaits")},
                                   {.cwd = "", .env = {"PATH=" + dir.path()}, .input = "", .timeout_ms = 60000});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "skipped " + path + ": needs tmux\n") << r.err;
}

// The first run's PIN pad: a purchase approved.
const char kPurchaseApproved[] = R"(
[pinpad]
expect op=1 form=tlv
print-begin
print text="ОДОБРЕНО"
print-end
answer code=0 auth=A1B2C3 rrn=612345678901 slip=0042 terminal=00012345 message="ОДОБРЕНО"
)";

TEST_F(PaymentTest, MerchantIdIsSentOnce) {
  ASSERT_TRUE(run_->LoadText(std::string(R"(
[pos]
ini line="MerchantID=1234"
molvex args="1 10000"
[checks]
exit code=0
pinpad saw="upload 9F16=1234"
file name=pinpad.ini contains="MerchantID=*1234"
)") + kPurchaseApproved));
  ASSERT_TRUE(run_->PreparePos() && run_->StartPinpad()) << run_->result().why;
  run_->RunPos();
  run_->FinishPinpad();
  run_->Check();
  ASSERT_FALSE(run_->failed()) << run_->result().why;
  // The second run finds the value marked as sent in pinpad.ini.
  std::remove(Path("pinpad.txt").c_str());
  StartPinpadText("again.scn", kPurchaseApproved);
  auto again = run_->RunMolvex({"1", "10000"});
  run_->FinishPinpad();
  const pinpadsim::CaseOutcome& o = run_->outcome();
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(o.pinpadExit, 0) << o.pinpadErr;
  EXPECT_TRUE(Has(o.transcript, "request tlv op=1 ")) << Transcript();
  EXPECT_FALSE(Has(o.transcript, "upload"));
}

class SessionRestore : public PaymentTest {};

TEST_F(SessionRestore, UndeliveredResultIsFetchedAgainNotChargedTwice) {
  // The result folder cannot be made (a file stands in its way): the approval
  // cannot be handed to the POS.
  testsupport::WriteFile(Path("gone"), "not a folder");
  run_->WriteIni("ResultDir=" + Path("gone") + "/\n");
  StartPinpadText("approved.scn", kPurchaseApproved);
  auto first = run_->RunMolvex({"1", "10000"});
  run_->FinishPinpad();
  EXPECT_EQ(run_->outcome().pinpadExit, 0) << run_->outcome().pinpadErr;
  EXPECT_EQ(first.exitCode, 0) << first.out;  // the bank did approve
  EXPECT_FALSE(testsupport::FileExists(Path("e")));
  EXPECT_NE(Log().find("Failed to write response file " + Path("gone/e")), std::string::npos) << Log();
  EXPECT_NE(Log().find("Failed to open cheque file"), std::string::npos);
  const std::string id = pinpadsim::TranscriptRequestId(run_->outcome().transcript, "1");
  ASSERT_FALSE(id.empty());
  // The session still says the purchase is in progress.
  EXPECT_NE(testsupport::ReadFile(Path("SESS.D")).substr(4, 4), std::string(4, '\0'));

  // The POS tries again: the PIN pad still holds the approved purchase and
  // answers the status request for it; no new purchase may follow.
  run_->WriteIni();
  std::remove(Path("pinpad.txt").c_str());
  StartPinpadText("restore-held.scn", R"(
[pinpad]
expect-status amount=10000
answer code=0 auth=A1B2C3 rrn=612345678901 slip=0042 terminal=00012345 message="ОДОБРЕНО"
)");
  auto second = run_->RunMolvex({"1", "10000"});
  run_->FinishPinpad();
  const pinpadsim::CaseOutcome& o = run_->outcome();
  EXPECT_EQ(o.pinpadExit, 0) << o.pinpadErr;
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_TRUE(Has(o.transcript, "status request-id=" + id + " flag=1 amount=10000")) << Transcript();
  EXPECT_EQ(pinpadsim::TranscriptRequestId(o.transcript, "1"), "");
  auto e = Response();
  ASSERT_EQ(e.size(), 33u);
  EXPECT_EQ(e[3], "A1B2C3");
  EXPECT_EQ(testsupport::ReadFile(Path("SESS.D")).substr(4, 4), std::string(4, '\0'));
}

// The process running the program at path, or -1.
pid_t ProcessOf(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (DIR* proc = opendir("/proc")) {
      pid_t found = -1;
      while (dirent* entry = readdir(proc)) {
        char exe[4096];
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        if (path == exe) found = static_cast<pid_t>(std::atoi(entry->d_name));
      }
      closedir(proc);
      if (found > 0) return found;
    }
    usleep(10000);
  }
  return -1;
}

TEST_F(SessionRestore, TerminationSignalLeavesThePurchaseToTheNextRun) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    std::remove(Path("pinpad.txt").c_str());
    std::remove(Path("SESS.D").c_str());
    // A PIN pad that takes the purchase and falls silent.
    StartPinpadText("silent.scn", "[pinpad]\nreadiness status-timeout=5\nexpect op=1\npause ms=4000\n");
    // The cash desk is shut down while the PIN pad works on the purchase.
    std::thread pos([&] {
      for (int i = 0; i < 1000; ++i) {
        if (testsupport::ReadFile(Path("pinpad.txt")).find("request") != std::string::npos) break;
        usleep(10000);
      }
      pid_t pid = ProcessOf(run_->molvex());
      if (pid > 0) kill(pid, signal_number);
    });
    auto r = run_->RunMolvex({"1", "10000"});
    pos.join();
    run_->FinishPinpad();
    EXPECT_EQ(r.exitCode, 128 + signal_number) << r.out;
    EXPECT_EQ(r.out.find("return:"), std::string::npos);
    EXPECT_NE(Log().find("Terminated by signal " + std::to_string(signal_number) + ";"), std::string::npos);
    EXPECT_FALSE(testsupport::FileExists(Path("e")));  // the PIN pad gave no result
    const std::string id = pinpadsim::TranscriptRequestId(run_->outcome().transcript, "1");
    ASSERT_FALSE(id.empty());
    // Still marked as started: the next run asks the PIN pad for this purchase.
    const std::string session = testsupport::ReadFile(Path("SESS.D"));
    ASSERT_EQ(session.size(), 12u);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X",
                  static_cast<unsigned>(static_cast<uint8_t>(session[4]) | static_cast<uint8_t>(session[5]) << 8 |
                                        static_cast<uint8_t>(session[6]) << 16 |
                                        static_cast<unsigned>(static_cast<uint8_t>(session[7])) << 24));
    EXPECT_EQ(hex, id);
  }
}

}  // namespace
}  // namespace paymente2e
