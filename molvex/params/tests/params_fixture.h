/*
 * Helpers that build BER-TLV byte strings, and a gtest fixture that gives each test an empty
 * parameter store in a temporary folder of its own. SetUp points every program path at that folder
 * and starts a run through NextRun. NextRun builds a new RunState and installs a default file
 * system rooted in the same folder, so the store's files land where Write, Read and Exists look.
 * ChainOf walks a parent tag's records with the first and next calls to report their keys in chain
 * order.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "molvex/params/params.h"
#include "molvex/platform/file_handles.h"
#include "molvex/platform/file_system.h"
#include "molvex/platform/run_state.h"
#include "molvex/platform/system.h"
#include "pc/paths.h"
#include "test_support.h"

using Bytes = std::vector<uint8_t>;

// One BER-TLV item: the tag's bytes without leading zeros, the shortest length.
inline Bytes Tlv(uint32_t tag, const Bytes& value) {
  Bytes out;
  // Tag bytes go out from the top byte down, and leading zero bytes are skipped. For example,
  // 0xDF0D gives DF 0D and 0xDF805F gives DF 80 5F; the shift == 0 case still writes one byte for
  // tag 0.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint8_t b = static_cast<uint8_t>(tag >> shift);
    if (b != 0 || !out.empty() || shift == 0) out.push_back(b);
  }
  const size_t n = value.size();
  // The length uses the shortest form: a single byte below 128, 81 nn up to 255, and 82 hh ll
  // above that. For example, a 200-byte value gets the length bytes 81 C8.
  if (n < 128) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 256) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The store's files in a fresh temporary folder, the store empty.
class ParamsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pcc_ResetPathsForTests();
    // All five paths name the same folder, so anything the program looks up by path resolves
    // inside the test's temporary directory.
    for (int path : {PathToCurrent, PathToProgram, PathToIni, PathToLog, PathToResult}) {
      pcc_SetPath(path, Folder().c_str());
    }
    NextRun();
    // Clears the load-screens setting so a test starts without one; TearDown clears it again.
    tspSetLoadScreens(nullptr);
  }
  void TearDown() override {
    tspSetLoadScreens(nullptr);
    // The run is dropped before the paths are reset, so its state goes away while the paths it was
    // built with still hold.
    run_.reset();
    pcc_ResetPathsForTests();
  }
  // A run of its own, as the next start of molvex finds the files: the
  // store empty until it is loaded.
  void NextRun() {
    // The previous run's state is destroyed before the new one is built, as happens on a fresh
    // start of the program.
    run_.reset();
    run_.emplace();
    // The replaced default file system comes back from ChangeDefaultFileSystem and is deleted at
    // the end of the scope, when `previous` goes out of it.
    std::unique_ptr<IFileSystem> previous(
        ISystem::Instance()->ChangeDefaultFileSystem(new TLinFileSystem(Folder().c_str())));
  }
  // The trailing "/" lets pcc_SetPath and the file system root join file names directly onto the
  // folder.
  std::string Folder() const { return dir_.path() + "/"; }
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const Bytes& bytes) {
    testsupport::WriteFile(Path(name), std::string(bytes.begin(), bytes.end()));
  }
  Bytes Read(const std::string& name) {
    std::string s = testsupport::ReadFile(Path(name));
    return Bytes(s.begin(), s.end());
  }
  bool Exists(const std::string& name) { return testsupport::FileExists(Path(name)); }
  // Returns the loader's result code; the tests treat 0 as an accepted load.
  uint16_t Load(const Bytes& items) { return tspLoadDataAsTlvTags(items.data(), static_cast<uint32_t>(items.size())); }

  // The records' DF0D values in chain order.
  std::vector<uint32_t> ChainOf(uint32_t parent, uint32_t tag = 0xDF0D) {
    std::vector<uint32_t> values;
    EmvRecord record;
    uint16_t index = 0;
    // The 100000 cap stops the walk even if a chain never ends.
    for (uint16_t n = emvGetFirstParentTag(parent, record, index); n != 0 && values.size() < 100000;
         n = emvGetNextParentTag(parent, record, index)) {
      values.push_back(common::tlvDoGetTagValue(record.tlv, tag, 0xFFFFFFFF));
    }
    return values;
  }

  testsupport::TempDir dir_;
  std::optional<RunState> run_;
};
