/*
 * Provides the platform's timer, clock, random, status and file calls for programs that have no
 * system object. Time comes from CLOCK_MONOTONIC as 64-bit milliseconds, plus a shift that tests
 * can set. Deadlines are taken from this full counter, while drvGetTimeMSec shows it modulo
 * 1,000,000 s. File names are resolved below the PathToCurrent folder of the path registry, and a
 * failure is reported as kResultBadData.
 */
#include "pc/standalone/drv_standalone.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "pc/paths.h"
#include "common/raw_file.h"
#include "common/result_codes.h"

namespace {

constexpr uint64_t kCounterWrapSeconds = 1000000;

// Added to every counter reading; drvShiftClockForTests replaces this value rather than adding to
// it.
uint64_t g_test_shift_ms = 0;

// Milliseconds of the monotonic clock; 64 bits do not wrap in any run.
uint64_t MonotonicMsec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u + g_test_shift_ms;
}

std::string InCurrentFolder(const char* name) { return pcc_MakeFullPath(name, PathToCurrent); }

}  // namespace

uint64_t drvGetTimeMSec64() { return MonotonicMsec(); }

void drvShiftClockForTests(uint64_t milliseconds) { g_test_shift_ms = milliseconds; }

// Seconds modulo 1,000,000, times 1,000, plus the milliseconds of the second.
extern "C" uint32_t drvGetTimeMSec() { return static_cast<uint32_t>(MonotonicMsec() % (kCounterWrapSeconds * 1000u)); }

extern "C" DrvDeadline drvSetTimer(uint32_t milliseconds) { return drvGetTimeMSec64() + milliseconds; }

// Strictly greater, so a deadline is not yet reached during the millisecond it names.
extern "C" bool drvCheckTimer(DrvDeadline deadline) { return drvGetTimeMSec64() > deadline; }

extern "C" DrvDeadline drvAddTimeToTimer(DrvDeadline deadline, uint32_t milliseconds) {
  return deadline + milliseconds;
}

extern "C" void drvResetTimer() {}

extern "C" void drvWait(uint32_t milliseconds) {
  // nanosleep writes the remaining time back into left, so an interrupted sleep goes on with the
  // rest; any other error ends the wait.
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

extern "C" void drvGetDateAndTime(uint32_t* date, uint32_t* time_of_day) {
  time_t now = std::time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  // Packed as YYYYMMDD, with the year counted from 1900 and the month from 0 in tm.
  if (date != nullptr) {
    *date = static_cast<uint32_t>((parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday);
  }
  if (time_of_day != nullptr) {
    *time_of_day = static_cast<uint32_t>(parts.tm_hour * 10000 + parts.tm_min * 100 + parts.tm_sec);
  }
}

extern "C" void drvGetDateAndTimeWithMsec(uint32_t* date, uint32_t* time_of_day, uint32_t* msec) {
  drvGetDateAndTime(date, time_of_day);
  if (msec != nullptr) *msec = 0;
}

extern "C" uint16_t drvSetDateAndTime(uint32_t, uint32_t) { return 0; }

extern "C" uint16_t drvRandom(uint8_t* bytes) {
  if (bytes == nullptr) return kResultBadData;
  static bool seeded = false;
  if (!seeded) {
    // Like the system object of the payment program: seeded with the time of day.
    uint32_t now = 0;
    drvGetDateAndTime(nullptr, &now);
    // Seeded once per process from the packed HHMMSS time of day; later calls continue the same
    // rand sequence.
    std::srand(now);
    seeded = true;
  }
  // rand() % 256 + 1 gives 1 to 256 and the cast turns 256 into 0; the caller's buffer must hold 8
  // bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(std::rand() % 256 + 1);
  return 0;
}

extern "C" void drvGetStatusInfo(T_CUR_STATUS_INFO* record) {
  if (record == nullptr) return;
  // Every byte of the record, padding included, becomes 0xFF, and then only the first byte of
  // mobile_data is set to 0.
  std::memset(record, 0xFF, sizeof *record);
  record->mobile_data[0] = 0;
}

extern "C" uint16_t drvFileErase(const char* name) {
  if (name == nullptr) return kResultBadData;
  std::string full = InCurrentFolder(name);
  // A missing file counts as erased; any other failure, for example naming a folder, returns
  // kResultBadData.
  if (unlink(full.c_str()) == 0 || errno == ENOENT) return 0;
  return kResultBadData;
}

extern "C" uint16_t drvFileRename(const char* old_name, const char* new_name) {
  if (old_name == nullptr || new_name == nullptr) return kResultBadData;
  // Names that are equal but for letter case return success without touching the file, so the old
  // spelling stays on disk.
  if (strcasecmp(old_name, new_name) == 0) return 0;
  std::string from = InCurrentFolder(old_name);
  std::string to = InCurrentFolder(new_name);
  // Any nonzero result from auxRenameDurably becomes kResultBadData.
  return common::auxRenameDurably(from.c_str(), to.c_str()) == 0 ? 0 : kResultBadData;
}

extern "C" uint16_t drvCreateDirectory(const char* path) {
  if (path == nullptr) return kResultBadData;
  std::string full = InCurrentFolder(path);
  if (full.empty()) return kResultBadData;
  if (mkdir(full.c_str(), 0777) == 0) return 0;
  struct stat st{};
  // EEXIST alone is not enough: the existing entry must be a directory, so a plain file with that
  // name fails.
  if (errno == EEXIST && stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return kResultBadData;
}
