// Reprints of arbitrary spool files through the cheque file printer: a cut
// file or a bad record length ends the replay, never the program, and the
// printed text is never more than the spool holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_folder.h"
#include "molvex/platform/file_system.h"
#include "molvex/platform/system.h"
#include "molvex/ui/cheque_spool.h"
#include "molvex/ui/ui_registration.h"
#include "molvex/platform/run_state.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& Folder() {
  static std::string folder = [] {
    const std::string& path = fuzzscratch::Folder("ui_spool_fuzz");
    RegisterUiDevices();
    return path;
  }();
  return folder;
}

// Every input is a run of its own over the scratch folder.
void UseScratchFolder() {
  delete ISystem::Instance()->ChangeDefaultFileSystem(new TLinFileSystem(Folder().c_str()));
}

long FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunState run;
  UseScratchFolder();
  const std::string& folder = Folder();
  std::string spool = folder + kSpoolFileName;
  std::string cheque = folder + "p";
  FILE* f = std::fopen(spool.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::remove(cheque.c_str());

  termReprintLastCheck(1);
  long printed = FileSize(cheque);
  Check(printed >= 0 && printed <= static_cast<long>(size));
  // The reprint counter in a header is the only change to the spool.
  Check(FileSize(spool) == static_cast<long>(size));
  termDoneNewCheck();
  return 0;
}
