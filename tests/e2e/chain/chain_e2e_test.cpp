// The chains a cash desk runs, with the real programs only: ferrow, the
// payment program installed beside it as "dravik.out", pinpad-sim as the PIN
// pad on a pseudo-terminal (port 9) and a scripted update server.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sha1.h"
#include "test_http_server.h"
#include "test_support.h"
#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/sim_process.h"

namespace {

using ferrowtest::ScriptedReply;
using ferrowtest::TestHttpServer;
using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

std::string Sha1Hex(const std::string& data) { return TSha1::ToHex(TSha1().HashData(data)); }

std::string Pattern(size_t n, uint8_t seed) {
  const std::vector<uint8_t> bytes = pinpadsim::PatternBytes(n, seed);
  return std::string(bytes.begin(), bytes.end());
}

class ChainE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Start();
    testsupport::CopyProgram("ferrow", dir_.path(), "ferrow");
    testsupport::CopyProgram("molvex-shortwaits", dir_.path(), "dravik.out");
    ::mkdir(P("lock").c_str(), 0755);
    WriteFile(P("pinpad.ini"), "LockPath=" + dir_.path() + "/lock/\nComPort=9\nNewProtocol=1\nSpeed=115200\nEnableUSB=0\n");
    WriteFile(P("CONFIG.INI"), "HostURL=" + server_.address() + "\r\n");
  }
  void TearDown() override { StopPinpad(); }

  std::string P(const std::string& name) const { return dir_ / name; }

  // The PIN pad playing this part, across the programs' runs.
  void StartPinpad(const std::string& part) {
    WriteFile(P("pinpad-part.scn"), part);
    pinpadsim::SimLaunch launch;
    launch.program = testsupport::BuiltProgram("pinpad-sim");
    launch.scenario = P("pinpad-part.scn");
    launch.ptyFolder = dir_.path();
    launch.transcript = P("pinpad.txt");
    launch.files = P("pinpad");
    launch.output = P("pinpad.err");
    std::string error;
    ASSERT_TRUE(sim_.Start(launch, &error)) << error;
  }
  // The PIN pad's exit status once its part is played (it ends when the PC lets go of the port).
  int FinishPinpad() { return sim_.Finish(20000); }
  void StopPinpad() { sim_.Stop(); }
  std::vector<std::string> Transcript() const { return testsupport::ReadLines(P("pinpad.txt")); }
  bool PinpadSaw(const std::string& prefix) const {
    const std::vector<std::string> lines = Transcript();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  testsupport::TempDir dir_;
  TestHttpServer server_;
  pinpadsim::SimProcess sim_;
};

// The server's check of the PIN pad's files names the package (PFLS.BAK) and
// delivers a changed file of it: ferrow's check ends in 44003, it hands the
// package to the worker as "PFLS.R", the worker's operation 36 loads the file
// the list names into the PIN pad, restarts and tests it again, and puts the
// list back as "PFLS.BAK", which turns the result into 0.
TEST_F(ChainE2E, SoftwarePackageGoesFromTheServerIntoThePinpad) {
  ::mkdir(P("Update").c_str(), 0755);
  const std::string list = "* R SOFT.BIN F SOFT.BIN\r\n";
  const std::string fresh = Pattern(7000, 2);
  WriteFile(P("Update/PFLS.BAK"), list);
  WriteFile(P("Update/SOFT.BIN"), Pattern(5000, 1));
  server_.SetFileReply("SOFT.BIN", ScriptedReply::WithLength(fresh));
  server_.SetPathReply("/tarn2-web/block1",
                       ScriptedReply::WithLength(
                           "{\"success\":true,\"body\":{\"COMMANDS\":[{\"CMD\":\"CHECK_FILES\",\"DETAILS\":{\"FILES\":["
                           "{\"FILE_NAME\":\"PFLS.BAK\",\"FILE_SIZE\":\"" + std::to_string(list.size()) +
                           "\",\"FILE_HASH\":\"" + Sha1Hex(list) + "\"},"
                           "{\"FILE_NAME\":\"SOFT.BIN\",\"FILE_SIZE\":\"7000\",\"FILE_HASH\":\"" + Sha1Hex(fresh) +
                           "\"}]}}]}}"));
  // Operation 26 only tests the PIN pad; the run of operation 36 loads the
  // package's file the standard way (this PIN pad has no fast protocol),
  // restarts the PIN pad and then runs its operation.
  StartPinpad(R"(
[pinpad]
fast-load decline=1
expect op=36 within=60000
want-file storage=F name=SOFT.BIN pattern=7000 seed=2
answer code=0 auth=U00001 rrn=612345678920 slip=0070 terminal=00012345 message="ОДОБРЕНО"
)");
  ASSERT_FALSE(HasFatalFailure());

  const testsupport::ProcessResult ferrow = testsupport::RunProcess({P("ferrow")}, {dir_.path(), {}, "", 120000});
  ASSERT_FALSE(ferrow.timed_out);
  const int pinpad = FinishPinpad();
  const std::string log = ReadFile(P("launcher.log"));
  std::string transcript;
  for (const std::string& line : Transcript()) transcript += line + "\n";
  SCOPED_TRACE("launcher.log:\n" + log + "\npinpad:\n" + transcript + ReadFile(P("pinpad.err")));

  EXPECT_EQ(ferrow.exit_code, 0);
  EXPECT_EQ(pinpad, 0);
  EXPECT_NE(log.find("UpdateFlag= 1 \n"), std::string::npos);
  // The server saw the PIN pad's serial number that operation 26 read from it.
  const std::vector<std::string> requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].find("\"SN\":\"000000123456\""), std::string::npos) << requests[0];
  // The downloaded file went into the PIN pad whole, the standard way, and the PIN pad restarted.
  EXPECT_EQ(ReadFile(P("Update/SOFT.BIN")), fresh);
  EXPECT_TRUE(PinpadSaw("fast-file-info F:SOFT.BIN declined"));
  EXPECT_TRUE(PinpadSaw("pc-file-close F:SOFT.BIN length=7000"));
  EXPECT_EQ(ReadFile(P("pinpad/F/SOFT.BIN")), fresh);
  EXPECT_TRUE(PinpadSaw("restart"));
  const std::vector<std::string> lines = Transcript();
  const auto restart = std::find(lines.begin(), lines.end(), "restart");
  EXPECT_NE(std::find(restart, lines.end(), "readiness"), lines.end()) << "no test of the PIN pad after its restart";
  EXPECT_TRUE(FileExists(P("Update/PFLS.BAK")));
  EXPECT_FALSE(FileExists(P("Update/PFLS.R")));
}

// quillet "7" runs the worker's operation 7 and then ferrow; ferrow asks the
// worker for the PIN pad's serial number (operation 26) and sends it to the
// update server, which delivers a changed INI file, a new worker and a new
// ferrow. ferrow installs the worker itself (keeping ".old"); the next
// "quillet 1 10000" installs the new ferrow (keeping ".old") and its new
// worker runs the purchase.
TEST_F(ChainE2E, UpdateDeliveredAfterOperation7IsUsedByTheNextPurchase) {
  testsupport::CopyProgram("quillet", dir_.path(), "quillet");
  const std::string oldWorker = ReadFile(P("dravik.out"));
  const std::string oldFerrow = ReadFile(P("ferrow"));
  // The new programs are other real builds, so that the installed copies can be told apart.
  const std::string newWorker = ReadFile(testsupport::BuiltProgram("molvex"));
  const std::string newFerrow = ReadFile(testsupport::BuiltProgram("ferrow-shorttimeouts"));
  ASSERT_NE(newWorker, oldWorker);
  ASSERT_NE(newFerrow, oldFerrow);
  WriteFile(P("cashinfo.ini"), "Shop=old\n");
  const std::string freshIni = "Shop=new\n";
  server_.SetFileReply("cashinfo.ini", ScriptedReply::WithLength(freshIni));
  server_.SetFileReply("dravik.out.new", ScriptedReply::WithLength(newWorker));
  server_.SetFileReply("ferrow.new", ScriptedReply::WithLength(newFerrow));
  auto file = [](const std::string& name, const std::string& content) {
    return "{\"FILE_NAME\":\"" + name + "\",\"FILE_SIZE\":\"" + std::to_string(content.size()) +
           "\",\"FILE_HASH\":\"" + Sha1Hex(content) + "\"}";
  };
  server_.SetPathReply("/tarn2-web/block1",
                       ScriptedReply::WithLength(
                           "{\"success\":true,\"body\":{\"COMMANDS\":[{\"CMD\":\"CHECK_FILES\",\"DETAILS\":{"
                           "\"TARGET\":\"ECR\",\"FILES\":[" +
                           file("cashinfo.ini", freshIni) + "," + file("dravik.out.new", newWorker) + "," +
                           file("ferrow.new", newFerrow) + "]}}]}}"));
  // quillet's worker runs operation 7, ferrow's worker only tests the PIN pad
  // (operation 26), and the next quillet run's new worker buys.
  StartPinpad(R"(
[pinpad]
expect op=7 within=60000
answer code=0 auth=S00007 rrn=612345678930 slip=0071 terminal=00012345 message="ОДОБРЕНО"
expect op=1 amount=10000 within=120000
answer code=0 auth=P00001 rrn=612345678931 slip=0072 terminal=00012345 message="ОДОБРЕНО"
)");
  ASSERT_FALSE(HasFatalFailure());

  const testsupport::ProcessResult service = testsupport::RunProcess({P("quillet"), "7"}, {dir_.path(), {}, "", 120000});
  ASSERT_FALSE(service.timed_out);
  EXPECT_EQ(service.exit_code, 0);
  // The server was asked with the serial number the worker read from the PIN pad.
  const std::vector<std::string> requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].find("\"SN\":\"000000123456\""), std::string::npos) << requests[0];
  EXPECT_EQ(ReadFile(P("cashinfo.ini")), freshIni);
  EXPECT_EQ(ReadFile(P("dravik.out")), newWorker);
  EXPECT_EQ(ReadFile(P("dravik.out.old")), oldWorker);
  EXPECT_FALSE(FileExists(P("dravik.out.new")));
  EXPECT_EQ(ReadFile(P("ferrow.new")), newFerrow);
  EXPECT_EQ(ReadFile(P("ferrow")), oldFerrow);
  // The response of operation 7 is what the POS finds, not that of ferrow's own worker run.
  EXPECT_NE(ReadFile(P("e")).find("S00007"), std::string::npos) << ReadFile(P("e"));

  const testsupport::ProcessResult purchase =
      testsupport::RunProcess({P("quillet"), "1", "10000"}, {dir_.path(), {}, "", 120000});
  ASSERT_FALSE(purchase.timed_out);
  EXPECT_EQ(purchase.exit_code, 0);
  const int pinpad = FinishPinpad();
  std::string transcript;
  for (const std::string& line : Transcript()) transcript += line + "\n";
  SCOPED_TRACE("launcher.log:\n" + ReadFile(P("launcher.log")) + "\npinpad:\n" + transcript + ReadFile(P("pinpad.err")));
  EXPECT_EQ(pinpad, 0);
  EXPECT_EQ(ReadFile(P("ferrow")), newFerrow);
  EXPECT_EQ(ReadFile(P("ferrow.old")), oldFerrow);
  EXPECT_FALSE(FileExists(P("ferrow.new")));
  // The new worker ran the purchase: the answer is in its response file.
  EXPECT_TRUE(PinpadSaw("request tlv op=1 amount=10000"));
  EXPECT_NE(ReadFile(P("e")).find("P00001"), std::string::npos) << ReadFile(P("e"));
}

}  // namespace
