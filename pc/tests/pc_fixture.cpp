/*
 * Puts each piece of global state the tests touch back to a known start before every test: path
 * slots, extended and communication logs, program profile, main log on, communication log mode 0
 * and UI mode 0. Program and ini folders point into the temporary folder; TearDown clears the time
 * source and the paths.
 */
#include "pc_fixture.h"

#include <cstdio>
#include <ctime>

#include "pc/comm_log.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/program_profile.h"
#include "pc/report.h"
#include "pc/schedule.h"

void PcFixture::SetUp() {
  pcc_ResetPathsForTests();
  pcc_ResetExtendedLogForTests();
  pcc_ResetCommLogForTests();
  pcc_SetProgramProfile(kMolvexProfile);
  EnableReportString(1);
  pplogToggleLogMode(0);
  pcc_GetUImode() = 0;
  pcc_SetPath(PathToProgram, Folder().c_str());
  pcc_SetPath(PathToIni, Folder().c_str());
}

std::string PcFixture::MonthlyLog(const std::string& prefix) const {
  return Path(testsupport::MonthlyLogName(prefix));
}

void PcFixture::TearDown() {
  pcc_SetTimeOfDaySourceForTests(nullptr);
  pcc_ResetPathsForTests();
}
