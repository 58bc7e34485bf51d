/*
 * Implements the file system interfaces on POSIX calls. TLinFileSystem joins names onto its root
 * folder and opens them as TPCFile objects. It lists folder entries through TLinFindFile, and
 * erases and renames with the durable helpers. A TPCFile keeps its own position and reads and
 * writes with pread and pwrite, so Seek and Tell never touch the descriptor's offset. Erase,
 * rename and open record their outcome in last_error_ for GetLastError.
 */
#include "molvex/platform/file_system.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pc/paths.h"
#include "pc/report.h"
#include "common/raw_file.h"
#include "common/result_codes.h"

namespace {

std::string Cut(std::string path) {
  // Paths longer than kMaxFileSystemPath characters are cut to that length.
  if (path.size() > kMaxFileSystemPath) path.resize(kMaxFileSystemPath);
  return path;
}

// A delivered program must stay executable once it is in place.
mode_t CreationMode(const char* name) { return std::strstr(name, ".new") != nullptr ? 0777 : 0666; }

int OpenFlags(uint32_t mode) {
  // The first matching flag wins, in this order: truncate, append, create, read-write. For
  // example, CREATE | TRUNCATE gives O_TRUNC, and mode 0 opens read-only.
  if (mode & FILE_MODE_TRUNCATE) return O_RDWR | O_CREAT | O_TRUNC;
  if (mode & FILE_MODE_APPEND) return O_RDWR | O_CREAT | O_APPEND;
  if (mode & FILE_MODE_CREATE) return O_RDWR | O_CREAT;
  if (mode & FILE_MODE_READ_WRITE) return O_RDWR;
  return O_RDONLY;
}

}  // namespace

std::string ProgramFolder() {
  char folder[kPccMaxPath + 1];
  pcc_FillCurrentPath(folder);
  return folder;
}

TPCFile::~TPCFile() {
  if (fd_ >= 0) close(fd_);
}

uint32_t TPCFile::Read(void* buffer, uint32_t n) {
  if (n == 0 || buffer == nullptr) return 0;
  // pread reads at position_ and leaves the descriptor's offset alone. Reading at or past the end
  // returns 0 and leaves the position unchanged.
  ssize_t got = pread(fd_, buffer, n, position_);
  if (got <= 0) return 0;
  position_ += static_cast<uint32_t>(got);
  return static_cast<uint32_t>(got);
}

int TPCFile::Seek(uint32_t position) {
  // The position is not checked against the length, so a later read there returns 0.
  position_ = position;
  return 0;
}

uint32_t TPCFile::GetLength() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_size);
}

uint32_t TPCFile::Write(const void* bytes, uint32_t n) {
  // A file opened read-only returns 0 without calling pwrite.
  if (!writable_ || n == 0 || bytes == nullptr) return 0;
  ssize_t put = pwrite(fd_, bytes, n, position_);
  if (put <= 0) return 0;
  position_ += static_cast<uint32_t>(put);
  return static_cast<uint32_t>(put);
}

TLinFindFile::~TLinFindFile() {
  if (dir_ != nullptr) closedir(dir_);
}

bool TLinFindFile::Next() {
  while (dirent* entry = readdir(dir_)) {
    // Entries come in readdir order and are matched against the mask with shell wildcards.
    if (fnmatch(mask_.c_str(), entry->d_name, 0) == 0) {
      name_ = entry->d_name;
      return true;
    }
  }
  // At the end, Name() returns an empty string.
  name_.clear();
  return false;
}

TLinFileSystem::TLinFileSystem(const char* root) {
  std::string value = root != nullptr ? root : "";
  // An absolute root is used as it is. A relative root is joined onto the program folder, so
  // "data" under "/opt/p/" becomes "/opt/p/data/". mkdir's result is ignored, so an existing
  // folder is fine.
  if (!value.empty() && value[0] == '/') {
    root_ = Cut(value);
    mkdir(root_.c_str(), 0776);
  } else {
    root_ = ProgramFolder();
    if (!value.empty()) {
      root_ = Cut(root_ + value);
      mkdir(root_.c_str(), 0776);
    }
  }
  // The trailing "/" lets FullPath append a name directly.
  if (!root_.empty() && root_.back() != '/') root_ = Cut(root_ + "/");
}

std::string TLinFileSystem::FullPath(const char* name) const { return Cut(root_ + (name != nullptr ? name : "")); }

void TLinFileSystem::MakeFullPath(char* out, size_t size, const char* name) {
  if (out == nullptr || size == 0) return;
  std::string full = FullPath(name);
  // At most size - 1 bytes are copied, and the output always ends in a NUL.
  size_t n = std::min(full.size(), size - 1);
  std::memcpy(out, full.data(), n);
  out[n] = '\0';
}

uint32_t TLinFileSystem::GetFreeSpaceInKbytes() {
  struct statfs st {};
  if (statfs("/", &st) != 0) return 0xFFFFFFFFu;
  // Free blocks on the file system holding "/" are multiplied by the block size in kB. A failed
  // statfs returns 0xFFFFFFFF, and real figures are capped at 0xFFFFFFFE, so they never equal that
  // failure value.
  uint64_t kbytes = static_cast<uint64_t>(st.f_bsize / 1024) * st.f_bfree;
  return kbytes > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(kbytes);
}

uint32_t TLinFileSystem::GetFileLength(const char* name) {
  struct stat st {};
  // A missing file reports length 0, the same as an empty file.
  if (stat(FullPath(name).c_str(), &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_size);
}

uint16_t TLinFileSystem::EraseFile(const char* name) {
  // A file that does not exist counts as erased.
  if (unlink(FullPath(name).c_str()) == 0 || errno == ENOENT) return last_error_ = 0;
  return last_error_ = kResultBadData;
}

uint16_t TLinFileSystem::RenameFile(const char* old_name, const char* new_name) {
  // Names that differ only in case count as the same file, so nothing is done and the call
  // succeeds.
  if (strcasecmp(old_name, new_name) == 0) return last_error_ = 0;
  std::string from = FullPath(old_name);
  std::string to = FullPath(new_name);
  if (std::strstr(new_name, ".new") != nullptr) {
    // A delivery is copied, so the new file gets the rights of a delivered
    // program; the copy replaces the target in one step like any other file.
    std::vector<uint8_t> content;
    if (!common::auxLoadParamsFile(from.c_str(), content)) return last_error_ = kResultBadData;
    if (common::auxReplaceFileDurably(to.c_str(), content.data(), static_cast<uint32_t>(content.size()), 0777) != 0) {
      return last_error_ = kResultBadData;
    }
    // The source is removed only after the copy has replaced the target.
    unlink(from.c_str());
    return last_error_ = 0;
  }
  if (common::auxRenameDurably(from.c_str(), to.c_str()) != 0) return last_error_ = kResultBadData;
  return last_error_ = 0;
}

std::unique_ptr<TPCFile> TLinFileSystem::Open(const char* name, uint32_t mode) {
  int flags = OpenFlags(mode);
  // O_CLOEXEC keeps the descriptor out of child processes. CreationMode matters only when O_CREAT
  // makes a new file.
  int fd = open(FullPath(name).c_str(), flags | O_CLOEXEC, CreationMode(name));
  if (fd < 0) {
    int error = errno;
    if (flags != O_RDONLY) {
      ReportString("Cannot open file '%s' for changes. Error code: %d", name, error);
    } else if (error != ENOENT) {
      ReportString("Cannot open file '%s' for reading. Error code: %d", name, error);
    }
    last_error_ = kResultBadData;
    return nullptr;
  }
  last_error_ = 0;
  // The file is writable exactly when the open flags were not read-only.
  return std::make_unique<TPCFile>(fd, FullPath(name), flags != O_RDONLY);
}

std::unique_ptr<IFileReadable> TLinFileSystem::OpenForRead(const char* name, int) { return Open(name, 0); }

std::unique_ptr<IFileWritable> TLinFileSystem::OpenForWrite(const char* name, uint32_t mode, int) {
  return Open(name, mode);
}

std::unique_ptr<IFileWritable> TLinFileSystem::OpenFilePointer(const char* name, uint32_t mode) {
  return Open(name, mode);
}

std::unique_ptr<IFindFile> TLinFileSystem::FindFile(const char* mask) {
  // An empty root lists the current directory.
  DIR* dir = opendir(root_.empty() ? "." : root_.c_str());
  if (dir == nullptr) return nullptr;
  auto found = std::make_unique<TLinFindFile>(dir, mask != nullptr ? mask : "*");
  // Returns null when nothing matches; otherwise the result is positioned on the first match.
  if (!found->Next()) return nullptr;
  return found;
}
