// Loads arbitrary parameter files and walks arbitrary record files, with the
// store's files confined to a temporary folder. Nothing may crash, hang or
// leave a record file that is not a whole number of records.
//
// Input: a selector byte (low 5 bits: the rule table row whose record file
// is taken from the input; bit 5: also a hash index from the input), a
// 16-bit little-endian length, that many bytes of the optional parameter
// file "OPT0.R", then the record file (and the index, split in half).
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/scratch_folder.h"
#include "molvex/params/params.h"
#include "molvex/platform/file_handles.h"
#include "molvex/platform/file_system.h"
#include "molvex/platform/run_state.h"
#include "molvex/platform/system.h"

namespace {

std::string g_folder;

// Every input runs as a run of its own over the scratch folder.
void UseScratchFolder() {
  std::unique_ptr<IFileSystem> previous(
      ISystem::Instance()->ChangeDefaultFileSystem(new TLinFileSystem(g_folder.c_str())));
}

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen((g_folder + name).c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
}

long FileSize(const std::string& name) {
  FILE* f = std::fopen((g_folder + name).c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fclose(f);
  return n;
}

void Walk(const EmvParentRule& rule) {
  EmvRecord record;
  uint16_t index = 0;
  uint32_t seen = 0;
  for (uint16_t n = emvGetFirstParentTag(rule.parent, record, index); n != 0;
       n = emvGetNextParentTag(rule.parent, record, index)) {
    if (n > kMaxRecordData || ++seen > emvGetRecordCount(rule.parent)) abort();
  }
  uint16_t chain[64];
  if (emvBuildParentTagIndex(0, chain, 64) > 64) abort();
  uint8_t key[4] = {1, 0, 0, 0};
  common::T_TLV_Item id;
  id.tag = rule.identity;
  id.value = key;
  id.length = 4;
  emvGetParentTagWithID(rule.parent, id, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_folder.empty()) g_folder = fuzzscratch::Folder("params_fuzz");
  fuzzscratch::Empty(g_folder);
  RunState run;
  UseScratchFolder();
  if (size < 3) return 0;
  const uint8_t selector = data[0];
  size_t fileSize = static_cast<size_t>(data[1] | (data[2] << 8));
  data += 3;
  size -= 3;
  if (fileSize > size) fileSize = size;
  WriteFile("OPT0.R", data, fileSize);
  data += fileSize;
  size -= fileSize;

  const EmvParentRule* rule = emvRuleAt((selector & 0x1F) % kParentTagRules);
  char name[16];
  std::snprintf(name, sizeof name, "%04X.D", static_cast<unsigned>(rule->parent & 0xFFFF));
  size_t recordBytes = size;
  if ((selector & 0x20) != 0) {
    recordBytes = size / 2;
    std::snprintf(name, sizeof name, "%04X.I", static_cast<unsigned>(rule->parent & 0xFFFF));
    WriteFile(name, data + recordBytes, size - recordBytes);
    std::snprintf(name, sizeof name, "%04X.D", static_cast<unsigned>(rule->parent & 0xFFFF));
  }
  WriteFile(name, data, recordBytes);

  Walk(*rule);
  tspStartupParams();
  tspLoadOptionalParams();
  Walk(*rule);
  if (parGetMainBag().length > kMainBagSize) abort();
  for (uint32_t i = 0; i < kParentTagRules; ++i) {
    const EmvParentRule* r = emvRuleAt(i);
    std::snprintf(name, sizeof name, "%04X.D", static_cast<unsigned>(r->parent & 0xFFFF));
    const long n = FileSize(name);
    if (n > 0 && n % r->recordSize != 0) abort();
  }
  drvCloseAllFiles();
  return 0;
}
