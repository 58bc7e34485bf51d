/*
 * Gives C callers numbered handles to files opened through the current default file system. The
 * open files live in a fixed table stored in the run's state, so each run has a table of its own.
 * drvFileOpen puts a file into the first free entry. The other calls look the handle up and return
 * 0 (or -3 for seek) when it names no open file. drvCloseAllFiles empties the whole table.
 */
#include "molvex/platform/file_handles.h"

#include <sys/stat.h>

#include <ctime>
#include <memory>

#include "molvex/platform/file_system.h"
#include "molvex/platform/system.h"
#include "common/result_codes.h"
#include "molvex/platform/run_state.h"

namespace {

// The table of open files: handle n is entry n - 1.
struct FileHandles {
  // kSlot tells RunPartOf which part of the run state holds this table.
  static constexpr RunPart kSlot = RunPart::kFileHandles;
  std::unique_ptr<IFileReadable> files[kFileHandles];
};

std::unique_ptr<IFileReadable>* Files() { return RunPartOf<FileHandles>().files; }

IFileReadable* Lookup(int handle) {
  // Valid handles run from 1 to kFileHandles. Handle 0 is never issued, so callers can treat 0 as
  // a failed open.
  if (handle < 1 || handle > kFileHandles) return nullptr;
  return Files()[handle - 1].get();
}

IFileSystem* DefaultFs() { return ISystem::Instance()->GetDefaultFileSystem(); }

}  // namespace

extern "C" int drvFileOpen(const char* name, uint32_t flags) {
  if (name == nullptr) return 0;
  const bool read = flags & DRV_FILE_READ;
  const bool write = flags & DRV_FILE_WRITE;
  std::unique_ptr<IFileReadable> file;
  if (write) {
    // Read plus write opens with create, keeping existing content; write alone truncates the file.
    // With neither flag no file is opened and 0 is returned.
    file = DefaultFs()->OpenForWrite(name, read ? FILE_MODE_CREATE : FILE_MODE_TRUNCATE, 0);
  } else if (read) {
    file = DefaultFs()->OpenForRead(name, 0);
  }
  if (!file) return 0;
  // Takes the lowest free entry. For example, with entries 0 and 1 in use the new handle is 3.
  for (int i = 0; i < kFileHandles; ++i) {
    if (!Files()[i]) {
      Files()[i] = std::move(file);
      return i + 1;
    }
  }
  return 0;  // all handles in use: the file just opened is closed again
}

extern "C" void drvFileClose(int handle) {
  if (Lookup(handle) != nullptr) Files()[handle - 1].reset();
}

extern "C" uint32_t drvFileRead(int handle, void* buffer, uint32_t n) {
  IFileReadable* file = Lookup(handle);
  return file != nullptr && n > 0 ? file->Read(buffer, n) : 0;
}

extern "C" uint32_t drvFileWrite(int handle, const void* bytes, uint32_t n) {
  // A TPCFile opened only for reading still passes this cast, but its own Write returns 0 because
  // it was not opened writable.
  auto* file = dynamic_cast<IFileWritable*>(Lookup(handle));
  return file != nullptr && n > 0 ? file->Write(bytes, n) : 0;
}

extern "C" int drvFileSeek(int handle, uint32_t position) {
  IFileReadable* file = Lookup(handle);
  // An unknown handle returns -3; for an open handle the seek only records the new position.
  if (file == nullptr) return -3;
  file->Seek(position);
  return 0;
}

extern "C" uint32_t drvFileGetLength(int handle) {
  IFileReadable* file = Lookup(handle);
  return file != nullptr ? file->GetLength() : 0;
}

extern "C" uint32_t drvFileGetPos(int handle) {
  IFileReadable* file = Lookup(handle);
  return file != nullptr ? file->Tell() : 0;
}

extern "C" uint16_t drvFileErase(const char* name) { return DefaultFs()->EraseFile(name); }

extern "C" uint16_t drvFileRename(const char* old_name, const char* new_name) {
  return DefaultFs()->RenameFile(old_name, new_name);
}

extern "C" uint32_t drvGetDiskFreeSpace() { return DefaultFs()->GetFreeSpaceInKbytes(); }

extern "C" int drvFileSelectFlash(int n) { return DefaultFs()->FileSelectFlash(n); }

extern "C" uint16_t drvCreateDirectory(const char* path) {
  if (path == nullptr) return kResultBadData;
  char full[kMaxFileSystemPath + 1];
  // The name is resolved under the file system's root; an empty result counts as bad data.
  DefaultFs()->MakeFullPath(full, sizeof full, path);
  if (full[0] == '\0') return kResultBadData;
  IFileSystem* mounted = nullptr;
  ISystem::Instance()->MountFileSystem(full, &mounted);  // creates the folder
  // The mount object is released at once, and 0 is returned whatever the mount did.
  ISystem::Instance()->UnmountFileSystem(mounted);
  return 0;
}

extern "C" uint16_t drvGetFileDateAndTime(const char* name, uint32_t* date, uint32_t* time_of_day) {
  char full[kMaxFileSystemPath + 1];
  DefaultFs()->MakeFullPath(full, sizeof full, name);
  struct stat st {};
  // Both a missing name and a failed stat return kResultBadData.
  if (name == nullptr || stat(full, &st) != 0) return kResultBadData;
  tm parts {};
  time_t mtime = st.st_mtime;
  localtime_r(&mtime, &parts);
  // The date is packed as decimal digits: year * 10000 + month * 100 + day.
  if (date != nullptr) *date = static_cast<uint32_t>((parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday);
  // The time is packed the same way. For example, 14:05:09 becomes 140509.
  if (time_of_day != nullptr) *time_of_day = static_cast<uint32_t>(parts.tm_hour * 10000 + parts.tm_min * 100 + parts.tm_sec);
  return 0;
}

void drvCloseAllFiles() {
  // Closes every handle of the current run, whether or not it was open.
  for (auto& file : RunPartOf<FileHandles>().files) file.reset();
}
