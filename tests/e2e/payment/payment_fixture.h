// Payments end to end through the case runner of pinpad-sim: the real molvex
// in a fresh folder, the PIN pad played by pinpad-sim, a bank host on
// 127.0.0.1, and the case's checks on what molvex left behind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "tools/pinpad-sim/case_runner.h"

namespace paymente2e {

// The runner's options for this build: molvex-shortwaits (or the program
// PAYMENT_E2E_MOLVEX names), the built pinpad-sim, and the POS host plug-in
// with its test host when they were built (PAYMENT_E2E_PLUGIN: another
// plug-in file).
pinpadsim::CaseOptions BuildCaseOptions();

// Every case file: the shipped ones, then those of the tests.
std::vector<std::string> CaseFiles();
// The case files of a folder, in the order of their names.
std::vector<std::string> CaseFilesIn(const std::string& folder);
// A case file's name as a test's name ("menu-scrolls.scn": menu_scrolls).
std::string CaseTestName(const std::string& path);

// Runs the case file of its parameter whole, one test per file.
class Cases : public ::testing::TestWithParam<std::string> {};

// One case run step by step, for runs the file form cannot say.
class PaymentTest : public ::testing::Test {
 protected:
  void SetUp() override { run_ = std::make_unique<pinpadsim::CaseRun>(BuildCaseOptions()); }
  void TearDown() override { run_.reset(); }

  std::string Path(const std::string& name) const { return run_->Path(name); }
  std::vector<std::string> Response() const { return pinpadsim::ResponseLines(run_->folder()); }
  std::string Log() const { return pinpadsim::MolvexLog(run_->folder()); }
  std::string Transcript() const { return testsupport::ReadFile(Path("pinpad.txt")); }
  // The PIN pad playing this text (a [pinpad] part), from a file in the case's folder.
  void StartPinpadText(const std::string& name, const std::string& text);

  std::unique_ptr<pinpadsim::CaseRun> run_;
};

}  // namespace paymente2e
