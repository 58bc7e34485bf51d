#pragma once

#include <gtest/gtest.h>

#include <string>

#include "molvex/platform/run_state.h"
#include "molvex/platform/system.h"
#include "pc/paths.h"
#include "test_support.h"

// A fresh run (its own system object) whose folders all point into a
// temporary folder.
class PlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pcc_ResetPathsForTests();
    pcc_SetPath(PathToProgram, Folder().c_str());
    pcc_SetPath(PathToIni, Folder().c_str());
    pcc_SetPath(PathToLog, Folder().c_str());
  }
  void TearDown() override { pcc_ResetPathsForTests(); }
  std::string Folder() const { return dir_.path() + "/"; }
  std::string Path(const std::string& name) const { return dir_ / name; }

  testsupport::TempDir dir_;
  RunState run_;
};
