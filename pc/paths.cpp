/*
 * Keeps one folder per slot and answers every folder lookup from it: pcc_SetPath fills a slot, and
 * pcc_GetPath returns that slot or, when it is unset, the root saved by the hooks and then the
 * default root. pcc_IniDirectory fills the ini slot from its argument or from IniDir in
 * "redirect.ini" of the program folder, then fills the current, log, result and lock slots from
 * "pinpad.ini". Relative values are joined to the program folder, so the program slot needs to be
 * set first, or they are joined to the default root instead. Optional hooks can move the default
 * root, and CurrentFolderKeeper pushes and pops it for one scope.
 */
#include "pc/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "pc/ini_access.h"
#include "pc/minini.h"

namespace {

constexpr int kSlots = 6;

struct Slot {
  // A slot set to "" still counts as set, so pcc_GetPath returns "" for it instead of falling back
  // to a root.
  bool set = false;
  // Holds at most kPccMaxPath characters plus the terminating zero; CopyCut cuts longer values.
  char path[kPccMaxPath + 1] = {};
};

Slot g_slots[kSlots];
// Without a file-system layer an unset folder is the one last stored in slot 0 or 2.
char g_fallback_root[kPccMaxPath + 1] = {};
const PccFileSystemHooks* g_hooks = nullptr;

// max counts characters, not bytes, so dst needs room for max + 1 bytes.
void CopyCut(char* dst, const char* src, size_t max) {
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

const char* DefaultRoot() {
  if (g_hooks != nullptr && g_hooks->default_root != nullptr) return g_hooks->default_root();
  return g_fallback_root;
}

const char* SavedRoot() {
  if (g_hooks != nullptr && g_hooks->saved_root != nullptr) return g_hooks->saved_root();
  return nullptr;
}

// "/opt", "\share" and "C:cfg" count as absolute, while "cfg/" does not; a one-character value has
// its terminating zero read as the second character.
bool IsAbsolute(const char* path) {
  return path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

// An absolute value as it stands, anything else below the program folder.
void SetFromValue(int path_to, const char* value) {
  if (IsAbsolute(value)) {
    pcc_SetPath(path_to, value);
    return;
  }
  // No separator is added: the program folder "/opt/app/" and the value "conf/" give
  // "/opt/app/conf/".
  std::string joined = std::string(pcc_GetPath(PathToProgram)) + value;
  pcc_SetPath(path_to, joined.c_str());
}

}  // namespace

void pcc_InstallFileSystemHooks(const PccFileSystemHooks* hooks) { g_hooks = hooks; }

extern "C" void pcc_SetPath(int path_to, const char* path) {
  if (path_to < 0 || path_to >= kSlots || path == nullptr) return;
  CopyCut(g_slots[path_to].path, path, kPccMaxPath);
  g_slots[path_to].set = true;
  if (path_to == PathToCurrent || path_to == PathToProgram) CopyCut(g_fallback_root, path, kPccMaxPath);
}

extern "C" void pcc_InitDirs(const char* path, int path_to) {
  if (path != nullptr) pcc_SetPath(path_to, path);
}

extern "C" const char* pcc_GetPath(int path_to) {
  if (path_to >= 0 && path_to < kSlots && g_slots[path_to].set) return g_slots[path_to].path;
  // Unset slots other than the current one follow the root saved by a living CurrentFolderKeeper
  // when the hooks report one; an out-of-range slot also lands here.
  if (path_to != PathToCurrent) {
    const char* saved = SavedRoot();
    if (saved != nullptr) return saved;
  }
  return DefaultRoot();
}

extern "C" void pcc_MakeFullPathTo(char* out, size_t size, const char* name, int path_to) {
  if (out == nullptr) return;
  if (size == 0) size = 4096;
  std::string full = pcc_MakeFullPath(name, path_to);
  CopyCut(out, full.c_str(), size - 1);
}

std::string pcc_MakeFullPath(const char* name, int path_to) {
  return std::string(pcc_GetPath(path_to)) + (name != nullptr ? name : "");
}

extern "C" void pcc_PathIni(const char* ini_folder) {
  if (ini_folder == nullptr || ini_folder[0] == '\0') {
    pcc_SetPath(PathToIni, pcc_GetPath(PathToProgram));
    return;
  }
  SetFromValue(PathToIni, ini_folder);
}

extern "C" void pcc_IniDirectory(const char* ini_folder) {
  if (ini_folder == nullptr) {
    char value[kPccMaxPath + 1];
    std::string redirect = std::string(pcc_GetPath(PathToProgram)) + "redirect.ini";
    // The empty section reads the keys before the first header; a missing file or key leaves "",
    // and pcc_PathIni turns that into the program folder.
    ini_gets("", "IniDir", "", value, sizeof value, redirect.c_str());
    pcc_PathIni(value);
  } else {
    pcc_PathIni(ini_folder);
  }
  // These reads run after the ini folder is set; an empty key leaves its slot unset, so that
  // folder keeps following the roots.
  pcc_ReadDirectory(PathToCurrent, "CurrentDir");
  pcc_ReadDirectory(PathToLog, "LogDir");
  pcc_ReadDirectory(PathToResult, "ResultDir");
  pcc_ReadDirectory(PathToLock, "LockPath");
}

extern "C" void pcc_ReadDirectory(int path_to, const char* key) {
  char value[kPccMaxPath + 1];
  pcc_GetIniStringSize("pinpad.ini", key, value, sizeof value);
  if (value[0] != '\0') SetFromValue(path_to, value);
}

extern "C" void pcc_FillCurrentPath(char* out) {
  char link[kPccMaxPath + 1];
  out[0] = '\0';
  // readlink adds no terminating zero, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0) return;
  link[n] = '\0';
  char* slash = std::strrchr(link, '/');
  if (slash == nullptr) return;
  // The final slash is kept: "/opt/app/bin" becomes "/opt/app/".
  slash[1] = '\0';
  CopyCut(out, link, kPccMaxPath);
}

std::string pccValidatePath(const std::string& path, bool is_folder) {
  std::string p = path;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/' && p[i] != '\\') continue;
    // Each separator after the first character creates the prefix before it, so "a\b/c.txt"
    // creates "a" and "a/b" and returns "a/b/c.txt"; the result of mkdir is ignored.
    if (i > 0) mkdir(p.substr(0, i).c_str(), 0777);  // an existing folder is fine
    p[i] = '/';
  }
  // For a folder the last part is created too and then gets its "/"; an empty path comes back
  // empty.
  if (is_folder && !p.empty() && p.back() != '/') {
    mkdir(p.c_str(), 0777);
    p.push_back('/');
  }
  return p;
}

CurrentFolderKeeper::CurrentFolderKeeper(const char* folder) {
  if (g_hooks == nullptr || g_hooks->push_current_folder == nullptr || folder == nullptr) return;
  // Only a successful push marks the keeper active, so the destructor pops just the folders it
  // pushed.
  active_ = g_hooks->push_current_folder(folder);
}

CurrentFolderKeeper::~CurrentFolderKeeper() {
  if (active_ && g_hooks->pop_current_folder != nullptr) g_hooks->pop_current_folder();
}

void pcc_ResetPathsForTests() {
  for (Slot& slot : g_slots) slot = Slot{};
  g_fallback_root[0] = '\0';
  // The hooks are cleared too, so later lookups use the fallback root.
  g_hooks = nullptr;
}
