// A folder of its own for a harness: the program's folders (current, program,
// INI, log, result) point into it, so that what the code under test writes
// lands there, and it goes with everything in it when the process ends.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/paths.h"

namespace fuzzscratch {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

// Made on the first call of the process (name starts the folder's name under
// TMPDIR or /tmp); the path ends with "/".
inline const std::string& Folder(const char* name) {
  struct Holder {
    std::string path;
    ~Holder() {
      if (!path.empty()) nftw(path.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
    }
  };
  static Holder holder;
  static const std::string folder = [name] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    holder.path = made;
    const std::string path = holder.path + "/";
    for (int slot : {PathToCurrent, PathToProgram, PathToIni, PathToLog, PathToResult}) {
      pcc_SetPath(slot, path.c_str());
    }
    return path;
  }();
  return folder;
}

// Removes the files of the folder, so that a long run does not fill the disk.
inline void Empty(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    unlink((folder + entry->d_name).c_str());
  }
  closedir(dir);
}

}  // namespace fuzzscratch
