/*
 * Gives each UI test a fresh platform: every path slot points at one temporary folder, the default
 * file system is rooted there and the UI devices are registered. Helpers read, write and check
 * files by name inside that folder.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "molvex/platform/file_system.h"
#include "molvex/platform/run_state.h"
#include "molvex/platform/system.h"
#include "molvex/ui/cheque_spool.h"
#include "molvex/ui/ui_registration.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "test_support.h"

// A fresh platform whose folders (current, ini, log, result) are one
// temporary folder, with the console devices registered.
class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.emplace();
    pcc_ResetPathsForTests();
    UnregisterDeviceFactoriesForTests();
    for (int slot : {PathToCurrent, PathToProgram, PathToIni, PathToLog, PathToResult}) {
      pcc_SetPath(slot, Folder().c_str());
    }
    // ChangeDefaultFileSystem hands back the previous file system, which is deleted here.
    delete ISystem::Instance()->ChangeDefaultFileSystem(new TLinFileSystem(Folder().c_str()));
    pcc_GetUImode() = 0;
    RegisterUiDevices();
  }
  void TearDown() override {
    // The display init hook is cleared so that no hook set during a test outlives it.
    drvDisplayInitHook.Set(nullptr);
    run_.reset();
    UnregisterDeviceFactoriesForTests();
    pcc_ResetPathsForTests();
    pcc_GetUImode() = 0;
  }
  std::string Folder() const { return dir_.path() + "/"; }
  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string Read(const std::string& name) const { return testsupport::ReadFile(Path(name)); }
  void Write(const std::string& name, const std::string& content) const { testsupport::WriteFile(Path(name), content); }
  bool Exists(const std::string& name) const { return testsupport::FileExists(Path(name)); }

  testsupport::TempDir dir_;
  std::optional<RunState> run_;  // a fresh run per test
};
