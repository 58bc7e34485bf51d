/*
 * Gives descriptor ownership through TFile and name handling through TFileSystem, which places
 * relative names under a root folder created on construction. InstallFile and CopyFileContent
 * replace a file durably: the new content is flushed, renamed over the target, and the containing
 * folder is flushed as well. RenameFile routes through InstallFile, so every replacement made
 * through TFileSystem follows that sequence.
 */
#include "file_system.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "error.h"
#include "paths.h"

TFile& TFile::operator=(TFile&& other) noexcept {
  // The self-check keeps self-assignment from closing the descriptor it holds.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int64_t TFile::Read(void* buffer, size_t length) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, length);
    // Interrupted reads are retried; other errors return a negative count.
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

bool TFile::WriteAll(const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t put = ::write(fd_, p, length);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes no bytes is treated as failure so the loop cannot spin.
    if (put <= 0) return false;
    p += put;
    length -= static_cast<size_t>(put);
  }
  return true;
}

int64_t TFile::Length() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void TFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void CreateFolderPath(const std::string& path) {
  std::string work = path;
  for (size_t i = 0; i < work.size(); ++i) {
    if (work[i] != '/' && work[i] != '\\') continue;
    // Creates each prefix ending at a separator and turns backslashes into '/'; "a\\b/c" makes
    // "a", "a/b" and "a/b/c". mkdir failures such as "already exists" are ignored.
    if (i > 0) ::mkdir(work.substr(0, i).c_str(), 0777);
    work[i] = '/';
  }
  if (!work.empty()) ::mkdir(work.c_str(), 0777);
}

namespace {

mode_t CurrentUmask() {
  // POSIX offers no read-only query of the umask, so it is set and restored at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The rename itself lives in the folder's entry: without flushing the folder
// a power cut may bring back the old name.
void SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "x" gives ".", "/x" gives "/", and "a/b" gives "a".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  TFile dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.IsOpen()) ::fsync(dir.fd());
}

}  // namespace

bool CopyFileContent(const std::string& from, const std::string& to) {
  TFile in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.IsOpen()) return false;
  struct stat source {};
  struct stat replaced {};
  const bool replacing = ::stat(to.c_str(), &replaced) == 0;
  mode_t mode = ::fstat(in.fd(), &source) == 0 ? (source.st_mode & 07777) : (0666 & ~CurrentUmask());
  // A replaced file keeps its own bits; otherwise the source's bits apply, or 0666 less the umask
  // if the source cannot be examined.
  if (replacing) mode = replaced.st_mode & 07777;
  const std::string temp = to + "~";
  // The temp file starts owner-only until its final mode is set after the content is written.
  TFile out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.IsOpen()) return false;
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const int64_t got = in.Read(buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0 || !out.WriteAll(buffer.data(), static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  if (ok && replacing && ::fchown(out.fd(), replaced.st_uid, replaced.st_gid) != 0) {
    // Only a privileged process may give a file away; the content and the mode are what the programs need.
  }
  // The mode is set and the data flushed before the rename, so the renamed file is complete on
  // disk.
  ok = ok && ::fchmod(out.fd(), mode) == 0 && ::fsync(out.fd()) == 0;
  out.Close();
  if (!ok || ::rename(temp.c_str(), to.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolderOf(to);
  return true;
}

bool InstallFile(const std::string& from, const std::string& to, bool executable) {
  {
    TFile file(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) return false;
    // The executable bits are set on the source before it moves, so the installed file never
    // appears without them.
    if (executable && ::fchmod(file.fd(), 0777 & ~CurrentUmask()) != 0) return false;
    if (::fsync(file.fd()) != 0) return false;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) {
    SyncFolderOf(to);
    return true;
  }
  // Only a cross-file-system rename falls back to copying; any other rename error gives false.
  if (errno != EXDEV) return false;
  // Another file system: a copy beside the destination takes its place in one step.
  if (!CopyFileContent(from, to)) return false;
  ::unlink(from.c_str());
  return true;
}

TFileSystem::TFileSystem(const std::string& root) {
  std::string path = root;
  // A relative or empty root is placed under the program folder.
  if (path.empty() || path[0] != '/') path = pcc_GetPath(PathToProgram) + path;
  if (!path.empty()) CreateFolderPath(path);
  // The trailing '/' lets MakeFullPath simply append names.
  if (!path.empty() && path.back() != '/') path += '/';
  root_ = path;
}

std::string TFileSystem::MakeFullPath(const std::string& name) const {
  if (!name.empty() && name[0] == '/') return name;
  return root_ + name;
}

bool TFileSystem::FileExists(const std::string& name) const {
  struct stat st {};
  return ::stat(MakeFullPath(name).c_str(), &st) == 0;
}

uint64_t TFileSystem::GetFileLength(const std::string& name) const {
  struct stat st {};
  // A missing file and an empty one both give 0.
  if (::stat(MakeFullPath(name).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

uint32_t TFileSystem::EraseFile(const std::string& name) {
  if (::unlink(MakeFullPath(name).c_str()) == 0 || errno == ENOENT) return 0;
  return ferrow_errors::kFileErase;
}

uint32_t TFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  // Names equal apart from case count as already done, so "a.ini" to "A.INI" returns 0 without
  // touching anything.
  if (strcasecmp(oldName.c_str(), newName.c_str()) == 0) return 0;
  const std::string from = MakeFullPath(oldName);
  const std::string to = MakeFullPath(newName);
  return InstallFile(from, to, newName.find(".new") != std::string::npos) ? 0 : ferrow_errors::kFileRename;
}

TFile TFileSystem::OpenForRead(const std::string& name) const {
  return TFile(::open(MakeFullPath(name).c_str(), O_RDONLY | O_CLOEXEC));
}

TFile TFileSystem::OpenForWrite(const std::string& name) const {
  // Both modes are reduced by the process umask at creation.
  const mode_t mode = name.find(".new") != std::string::npos ? 0777 : 0666;
  return TFile(::open(MakeFullPath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
}

bool TFileSystem::ReadAll(const std::string& name, std::string& content) const {
  content.clear();
  TFile file = OpenForRead(name);
  if (!file.IsOpen()) return false;
  char buffer[16384];
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    // On a read error, content keeps whatever was appended before it.
    if (got < 0) return false;
    if (got == 0) return true;
    content.append(buffer, static_cast<size_t>(got));
  }
}
