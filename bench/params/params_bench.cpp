// Loading an optional parameter set of 0.25 to 4 MB into the store (about
// 3,000 records per MB across hashed and sorted parent tags), beside the
// reference of copying the same file in load-sized pieces through the same
// driver file functions.
#include <benchmark/benchmark.h>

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

namespace {

using Bytes = std::vector<uint8_t>;

// Appends tag, length and value. The tag is written as each nonzero byte from the top plus the
// lowest byte always, so 0xDF0B gives DF 0B and 0x8F gives 8F. The length takes one byte below
// 128, 81 n up to 255, else 82 and two bytes, so 600 gives 82 02 58.
void Put(Bytes& out, uint32_t tag, const Bytes& value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint8_t b = static_cast<uint8_t>(tag >> shift);
    if (b != 0 || shift == 0) out.push_back(b);
  }
  const size_t n = value.size();
  if (n < 128) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 256) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
}

// Writes the lowest byte first: Le(0x1234, 4) gives 34 12 00 00.
Bytes Le(uint32_t v, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

// Records of about 340 bytes: screens and texts behind hash indexes, keyed
// records in scrambled order, and some plain tags.
Bytes MakeParameterSet(size_t size, uint32_t& records) {
  // Holds a record's parent tag, the tag of its key, the key's width in bytes and the size of its
  // text.
  struct Kind {
    uint32_t parent;
    uint32_t identity;
    size_t keyBytes;
    size_t text;
  };
  static const Kind kinds[] = {{0xFF24, 0xDF0B, 4, 600}, {0xFF29, 0xDF0B, 4, 500}, {0xFF2D, 0xDF0B, 4, 400},
                               {0xFF10, 0xDF0B, 4, 150},  {0xFF26, 0xDF0B, 4, 500}, {0xFF01, 0xDF0D, 1, 300},
                               {0xFF04, 0xDF0D, 1, 300},  {0xFF2B, 0xDF0D, 1, 400}, {0xFF14, 0xDF0D, 1, 200},
                               {0xFF03, 0x8F, 1, 200}};
  constexpr size_t kKinds = sizeof kinds / sizeof kinds[0];
  Bytes out;
  records = 0;
  // Records are added until the size is reached, so the set can run over by up to one record.
  // Every fortieth step first adds a plain tag from 0xDF8100 to 0xDF813F with a four-byte counter,
  // which records does not count.
  for (uint32_t i = 0; out.size() < size; ++i) {
    if (i % 40 == 0) Put(out, 0xDF8100 + (i / 40) % 64, Le(i, 4));
    const Kind& k = kinds[i % kKinds];
    // Kinds take turns, so nth counts the earlier records of the same kind. A one-byte key with
    // nth 3 is 3 × 167 mod 256 = 245; because 167 is odd, any 256 records in a row get every key
    // once, in scrambled order. FF26 keys never repeat, and other four-byte keys wrap at 1,000.
    const uint32_t nth = i / kKinds;
    // Hashed tags hold up to 1,023 keys; one-byte keys wrap and replace.
    const uint32_t key = k.keyBytes == 1 ? (nth * 167u) % 256u : (k.parent == 0xFF26 ? nth : nth % 1000u);
    Bytes contents;
    Put(contents, k.identity, Le(key, k.keyBytes));
    // Only 0xFF03 records carry a five-byte 0xDF01 value besides the key.
    if (k.parent == 0xFF03) Put(contents, 0xDF01, Le(nth, 5));
    Put(contents, 0xDF11, Bytes(k.text, static_cast<uint8_t>('A' + i % 26)));
    Put(out, k.parent, contents);
    ++records;
  }
  return out;
}

class Folder {
 public:
  // Points every path the code looks up at the temporary folder, trailing slash included.
  Folder() {
    for (int path : {PathToCurrent, PathToProgram, PathToIni, PathToLog, PathToResult}) {
      pcc_SetPath(path, (dir_.path() + "/").c_str());
    }
    NextRun();
  }
  void Write(const std::string& name, const Bytes& bytes) {
    testsupport::WriteFile(dir_ / name, std::string(bytes.begin(), bytes.end()));
  }
  // Erases the data and index file of each parent tag rule, for example FF24.D then FF24.I, by
  // overwriting the 'D' at index 5. It then erases the main bag file and starts a new run.
  void ClearStore() {
    for (uint32_t i = 0; i < kParentTagRules; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%04X.D", static_cast<unsigned>(emvRuleAt(i)->parent & 0xFFFF));
      drvFileErase(name);
      name[5] = 'I';
      drvFileErase(name);
    }
    drvFileErase(kMainBagFile);
    NextRun();
  }

 private:
  // A run of its own, the store empty, over this folder.
  void NextRun() {
    // The old run state is destroyed before the new one is built. The replaced default file system
    // is deleted by the unique_ptr as soon as the statement ends.
    run_.reset();
    run_.emplace();
    std::unique_ptr<IFileSystem> previous(
        ISystem::Instance()->ChangeDefaultFileSystem(new TLinFileSystem((dir_.path() + "/").c_str())));
  }

  testsupport::TempDir dir_;
  std::optional<RunState> run_;
};

void BM_LoadOptionalParams(benchmark::State& state) {
  Folder folder;
  uint32_t records = 0;
  // The argument is in KB: 256 makes a set of at least 262,144 bytes.
  const Bytes set = MakeParameterSet(static_cast<size_t>(state.range(0)) * 1024, records);
  folder.Write("OPT0.R", set);
  for (auto _ : state) {
    // Clearing the store is left out of the time, so each iteration times one load into an empty
    // store.
    state.PauseTiming();
    folder.ClearStore();
    state.ResumeTiming();
    tspLoadOptionalParams();
  }
  // Bytes per second are derived from the set's size times the number of iterations.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.size()));
  state.counters["records"] = records;
}
BENCHMARK(BM_LoadOptionalParams)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

// The floor: the same bytes read and written in batch-sized pieces.
void BM_CopyReference(benchmark::State& state) {
  Folder folder;
  uint32_t records = 0;
  const Bytes set = MakeParameterSet(static_cast<size_t>(state.range(0)) * 1024, records);
  folder.Write("OPT0.R", set);
  // Copies in pieces of kOptionalBatchSize; reading goes on until drvFileRead returns 0.
  std::vector<uint8_t> piece(kOptionalBatchSize);
  for (auto _ : state) {
    const int in = drvFileOpen("OPT0.R", DRV_FILE_READ);
    // COPY.R is opened for writing again on each iteration.
    const int out = drvFileOpen("COPY.R", DRV_FILE_WRITE);
    for (uint32_t n; (n = drvFileRead(in, piece.data(), static_cast<uint32_t>(piece.size()))) > 0;) {
      drvFileWrite(out, piece.data(), n);
    }
    drvFileClose(in);
    drvFileClose(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.size()));
}
BENCHMARK(BM_CopyReference)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
