/*
 * Collects case files, names one test per file, runs each file whole through the pinpad-sim case
 * runner, and builds the runner's options from the build's paths, with PAYMENT_E2E_MOLVEX and
 * PAYMENT_E2E_PLUGIN as overrides.
 */
#include "payment_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

namespace paymente2e {

// Keeps only names longer than ".scn" that end in it; a folder that cannot be opened gives an
// empty list, not a failure.
std::vector<std::string> CaseFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".scn") == 0) files.push_back(folder + "/" + name);
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// "dir/menu-scrolls.scn" gives "menu_scrolls"; with no slash, rfind's npos plus one is 0, so the
// whole name is kept.
std::string CaseTestName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  name = name.substr(0, name.find('.'));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

TEST_P(Cases, Run) {
  const pinpadsim::CaseResult r = pinpadsim::RunCase(GetParam(), BuildCaseOptions());
  if (r.status == pinpadsim::CaseStatus::kSkipped) {
    // Only a missing tool may skip a case: the build always gives the runner
    // the plug-in host.
    if (r.why.find("tmux") != std::string::npos && !testsupport::HaveTmux()) GTEST_SKIP() << r.why;
    FAIL() << "skipped although every tool it needs is here: " << r.why;
  }
  EXPECT_EQ(r.status, pinpadsim::CaseStatus::kOk) << r.why << "\n" << r.details;
}

pinpadsim::CaseOptions BuildCaseOptions() {
  pinpadsim::CaseOptions options;
  const char* molvex = std::getenv("PAYMENT_E2E_MOLVEX");
  options.molvex = molvex != nullptr ? molvex : testsupport::BuiltProgram("molvex-shortwaits");
  options.simulator = testsupport::BuiltProgram("pinpad-sim");
  const char* plugin = std::getenv("PAYMENT_E2E_PLUGIN");
  // Only the plug-in file can be overridden; the host is always the built one.
  options.pluginHost = PLUVAN_HOST;
  options.plugin = plugin != nullptr ? plugin : PLUVAN_PLUGIN;
  options.variables = {std::string("SOURCE_DIR=") + SOURCE_DIR};
  return options;
}

std::vector<std::string> CaseFiles() {
  std::vector<std::string> files = CaseFilesIn(PINPAD_SCENARIOS);
  const std::vector<std::string> tests = CaseFilesIn(TEST_SCENARIOS);
  files.insert(files.end(), tests.begin(), tests.end());
  return files;
}

void PaymentTest::StartPinpadText(const std::string& name, const std::string& text) {
  testsupport::WriteFile(Path(name), text);
  // The file is written before the start, which reads it by path.
  ASSERT_TRUE(run_->StartPinpad(Path(name))) << run_->result().why;
}

}  // namespace paymente2e
