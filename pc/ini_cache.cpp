#include "pc/ini_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <cstdint>
#include <map>

namespace {

// Larger files are not kept; nothing the programs read comes near it.
constexpr off_t kMaxKeptBytes = 16 * 1024 * 1024;
// File times move in coarse steps (a clock tick), so a file rewritten with
// the same size within the step of its last change looks unchanged. What was
// read from a file changed less than this long before the read is therefore
// read again each time, until the file has been quiet for longer.
constexpr int64_t kSettledNs = 200 * 1000 * 1000;
// Older file systems keep whole seconds only (ext3, ext4 with small inodes)
// or even steps of two seconds (FAT): there a rewrite up to two seconds after
// the recorded time may carry the very same time.
constexpr int64_t kCoarseSettledNs = 2000 * 1000 * 1000 + kSettledNs;

void (*g_time_filter)(struct stat&) = nullptr;

void FilterTimes(struct stat& st) {
  if (g_time_filter != nullptr) g_time_filter(st);
}

struct Kept {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  timespec read_at{};
  std::string bytes;
};

int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A time without a fraction of a second most likely comes from a file
// system that keeps no finer times, and tells less.
bool SettledSince(const timespec& read_at, const timespec& time) {
  return Ns(read_at) - Ns(time) > (time.tv_nsec == 0 ? kCoarseSettledNs : kSettledNs);
}

bool Unchanged(const Kept& kept, const struct stat& st) {
  const bool settled = SettledSince(kept.read_at, kept.modified) && SettledSince(kept.read_at, kept.changed);
  return settled && kept.device == st.st_dev && kept.inode == st.st_ino && kept.size == st.st_size &&
         SameTime(kept.modified, st.st_mtim) && SameTime(kept.changed, st.st_ctim);
}

std::map<std::string, Kept>& KeptFiles() {
  static std::map<std::string, Kept> files;
  return files;
}

bool ReadWhole(int fd, off_t size, std::string& out) {
  out.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0) return false;
    if (n == 0) break;  // cut while we read: keep what is there
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return true;
}

}  // namespace

bool IniFileBytes(const char* filename, std::string& bytes) {
  auto& files = KeptFiles();
  struct stat st {};
  // A device or a FIFO is never read as configuration (it may never end or never open).
  const bool found = filename != nullptr && stat(filename, &st) == 0;
  if (found) FilterTimes(st);
  if (!found || !S_ISREG(st.st_mode) || st.st_size > kMaxKeptBytes) {
    if (filename != nullptr) files.erase(filename);
    return false;
  }
  auto it = files.find(filename);
  if (it != files.end() && Unchanged(it->second, st)) {
    bytes = it->second.bytes;
    return true;
  }
  int fd = open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat opened {};
  Kept kept;
  clock_gettime(CLOCK_REALTIME, &kept.read_at);
  const bool examined = fstat(fd, &opened) == 0;
  if (examined) FilterTimes(opened);
  bool ok = examined && S_ISREG(opened.st_mode) && opened.st_size <= kMaxKeptBytes &&
            ReadWhole(fd, opened.st_size, kept.bytes);
  close(fd);
  if (!ok) {
    files.erase(filename);
    return false;
  }
  kept.device = opened.st_dev;
  kept.inode = opened.st_ino;
  kept.size = opened.st_size;
  kept.modified = opened.st_mtim;
  kept.changed = opened.st_ctim;
  bytes = kept.bytes;
  files[filename] = std::move(kept);
  return true;
}

void IniFileChanged(const char* filename) {
  if (filename != nullptr) KeptFiles().erase(filename);
}

void SetIniFileTimeFilterForTest(void (*filter)(struct stat&)) {
  g_time_filter = filter;
  KeptFiles().clear();
}
