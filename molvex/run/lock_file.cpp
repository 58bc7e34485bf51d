/*
 * Picks the lock file path: the fixed default when the configured folder is empty or not absolute,
 * otherwise kLockName inside that folder once it opens as a directory.
 */
#include "molvex/run/lock_file.h"

#include <dirent.h>

#include <cerrno>

#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "pc/pinpad_keys.h"

namespace {
constexpr const char* kLockName = "kvto-tarn-main.lock";
constexpr const char* kDefaultLockFile = "/var/lock/kvto-tarn-main.lock";
}  // namespace

bool MolvexLockFileName(std::string& lock_file) {
  std::string folder = PinpadText(PinpadKey::kLockPath);
  if (folder.empty() || folder[0] != '/') {
    lock_file = kDefaultLockFile;
    return true;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    // ENOENT means the folder does not exist, and any other failure is logged as a wrong path. In
    // both cases lock_file is left unchanged and false is returned.
    if (errno == ENOENT) {
      ReportString("Can't open dir '%s'", folder.c_str());
    } else {
      ReportString("Wrong path '%s'", folder.c_str());
    }
    return false;
  }
  closedir(dir);
  lock_file = folder;
  if (lock_file.back() != '/') lock_file.push_back('/');
  lock_file += kLockName;
  return true;
}
