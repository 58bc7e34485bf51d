/*
 * Tests the parameter-file helpers in a temporary folder: a save replaces the whole file, a load
 * copies at most the buffer's size, size 0 deletes, and a failed write keeps the old record with
 * no "~" temporary left behind. Loads must also refuse FIFOs and devices instead of blocking or
 * reading forever.
 */
#include "common/raw_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace common {
namespace {

TEST(RawFile, SaveReplacesAndLoadIsBounded) {
  testsupport::TempDir dir;
  const std::string name = dir / "SESS.D";
  // Longer than the record, so the check below shows a save truncates instead of overwriting in
  // place.
  testsupport::WriteFile(name, std::string(100, 'x'));  // an older, longer file

  const uint8_t record[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(auxSaveParamsByName(name.c_str(), sizeof record, record), 12u);
  EXPECT_EQ(testsupport::ReadFile(name), std::string(reinterpret_cast<const char*>(record), 12));

  uint8_t small[4] = {};
  // The return is the count copied into the 4-byte buffer, not the file's size.
  EXPECT_EQ(auxLoadParamsByName(name.c_str(), sizeof small, small), 4u);
  EXPECT_EQ(small[3], 4);

  uint8_t big[32];
  std::memset(big, 0xEE, sizeof big);
  EXPECT_EQ(auxLoadParamsByName(name.c_str(), sizeof big, big), 12u);
  EXPECT_EQ(big[11], 12);
  // The 0xEE fill at big[12] shows a load never writes past the file's 12 bytes.
  EXPECT_EQ(big[12], 0xEE);
  EXPECT_EQ(auxLoadParamsByName(name.c_str(), 0, big), 12u);  // whole file

  std::vector<uint8_t> all;
  EXPECT_TRUE(auxLoadParamsFile(name.c_str(), all));
  EXPECT_EQ(all.size(), 12u);

  // Size 0 only deletes.
  EXPECT_EQ(auxDoSaveParamsByName(name.c_str(), 0, record, O_SYNC), 0u);
  EXPECT_FALSE(testsupport::FileExists(name));
  EXPECT_EQ(auxLoadParamsByName(name.c_str(), sizeof big, big), 0u);
  EXPECT_FALSE(auxLoadParamsFile(name.c_str(), all));

  EXPECT_EQ(auxSaveParamsByName((dir / "no/such/folder").c_str(), 4, record), 0u);
}

TEST(RawFile, FailedSaveKeepsTheOldRecordWhole) {
  testsupport::TempDir dir;
  const std::string name = dir / "PARA.D";
  testsupport::WriteFile(name, "old record");
  const std::vector<uint8_t> record(4096, 0x5A);
  {
    // A disk that fills up in the middle of the record: writes past 1 KB fail.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so writes past the 1024-byte limit fail with an error instead of killing
    // the test process.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const uint32_t saved1 = auxSaveParamsByName(name.c_str(), static_cast<uint32_t>(record.size()), record.data());
    const uint32_t saved2 =
        auxDoSaveParamsByName(name.c_str(), static_cast<uint32_t>(record.size()), record.data(), O_SYNC);
    // The limit and handler are restored before any check.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(saved1, 0u);
    EXPECT_EQ(saved2, 0u);
  }
  EXPECT_EQ(testsupport::ReadFile(name), "old record");
  // Both failed saves must also have removed their temporary.
  EXPECT_FALSE(testsupport::FileExists(name + "~"));
}

TEST(RawFile, OnlyRegularFilesAreLoaded) {
  testsupport::TempDir dir;
  const std::string fifo = dir / "EMVM.D";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // would block in open
  uint8_t record[12];
  std::vector<uint8_t> all;
  EXPECT_EQ(auxLoadParamsByName(fifo.c_str(), sizeof record, record), 0u);
  EXPECT_FALSE(auxLoadParamsFile(fifo.c_str(), all));
  // Not a regular file, so it is refused before reading.
  EXPECT_FALSE(auxLoadParamsFile("/dev/zero", all));  // would never end
}

TEST(RawFile, DurableReplaceNeverLeavesACutFile) {
  testsupport::TempDir dir;
  const std::string name = dir / "SESS.D";
  testsupport::WriteFile(name, "old record");
  // A temporary left by a crash during an earlier write is simply overwritten.
  testsupport::WriteFile(name + "~", std::string(100, 'x'));
  // Returns 0 on success and an errno value on failure.
  EXPECT_EQ(auxReplaceFileDurably(name.c_str(), "new", 3), 0);
  EXPECT_EQ(testsupport::ReadFile(name), "new");
  EXPECT_FALSE(testsupport::FileExists(name + "~"));

  // A failed write names its cause and leaves the old file as it was.
  EXPECT_EQ(auxReplaceFileDurably((dir / "no/such/SESS.D").c_str(), "x", 1), ENOENT);
  const std::string busy = dir / "busy";
  testsupport::WriteFile(busy, "kept");
  // A folder on the temporary name makes creating the temporary fail.
  ASSERT_EQ(mkdir((busy + "~").c_str(), 0755), 0);  // the temporary name cannot be a file
  EXPECT_NE(auxReplaceFileDurably(busy.c_str(), "lost?", 5), 0);
  EXPECT_EQ(testsupport::ReadFile(busy), "kept");
}

}  // namespace
}  // namespace common
