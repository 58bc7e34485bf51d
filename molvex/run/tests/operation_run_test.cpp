// The run of one operation without the PIN pad: the steps before the command
// client, the check-support cache and the seams that later layers fill.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front_fixture.h"
#include "molvex/model/last_error.h"
#include "molvex/run/check_supported.h"
#include "molvex/run/operation_run.h"
#include "molvex/run/report_result.h"
#include "molvex/platform/msec_counter.h"
#include "pc/ini_access.h"
#include "pc/schedule.h"

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Calls made by the steps and by FakeClient are recorded here in order. These globals outlive each
// test, so SetUp clears them.
std::vector<std::string> g_events;
// The code that the client factory reports through its out-parameter. When nonzero, RunOperation
// returns it and never uses the client.
uint16_t g_client_code = 0;
// What FakeClient::Execute returns, which becomes RunOperation's result.
uint16_t g_execute_code = 0;

// Records each call. Execute copies the params' additional amount into the result amount:
// CacheUpdatedAfterSuccessOnly relies on this echo to see function 4004 cached as supported.
class FakeClient : public IOperationClient {
 public:
  void SetDontCloseTerminalConnection() override { g_events.push_back("keep connection"); }
  uint16_t Execute(DavizParams& params, DavizResult& result) override {
    g_events.push_back("execute flags=" + std::to_string(params.GetFlags()));
    result.SetAmount(params.GetAdditionalAmount());
    return g_execute_code;
  }
  // The destructor logs "client gone", so the tests can see that RunOperation released the client
  // as its last step.
  ~FakeClient() override { g_events.push_back("client gone"); }
};

// The fields are positional. As WithoutAClient shows, they are: printer opener, cheque finisher,
// console display, a step that returns true, the optional-file loader, and the client factory.
const OperationRunSteps kSteps{
    [](int canvas) { g_events.push_back("open printer " + std::to_string(canvas)); },
    [] { g_events.push_back("done cheque"); },
    [] { g_events.push_back("console"); },
    [] { return true; },
    [] { g_events.push_back("load optional"); },
    [](DavizParams&, uint16_t& code) -> std::unique_ptr<IOperationClient> {
      g_events.push_back("create client");
      code = g_client_code;
      return std::make_unique<FakeClient>();
    },
};

class OperationRun : public FrontFixture {
 protected:
  // Resets the globals because they keep their values from the previous test.
  void SetUp() override {
    FrontFixture::SetUp();
    g_events.clear();
    g_client_code = 0;
    g_execute_code = 0;
  }
  void TearDown() override {
    FrontFixture::TearDown();
  }
};

TEST_F(OperationRun, StepsInOrderWithAClient) {
  // The clock is shifted for this test only and set back to 0 at its end.
  drvSetClockOffsetForTests(7000);
  WriteFile(Path("pinpad.ini"), "ShowScreens=1\n");
  // Stale files are created so the test can show that RunOperation deletes them before it does its
  // work.
  for (const char* name : {"e", "LW.BMP", "LW.PNG", "vas.xml"}) WriteFile(Path(name), "old");
  DavizParams params;
  params.SetOperType(1);
  params.SetCurrencyType(643);
  DavizResult result;
  EXPECT_EQ(RunOperation(params, result, kSteps), 0);
  EXPECT_NE(params.GetRequestID(), 0u);
  for (const char* name : {"e", "LW.BMP", "LW.PNG", "vas.xml"}) EXPECT_FALSE(FileExists(Path(name))) << name;
  // Expected order: the printer opens with 2 before optional files load; the console shows before
  // the client is made; the connection is kept before execute; the cheque is done before the
  // client goes. The flags combine the ShowScreens=1 flag with the executing flag.
  const std::vector<std::string> expected = {
      "open printer 2", "load optional", "console", "create client", "keep connection",
      "execute flags=" + std::to_string(kDavizFlagShowScreens | kDavizFlagExecuting), "done cheque", "client gone"};
  EXPECT_EQ(g_events, expected);
  uint16_t len = 0;
  // RunOperation adds tag 0x5F2A to the params.
  EXPECT_NE(params.FindExtraTag(0x5F2A, len), nullptr);
  drvSetClockOffsetForTests(0);
}

TEST_F(OperationRun, FailuresClearTheChequeAndSetLastError) {
  g_execute_code = 4322;
  DavizParams purchase;
  purchase.SetOperType(1);
  DavizResult result;
  // The code from Execute becomes both the return value and LastError.
  EXPECT_EQ(RunOperation(purchase, result, kSteps), 4322);
  EXPECT_EQ(LastError(), 4322);
  EXPECT_EQ(g_events.back(), "client gone");
  // After the failure the printer is opened a second time in place of the "done cheque" step, so
  // it is the event just before the client goes.
  EXPECT_EQ(g_events[g_events.size() - 2], "open printer 2");  // reopened: the cheque is discarded
  EXPECT_NE(Log().find("Clear cheque on error 4322"), std::string::npos);

  // A client that comes with a code is discarded unused.
  g_events.clear();
  // A nonzero factory code skips Execute completely, so the connection is never marked to stay
  // open.
  g_client_code = 2004;
  DavizParams second;
  second.SetOperType(53);
  EXPECT_EQ(RunOperation(second, result, kSteps), 2004);
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "keep connection"), 0);
}

TEST_F(OperationRun, WithoutAClientTheFactorysCodeIsTheResult) {
  // The fourth and fifth steps are null, and the factory reports 2004 with no client.
  const OperationRunSteps no_client{
      kSteps.open_printer, kSteps.done_new_check, kSteps.open_console_display, nullptr, nullptr,
      [](DavizParams&, uint16_t& code) -> std::unique_ptr<IOperationClient> {
        code = 2004;
        return nullptr;
      },
  };
  DavizParams params;
  params.SetOperType(2);
  DavizResult result;
  EXPECT_EQ(RunOperation(params, result, no_client), 2004);
  EXPECT_EQ(LastError(), 2004);
  // With no loader, the load step is skipped rather than called.
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "load optional"), 0);  // no loader: step skipped
}

TEST_F(OperationRun, TotalsOutsideTheScheduleAskForNoDownload) {
  // Scheduled at 03:00:00, run at 12:00:00: not the scheduled run.
  WriteFile(Path("pinpad.ini"), "ScheduledTime=03:00:00\nScheduledCommand=7 /o=x\n");
  // The time source gives HHMMSS as an integer: 120000 is 12:00:00. Below, 30001 is 03:00:01,
  // which still counts as the scheduled run.
  pcc_SetTimeOfDaySourceForTests([] { return int32_t{120000}; });
  DavizParams totals;
  totals.SetOperType(7);
  DavizResult result;
  RunOperation(totals, result, kSteps);
  uint16_t len = 0;
  // Totals outside the scheduled time get tag 0xDF45 added.
  EXPECT_NE(totals.FindExtraTag(0xDF45, len), nullptr);

  pcc_SetTimeOfDaySourceForTests([] { return int32_t{30001}; });
  DavizParams scheduled;
  scheduled.SetOperType(7);
  RunOperation(scheduled, result, kSteps);
  EXPECT_EQ(scheduled.FindExtraTag(0xDF45, len), nullptr);
}

TEST_F(OperationRun, ScreensAndChequeFollowTheOperation) {
  WriteFile(Path("pinpad.ini"), "ShowScreens=1\n");
  struct Case {
    uint8_t op;
    bool screens;
    bool cheque;
  };
  // Screens are shown only for operations 1, 7 and 26. A cheque is opened and finished for every
  // operation listed except 26.
  for (const Case& c : {Case{1, true, true}, Case{7, true, true}, Case{29, false, true}, Case{30, false, true},
                        Case{31, false, true}, Case{47, false, true}, Case{53, false, true}, Case{26, true, false}}) {
    g_events.clear();
    DavizParams params;
    params.SetOperType(c.op);
    DavizResult result;
    RunOperation(params, result, kSteps);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "console"), c.screens ? 1 : 0) << int(c.op);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "open printer 2"), c.cheque ? 1 : 0) << int(c.op);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "done cheque"), c.cheque ? 1 : 0) << int(c.op);
  }
}

TEST(ClearChequeOnErrorTable, CodesAndOperations) {
  // Every code is crossed with every operation. The cheque is cleared only when the code is
  // nonzero, not 4300 and not 252, and the operation is not 5, 7, 26 or 42.
  for (uint16_t code : {99, 2000, 2002, 2004, 4322, 4338, 12, 4140, 0, 4300, 252}) {
    for (uint8_t op : {1, 2, 3, 4, 6, 8, 17, 18, 52, 5, 7, 26, 42}) {
      DavizParams params;
      params.SetOperType(op);
      const bool code_listed = code != 0 && code != 4300 && code != 252;
      const bool op_listed = op != 5 && op != 7 && op != 26 && op != 42;
      EXPECT_EQ(ClearChequeOnError(params, code), code_listed && op_listed) << code << " " << int(op);
    }
  }
}

class CheckSupported : public OperationRun {
 protected:
  // Builds an operation-26 request with the asked-for function identifier as its additional value.
  DavizParams Check(uint32_t function) {
    DavizParams params;
    params.SetOperType(26);
    params.SetAdditionalValue(function);
    return params;
  }
};

TEST_F(CheckSupported, CachedAnswersNeedNoPinPad) {
  WriteFile(Path("check_sup.ini"), "[kernel]\n4000=1\n4001=0\n4002=x\n");
  // Set beforehand so the test can tell whether the cache path writes LastError.
  LastError() = 77;
  DavizParams yes = Check(4000);
  DavizResult yes_result;
  EXPECT_EQ(RunOperation(yes, yes_result, kSteps), 0);
  EXPECT_EQ(LastError(), 77) << "an answer from the cache leaves LastError alone";
  // Writes "e" from the cached answer. A supported function returns 0 and starts the first line
  // with "0,".
  EXPECT_EQ(DoReturnDavizCode(0, yes_result, "e", yes), 0);
  EXPECT_EQ(ReadFile(Path("e")).substr(0, 2), "0,");

  DavizParams no = Check(4001);
  DavizResult no_result;
  EXPECT_EQ(RunOperation(no, no_result, kSteps), 0);
  // A cached 0 is turned into code 252 in the response file, with return value 99.
  EXPECT_EQ(DoReturnDavizCode(0, no_result, "e", no), 99);
  EXPECT_EQ(ReadFile(Path("e")).substr(0, 4), "252,");
  // Cached answers create no client and open no printer.
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "create client"), 0);
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "open printer 2"), 0);

  // An unknown value asks the PIN pad.
  DavizParams unknown = Check(4002);
  DavizResult unknown_result;
  RunOperation(unknown, unknown_result, kSteps);
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "create client"), 1);
}

TEST_F(CheckSupported, CacheUpdatedAfterSuccessOnly) {
  // A supported function is remembered once the PIN pad named it.
  DavizParams asked = Check(4004);
  DavizResult result;
  EXPECT_EQ(RunOperation(asked, result, kSteps), 0);
  char value[8];
  // Reads the cache back through the INI access into an 8-byte buffer.
  pcc_GetIniSectionStringSize("check_sup.ini", "kernel", "4004", value, sizeof value);
  EXPECT_STREQ(value, "1");

  // Failed totals leave the cache; successful ones delete it.
  for (uint8_t op : {7, 10, 11}) {
    WriteFile(Path("check_sup.ini"), "[kernel]\n4000=1\n");
    g_execute_code = 99;
    DavizParams failed;
    failed.SetOperType(op);
    RunOperation(failed, result, kSteps);
    EXPECT_TRUE(FileExists(Path("check_sup.ini"))) << int(op);
    g_execute_code = 0;
    DavizParams ok;
    ok.SetOperType(op);
    RunOperation(ok, result, kSteps);
    EXPECT_FALSE(FileExists(Path("check_sup.ini"))) << int(op);
  }
}

TEST_F(CheckSupported, HandlerDirectly) {
  WriteFile(Path("check_sup.ini"), "[kernel]\n4000=1\n");
  DavizParams params = Check(4000);
  DavizResult result;
  {
    // The handler lives only inside this block. The amount is checked after it is destroyed.
    CheckSupportedHandler handler(params, result);
    EXPECT_TRUE(handler.FillFromLocalCash());
  }
  // A cache hit sets the result amount to the function identifier itself.
  EXPECT_EQ(result.GetAmount(), 4000u);
  // An answer naming another function is "not supported" and is not cached as supported.
  DavizParams other = Check(4010);
  DavizResult mismatched;
  mismatched.SetAmount(4011);
  // LastError is 0, so a failure code cannot be what keeps 4010 out of the cache.
  LastError() = 0;
  { CheckSupportedHandler handler(other, mismatched); }
  char value[8];
  pcc_GetIniSectionStringSize("check_sup.ini", "kernel", "4010", value, sizeof value);
  EXPECT_STREQ(value, "");
  // Operation 26 without a function identifier is never answered from the cache.
  DavizParams none = Check(0);
  // Function 0 means no function identifier, so FillFromLocalCash returns false even though the
  // cache holds an entry.
  CheckSupportedHandler handler(none, result);
  EXPECT_FALSE(handler.FillFromLocalCash());
}

}  // namespace
