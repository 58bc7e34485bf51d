/*
 * Gives each command-line test its own folder as every path slot, with the program profile,
 * reporting on and the UI mode reset. TearDown resets the time source and paths. Log reads that
 * folder's monthly log.
 */
#include "front_fixture.h"

#include <cstdio>
#include <ctime>

#include "molvex/model/error_messages.h"
#include "molvex/model/last_error.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/program_profile.h"
#include "pc/report.h"
#include "pc/schedule.h"

void FrontFixture::SetUp() {
  pcc_ResetPathsForTests();
  pcc_SetProgramProfile(kMolvexProfile);
  EnableReportString(1);
  pcc_GetUImode() = 0;
  SetErrorMessageLookup(nullptr);
  for (int slot : {PathToProgram, PathToCurrent, PathToIni, PathToLog, PathToResult, PathToLock}) {
    pcc_SetPath(slot, Folder().c_str());
  }
}

void FrontFixture::TearDown() {
  pcc_SetTimeOfDaySourceForTests(nullptr);
  pcc_ResetPathsForTests();
}

// Reads the current month's log from the test folder.
std::string FrontFixture::Log() const {
  return testsupport::ReadFile(Path(testsupport::MonthlyLogName("tarn")));
}
