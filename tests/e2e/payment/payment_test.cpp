// Payments end to end: every scenario file, shipped or of the tests, played
// by pinpad-sim against the real molvex, checked as the file says; a few
// checks that a file cannot say follow below the case they belong to.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "payment_fixture.h"

namespace paymente2e {
namespace {

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class Cases : public PaymentTest, public ::testing::WithParamInterface<std::string> {
 public:
  // The request identifier of the purchase reaches the response file.
  void PurchaseIdentifier() {
    auto e = Response();
    ASSERT_EQ(e.size(), 33u);
    std::string id = e[19];
    EXPECT_TRUE(Has(sim_.transcript, "request tlv op=1 amount=10000 request-id=" + id.substr(id.find_first_not_of('0'))))
        << id << Transcript();
  }
  // Operation 52 names the purchase's request identifier in lower-case hexadecimal.
  void RestoreNamesThePurchase() {
    std::string purchase, restore;
    for (const std::string& line : sim_.transcript) {
      if (line.rfind("request tlv op=1 ", 0) == 0) purchase = line;
      if (line.rfind("request tlv op=52 ", 0) == 0) restore = line;
    }
    ASSERT_FALSE(restore.empty());
    std::string id = purchase.substr(purchase.find("request-id=") + 11);
    id = id.substr(0, id.find(' '));
    std::transform(id.begin(), id.end(), id.begin(), ::tolower);
    EXPECT_NE(restore.find("track2=" + id), std::string::npos) << restore;
  }
  // The cancel notifications keep their pace of 650 ms. Taken up by the PIN
  // pad a little late now and then, each gap may look shorter than it was
  // sent with; together they cannot.
  // The signature's picture as an image reader sees it: the width of the
  // one-bit picture and the rows its track needs.
  void SignatureIsAPicture() {
    auto info = testsupport::RunProcess({"identify", "-format", "%w %h %m", Path("LW.BMP")});
    EXPECT_EQ(info.out, "384 230 BMP3") << info.err;
  }
  // A full parameter load: the begin marker first, then no batch above 1,182 bytes.
  void ParameterBatchesBeginWithTheMarkerAndFit() {
    std::vector<unsigned> lengths;
    std::string first;
    for (const std::string& line : sim_.transcript) {
      unsigned length = 0;
      if (std::sscanf(line.c_str(), "upload-batch length=%u", &length) != 1) continue;
      if (lengths.empty()) first = line;
      lengths.push_back(length);
    }
    ASSERT_GE(lengths.size(), 4u) << Transcript();
    EXPECT_EQ(first, "upload-batch length=2 begins=0002");
    for (size_t i = 1; i < lengths.size(); ++i) EXPECT_LE(lengths[i], 1182u) << i;
  }
  void CancelNotificationsKeepTheirPace() {
    std::vector<long long> at;
    for (const std::string& line : sim_.transcript) {
      long long t = 0;
      if (std::sscanf(line.c_str(), "notify 0x50 at=%lld", &t) == 1) at.push_back(t);
    }
    ASSERT_GE(at.size(), 2u);
    for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 550) << i;
    EXPECT_GE((at.back() - at.front()) / static_cast<long long>(at.size() - 1), 640);
  }
  // A terminal's abort messages: at least 400 ms apart (taken up a little
  // late now and then, a gap may look shorter than it was sent with), still
  // repeated after a status message, and after the state 11 none but the one
  // that may have been on its way already.
  void TerminalAbortsKeepTheirPaceUntilState11() {
    std::vector<long long> at;
    size_t afterStatus4 = 0, afterStatus11 = 0;
    bool status4 = false, status11 = false;
    for (const std::string& line : sim_.transcript) {
      status4 = status4 || line == "status 4";
      status11 = status11 || line == "status 11";
      long long t = 0;
      if (std::sscanf(line.c_str(), "abort at=%lld", &t) != 1) continue;
      at.push_back(t);
      afterStatus4 += status4 && !status11 ? 1 : 0;
      afterStatus11 += status11 ? 1 : 0;
    }
    ASSERT_GE(at.size(), 4u) << Transcript();
    for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 340) << i;
    EXPECT_GE((at.back() - at.front()) / static_cast<long long>(at.size() - 1), 390);
    EXPECT_GE(afterStatus4, 1u) << Transcript();
    EXPECT_LE(afterStatus11, 1u) << Transcript();
  }
};

TEST_P(Cases, Run) {
  RunCase(GetParam());
  static const std::map<std::string, void (Cases::*)()> kMore = {
      {"purchase-approved.scn", &Cases::PurchaseIdentifier},
      {"lost-answer.scn", &Cases::RestoreNamesThePurchase},
      {"abort-from-pos.scn", &Cases::CancelNotificationsKeepTheirPace},
      {"signature.scn", &Cases::SignatureIsAPicture},
      {"params-full-load.scn", &Cases::ParameterBatchesBeginWithTheMarkerAndFit},
      {"ttk-abort-pacing.scn", &Cases::TerminalAbortsKeepTheirPaceUntilState11},
  };
  auto more = kMore.find(FileName(GetParam()));
  if (more != kMore.end()) (this->*more->second)();
}

INSTANTIATE_TEST_SUITE_P(Scenario, Cases, ::testing::ValuesIn(PaymentTest::CaseFiles()), [](const auto& info) {
  std::string name = FileName(info.param);
  name = name.substr(0, name.find('.'));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

class Payment : public PaymentTest {};

TEST_F(Payment, MerchantIdIsSentOnce) {
  const std::string scenario = std::string(TEST_SCENARIOS) + "/upload-once.scn";
  RunCase(scenario);
  ASSERT_TRUE(Has(sim_.transcript, "upload 9F16=1234")) << Transcript();
  // The second run finds the value marked as sent in pinpad.ini.
  std::remove(Path("pinpad.txt").c_str());
  StartPinpad(scenario);
  auto again = RunMolvex({"1", "10000"});
  sim_ = FinishPinpad();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(sim_.exit_code, 0) << sim_.err;
  EXPECT_TRUE(Has(sim_.transcript, "request tlv op=1 ")) << Transcript();
  EXPECT_FALSE(Has(sim_.transcript, "upload"));
}

TEST(ScenarioFiles, EveryFolderHasCases) {
  std::vector<std::string> files = PaymentTest::CaseFiles();
  auto in = [&](const std::string& folder) {
    return std::count_if(files.begin(), files.end(), [&](const std::string& f) { return f.rfind(folder, 0) == 0; });
  };
  EXPECT_GT(in(PINPAD_SCENARIOS), 0);
  EXPECT_GT(in(TEST_SCENARIOS), 0);
}

class SessionRestore : public PaymentTest {
 protected:
  SimResult PlayOnce(const std::string& scenario, testsupport::ProcessResult& run) {
    StartPinpad(scenario);
    run = RunMolvex({"1", "10000"});
    return FinishPinpad();
  }
};

TEST_F(SessionRestore, UndeliveredResultIsFetchedAgainNotChargedTwice) {
  // The result folder cannot be made (a file stands in its way): the approval
  // cannot be handed to the POS.
  testsupport::WriteFile(Path("gone"), "not a folder");
  WriteIni("ResultDir=" + Path("gone") + "/\n");
  testsupport::ProcessResult first;
  sim_ = PlayOnce(std::string(PINPAD_SCENARIOS) + "/purchase-approved.scn", first);
  EXPECT_EQ(sim_.exit_code, 0) << sim_.err;
  EXPECT_EQ(first.exit_code, 0) << first.out;  // the bank did approve
  EXPECT_FALSE(testsupport::FileExists(Path("e")));
  EXPECT_NE(Log().find("Failed to write response file " + Path("gone/e")), std::string::npos) << Log();
  EXPECT_NE(Log().find("Failed to open cheque file"), std::string::npos);
  const std::string id = TranscriptRequestId(sim_.transcript, "1");
  ASSERT_FALSE(id.empty());
  // The session still says the purchase is in progress.
  EXPECT_NE(testsupport::ReadFile(Path("SESS.D")).substr(4, 4), std::string(4, '\0'));

  // The POS tries again: the PIN pad is asked for the held result, not charged again.
  WriteIni();
  std::remove(Path("pinpad.txt").c_str());
  testsupport::ProcessResult second;
  sim_ = PlayOnce(std::string(SOURCE_DIR) + "/tests/e2e/payment/parts/restore-held.scn", second);
  EXPECT_EQ(sim_.exit_code, 0) << sim_.err;
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(Has(sim_.transcript, "status request-id=" + id + " flag=1 amount=10000")) << Transcript();
  EXPECT_EQ(TranscriptRequestId(sim_.transcript, "1"), "");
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
    StartPinpad(std::string(TEST_SCENARIOS) + "/silent-pinpad.scn");
    // The cash desk is shut down while the PIN pad works on the purchase.
    std::thread pos([&] {
      for (int i = 0; i < 1000; ++i) {
        if (testsupport::ReadFile(Path("pinpad.txt")).find("request") != std::string::npos) break;
        usleep(10000);
      }
      pid_t pid = ProcessOf(molvex_);
      if (pid > 0) kill(pid, signal_number);
    });
    auto r = RunMolvex({"1", "10000"});
    pos.join();
    sim_ = FinishPinpad();
    EXPECT_EQ(r.exit_code, 128 + signal_number) << r.out;
    EXPECT_EQ(r.out.find("return:"), std::string::npos);
    EXPECT_NE(Log().find("Terminated by signal " + std::to_string(signal_number) + ";"), std::string::npos);
    EXPECT_FALSE(testsupport::FileExists(Path("e")));  // the PIN pad gave no result
    const std::string id = TranscriptRequestId(sim_.transcript, "1");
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
