// A fresh folder per test with every registered folder pointing into it, and
// the process-wide objects started afresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "environment.h"
#include "log.h"
#include "paths.h"
#include "system.h"
#include "test_support.h"

// Gives each test its own temporary folder and points path slots 0 through 5 at it, each with a
// trailing slash. Logs, traces and INI files written by the code under test therefore land where
// Path, Write and Read look.
class FerrowFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pcc_ResetPathsForTest();
    for (int slot = 0; slot <= 5; ++slot) pcc_SetPath(slot, dir_.path() + "/");
    TSystem::ResetForTest();
    ITerminalEnvironment::ResetForTest();
    TSystem::Instance().StartSystem();
    TSystemTracer::Instance().Enable(SYSTRACE_NONE);
    // Tests that wait on a stalled reply set their own cap after this baseline of 0.
    SetTestTimeoutCap(0);
  }
  void TearDown() override {
    SetTestTimeoutCap(0);
    TSystem::ResetForTest();
    ITerminalEnvironment::ResetForTest();
    pcc_ResetPathsForTest();
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& content) { testsupport::WriteFile(Path(name), content); }
  std::string Read(const std::string& name) const { return testsupport::ReadFile(Path(name)); }

  testsupport::TempDir dir_;
};
