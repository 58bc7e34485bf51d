/*
 * Writes timestamped lines to the program's logs. ReportString and its variants format each
 * message into one buffer, add the day, month, time and program tag in front, and append it to a
 * monthly file built from the log folder, the profile's prefix and the year and month.
 * ReportStringEx also filters by category: on its first call it reads the enabled categories from
 * the pinpad keys into module state, which only the test hook clears. ReportError passes its
 * message through ReportString and also writes it, under a seconds-only timestamp, to commerr.log.
 * Each file write opens, appends and closes the file, and a failed write goes to standard error
 * instead of failing the caller.
 */
#include "pc/report.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>

#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/program_profile.h"
#include "pc/pinpad_keys.h"

namespace {

constexpr size_t kLineMax = 1024;
constexpr int kCategories = 50;

bool g_main_log_on = true;
bool g_extended_read = false;
// Filled once by ReadExtendedCategories; g_extended_read stops a second read until
// pcc_ResetExtendedLogForTests clears both.
bool g_extended[kCategories] = {};

struct LocalNow {
  tm parts{};
  int msec = 0;
};

LocalNow Now() {
  LocalNow now;
  timeval tv {};
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &now.parts);
  now.msec = static_cast<int>(tv.tv_usec / 1000);
  return now;
}

// A log that cannot be written never fails its caller, but the line must
// not vanish: it goes to standard error with the reason.
void AppendToFile(const char* path, const char* data, size_t len) {
  int error = 0;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
  } else {
    size_t done = 0;
    while (done < len) {
      ssize_t n = write(fd, data + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 bytes would otherwise loop forever, so it is reported as ENOSPC.
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  if (error == 0) return;
  while (len > 0 && (data[len - 1] == '\n' || data[len - 1] == '\r')) --len;
  std::fprintf(stderr, "log %s not written (%s): %.*s\n", path, std::strerror(error), static_cast<int>(len), data);
}

void ReadExtendedCategories() {
  g_extended_read = true;
  for (int i = 0; i < kCategories; ++i) {
    // Keys are read by index 0, 1, 2 and so on, and the first empty value ends the list; text that
    // is not a number counts as 0 through atoi.
    std::string value = PinpadIndexedText(PinpadKeyFamily::kExtendedLog, static_cast<unsigned>(i));
    if (value.empty()) break;
    int category = std::atoi(value.c_str());
    // A value above 49 stops reading and a negative one is skipped; for example "3", "-1", "60",
    // "7" enables only category 3.
    if (category > 49) break;
    if (category >= 0) g_extended[category] = true;
  }
}

void WriteMainLine(const char* format, va_list args) {
  if (!g_main_log_on) return;
  LocalNow now = Now();
  char line[kLineMax + 2];
  // The prefix may use only kLineMax bytes, which leaves two spare bytes in line for CR LF; if it
  // fails or fills the buffer it is dropped and the message starts at 0.
  int prefix = std::snprintf(line, kLineMax, "%02d.%02d %02d:%02d:%02d.%03d %s: ", now.parts.tm_mday,
                             now.parts.tm_mon + 1, now.parts.tm_hour, now.parts.tm_min, now.parts.tm_sec,
                             now.msec, pcc_GetProgramProfile().log_tag);
  if (prefix < 0 || static_cast<size_t>(prefix) >= kLineMax) prefix = 0;
  std::vsnprintf(line + prefix, kLineMax - static_cast<size_t>(prefix), format, args);
  // vsnprintf keeps the text below kLineMax, so the CR LF below fits in the spare bytes; no
  // terminator is needed after them because len is passed on.
  size_t len = std::strlen(line);  // at most 1023
  line[len++] = '\r';
  line[len++] = '\n';

  char path[4096];
  // One file per month: log folder, profile prefix, two-digit year, two-digit month (1 to 12),
  // then ".log".
  std::snprintf(path, sizeof path, "%s%s%02d%02d.log", pcc_GetPath(PathToLog), pcc_GetProgramProfile().log_prefix,
                now.parts.tm_year % 100, now.parts.tm_mon + 1);
  AppendToFile(path, line, len);
}

}  // namespace

extern "C" void vReportString(const char* format, va_list args) { WriteMainLine(format, args); }

extern "C" void ReportString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteMainLine(format, args);
  va_end(args);
}

extern "C" void ReportStringEx(int category, const char* format, ...) {
  // A profile without extended logging drops every call here, and categories outside 0 to 49 are
  // dropped before the array is indexed.
  if (!pcc_GetProgramProfile().extended_log || category < 0 || category >= kCategories) return;
  if (!g_extended_read) ReadExtendedCategories();
  if (!g_extended[category]) return;
  va_list args;
  va_start(args, format);
  WriteMainLine(format, args);
  va_end(args);
}

extern "C" void EnableReportString(int on) { g_main_log_on = on != 0; }
extern "C" int IsReportStringEnabled() { return g_main_log_on ? 1 : 0; }

extern "C" void ReportError(const char* format, ...) {
  LocalNow now = Now();
  char line[512 + 2];
  int prefix = std::snprintf(line, 512, "%02d.%02d %02d:%02d:%02d ", now.parts.tm_mday, now.parts.tm_mon + 1,
                             now.parts.tm_hour, now.parts.tm_min, now.parts.tm_sec);
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + prefix, 512 - static_cast<size_t>(prefix), format, args);
  va_end(args);
  // Only the part after this function's timestamp goes to the main log, because ReportString puts
  // its own prefix with the program tag in front.
  ReportString("%s", line + prefix);
  size_t len = std::strlen(line);
  line[len++] = '\r';
  line[len++] = '\n';
  char path[4096];
  std::snprintf(path, sizeof path, "%scommerr.log", pcc_GetPath(PathToLog));
  AppendToFile(path, line, len);
}

void pcc_ResetExtendedLogForTests() {
  g_extended_read = false;
  for (bool& on : g_extended) on = false;
}
