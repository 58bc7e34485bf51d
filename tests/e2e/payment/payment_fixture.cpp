#include "payment_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

namespace paymente2e {

namespace {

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

}  // namespace

pinpadsim::CaseOptions BuildCaseOptions() {
  pinpadsim::CaseOptions options;
  const char* molvex = std::getenv("PAYMENT_E2E_MOLVEX");
  options.molvex = molvex != nullptr ? molvex : testsupport::BuiltProgram("molvex-shortwaits");
  options.simulator = testsupport::BuiltProgram("pinpad-sim");
  const char* plugin = std::getenv("PAYMENT_E2E_PLUGIN");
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
  ASSERT_TRUE(run_->StartPinpad(Path(name))) << run_->result().why;
}

}  // namespace paymente2e
