// Every registered folder in one fresh temporary folder, and a fresh run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "molvex/platform/run_state.h"
#include "molvex/protocol/heartbeat.h"
#include "molvex/protocol/protocol_timings.h"
#include "molvex/protocol/terminating.h"
#include "pc/paths.h"
#include "molvex/protocol/session_file.h"
#include "pc/program_profile.h"
#include "pc/report.h"
#include "test_support.h"

// Each test gets its own temporary folder, set as the folder for all six path slots, with the
// Molvex profile and string reporting on. Any saved session status is dropped, so a record left by
// an earlier test cannot start a restore. TearDown resets the paths again.
class ProtocolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pcc_ResetPathsForTests();
    pcc_SetProgramProfile(kMolvexProfile);
    EnableReportString(1);
    for (int slot : {PathToProgram, PathToCurrent, PathToIni, PathToLog, PathToResult, PathToLock}) {
      // Each slot holds the folder with a trailing slash, used as a prefix for file names.
      pcc_SetPath(slot, (dir_.path() + "/").c_str());
    }
    tspDropSessionStatus();
  }
  void TearDown() override { pcc_ResetPathsForTests(); }

  std::string Path(const std::string& name) const { return dir_ / name; }
  // Reads this month's log named from "tarn" inside the test folder.
  std::string Log() const { return testsupport::ReadFile(Path(testsupport::MonthlyLogName("tarn"))); }

  testsupport::TempDir dir_;
  RunState run_;
};
