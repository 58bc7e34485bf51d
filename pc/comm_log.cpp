/*
 * Appends timestamped lines of port traffic to one log file per port and day of the month, gated
 * by a mode set for the whole process; it also holds the statistics switch. On the first write of
 * a new calendar day, the file for that day is checked, and a file last written on another day is
 * deleted, so a name reused a month later starts empty. Each line goes out in a single append
 * write.
 */
#include "pc/comm_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "pc/paths.h"
#include "pc/report.h"

namespace {

constexpr size_t kMode1Limit = 1600;

int g_mode = 0;
int g_statistics = 0;
int g_checked_yday = -1;  // day of the last stale-file check, one value for the process
int g_checked_year = -1;

bool SameDay(const tm& a, const tm& b) { return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday; }

// The file of this day of the month may still hold a month-old log: start it afresh.
void EraseIfStale(const char* path, const tm& today) {
  struct stat st {};
  // With no file there is nothing stale to erase.
  if (stat(path, &st) != 0) return;
  time_t mtime = st.st_mtime;
  tm written {};
  localtime_r(&mtime, &written);
  if (SameDay(written, today)) return;
  if (unlink(path) != 0 && errno != ENOENT) ReportString("Erase old log file %s:%d", path, errno);
}

}  // namespace

extern "C" int pplogToggleLogMode(int mode) {
  int previous = g_mode;
  g_mode = mode;
  return previous;
}

extern "C" int pplogGetLogMode() { return g_mode; }

extern "C" int pplogToggleStatisticMode(int on) {
  int previous = g_statistics;
  g_statistics = on;
  return previous;
}

extern "C" int pplogGetStatisticMode() { return g_statistics; }

extern "C" void LogCommData(int port, char kind, const void* data, size_t length) {
  // Mode 1 drops large exchanges. For example, 1601 bytes are skipped in mode 1 but written in
  // mode 2.
  if (g_mode <= 0) return;
  if (g_mode == 1 && length > kMode1Limit) return;
  // Null data still logs the header, with no payload.
  if (data == nullptr) length = 0;

  timeval tv {};
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  tm now {};
  localtime_r(&secs, &now);

  char path[270];
  // For example, port 3 on the 7th gives "com03-07.log" in the log folder.
  std::snprintf(path, sizeof path, "%scom%02d-%02lu.log", pcc_GetPath(PathToLog), port,
                static_cast<unsigned long>(now.tm_mday));
  // The year and the day of the year together make the check run once per calendar day for this
  // process.
  if (g_checked_yday != now.tm_yday || g_checked_year != now.tm_year) {
    g_checked_yday = now.tm_yday;
    g_checked_year = now.tm_year;
    EraseIfStale(path, now);
  }

  char head[64];
  // For example, the head reads "07.03 14:05:09.042 > " for a '>' line at 14:05:09.042 on 7 March.
  int head_len = std::snprintf(head, sizeof head, "%02lu.%02lu %02lu:%02lu:%02lu.%03lu %c ",
                               static_cast<unsigned long>(now.tm_mday), static_cast<unsigned long>(now.tm_mon + 1),
                               static_cast<unsigned long>(now.tm_hour), static_cast<unsigned long>(now.tm_min),
                               static_cast<unsigned long>(now.tm_sec), static_cast<unsigned long>(tv.tv_usec / 1000),
                               kind);
  // One write per line keeps lines whole when several processes append.
  std::vector<char> line;
  line.reserve(static_cast<size_t>(head_len) + length + 2);
  line.insert(line.end(), head, head + head_len);
  const char* bytes = static_cast<const char*>(data);
  if (length > 0) line.insert(line.end(), bytes, bytes + length);
  line.push_back('\r');
  line.push_back('\n');

  // O_APPEND puts each write at the current end of the file. If the open fails, the line is
  // dropped without a report.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

// The next LogCommData checks its file again, as on a new day.
void pcc_ResetCommLogForTests() {
  g_checked_yday = -1;
  g_checked_year = -1;
}
