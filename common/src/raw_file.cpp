#include "common/raw_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/fd.h"

namespace common {
namespace {

uint32_t ReadUpTo(int fd, uint8_t* out, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// Parameter files are only ever regular files: a device would never end and a
// FIFO would block in open. Anything else is refused with EINVAL.
int OpenRegular(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Writes the bytes to "<name>~", flushes them and renames the temporary over
// the name; 0 or the errno of the failed step, the temporary then removed.
int ReplaceFile(const char* name, const void* bytes, uint32_t size, uint32_t mode, int32_t openFlags) {
  if (name == nullptr || *name == '\0' || (bytes == nullptr && size != 0)) return EINVAL;
  const std::string target = name;
  const std::string temporary = target + "~";
  int error = 0;
  {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | openFlags, mode));
    if (!fd.ok()) return errno != 0 ? errno : EIO;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd.get(), p + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<uint32_t>(n);
    }
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  }
  if (error == 0) error = auxRenameDurably(temporary.c_str(), target.c_str());
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  return 0;
}

}  // namespace

uint32_t auxDoSaveParamsByName(const char* name, uint32_t size, const void* record, int32_t openFlags) {
  if (name == nullptr || *name == '\0') return 0;
  if (size == 0 || record == nullptr) {
    ::unlink(name);
    return 0;
  }
  // The record is replaced in one step: a failed write keeps the old one whole.
  const int error = ReplaceFile(name, record, size, 0666, openFlags);
  if (error != 0) {
    errno = error;
    return 0;
  }
  return size;
}

uint32_t auxSaveParamsByName(const char* name, uint32_t size, const void* record) {
  return auxDoSaveParamsByName(name, size, record, 0);
}

int auxReplaceFileDurably(const char* name, const void* bytes, uint32_t size, uint32_t mode) {
  return ReplaceFile(name, bytes, size, mode, 0);
}

int auxRenameDurably(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0') return EINVAL;
  {
    // The content goes to disk before the name does: a power loss right after
    // the rename must not leave the name on an empty file.
    Fd source(::open(from, O_RDONLY | O_CLOEXEC));
    if (!source.ok()) return errno != 0 ? errno : EIO;
    if (::fsync(source.get()) != 0 && errno != EINVAL) return errno;
  }
  // rename(2) replaces an existing target in one step; erasing it first would
  // leave a moment (a kill, a failed rename) with neither file under the name.
  if (::rename(from, to) != 0) return errno != 0 ? errno : EIO;
  // The rename is only durable once the folder's entry is on disk.
  const std::string target = to;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
  return 0;
}

uint32_t auxLoadParamsByName(const char* name, uint32_t size, void* record) {
  if (name == nullptr || record == nullptr) return 0;
  Fd fd(OpenRegular(name));
  if (!fd.ok()) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return 0;
  const uint64_t length = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint32_t want = size;
  if (want == 0 || want > length) want = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
  return ReadUpTo(fd.get(), static_cast<uint8_t*>(record), want);
}

bool auxLoadParamsFile(const char* name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (name == nullptr) return false;
  Fd fd(OpenRegular(name));
  if (!fd.ok()) return false;
  uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

}  // namespace common
