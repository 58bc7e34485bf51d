/*
 * Keeps six optional folder strings, indexed by slot number, and resolves file names by plain
 * concatenation onto them. pcc_IniDirectory fills them at start: first the ini folder, from a
 * given value or from "redirect.ini" in the program folder, then the current, log, result and lock
 * folders from "pinpad.ini" in that ini folder. Relative values are placed under the program
 * folder, so that slot must already be set. pcc_GetPath falls back to the current folder and then
 * to the program folder.
 */
#include "paths.h"

#include <unistd.h>

#include <array>
#include <optional>

#include "ini_file.h"

namespace {

std::array<std::optional<std::string>, 6>& Slots() {
  // std::optional tells an unset slot apart from one set to an empty string.
  static std::array<std::optional<std::string>, 6> slots;
  return slots;
}

bool IsAbsolute(const std::string& value) {
  // Absolute means a leading '/' or '\\' or a drive form such as "C:"; an empty value is never
  // absolute.
  return !value.empty() && (value[0] == '/' || value[0] == '\\' || (value.size() > 1 && value[1] == ':'));
}

std::string ProgramFolder() { return Slots()[PathToProgram].value_or(""); }

void ReadDirectory(int slot, const TIniFile& pinpad, const char* key) {
  const std::string value = pinpad.GetString(key, "");
  if (value.empty()) return;
  pcc_SetPath(slot, IsAbsolute(value) ? value : ProgramFolder() + value);
}

}  // namespace

void pcc_SetPath(int slot, const std::string& path) {
  // A slot outside 0..5 is ignored; the value is cut to 269 characters.
  if (slot < 0 || slot > 5) return;
  Slots()[static_cast<size_t>(slot)] = path.substr(0, kMaxFolderPath);
}

bool pcc_IsPathSet(int slot) { return slot >= 0 && slot <= 5 && Slots()[static_cast<size_t>(slot)].has_value(); }

std::string pcc_GetPath(int slot) {
  if (pcc_IsPathSet(slot)) return *Slots()[static_cast<size_t>(slot)];
  if (Slots()[PathToCurrent]) return *Slots()[PathToCurrent];
  return ProgramFolder();
}

std::string pcc_MakeFullPathTo(const std::string& name, int slot) { return pcc_GetPath(slot) + name; }

std::string pcc_FillCurrentPath() {
  char buffer[4096];
  const ssize_t got = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (got <= 0) return "";
  std::string path(buffer, static_cast<size_t>(got));
  const size_t slash = path.rfind('/');
  // "/opt/x/ferrow" gives "/opt/x/"; the size - 1 limit leaves room, since readlink adds no
  // terminator.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string pcc_RemoveQuotes(const std::string& text) {
  if (text.empty() || text[0] != '"') return text;
  // The last character is dropped without checking that it is a quote: "\"abc" gives "ab", and a
  // lone "\"" gives "".
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
}

void pcc_IniDirectory(const std::string* value) {
  std::string ini;
  if (value != nullptr) {
    ini = *value;
  } else {
    // A missing IniDir gives "", which below makes the program folder the ini folder.
    ini = TIniFile("redirect.ini", PathToProgram).GetString("IniDir", "").substr(0, kMaxFolderPath);
  }
  if (ini.empty()) {
    pcc_SetPath(PathToIni, ProgramFolder());
  } else {
    pcc_SetPath(PathToIni, IsAbsolute(ini) ? ini : ProgramFolder() + ini);
  }
  const TIniFile pinpad("pinpad.ini", PathToIni);
  ReadDirectory(PathToCurrent, pinpad, "CurrentDir");
  ReadDirectory(PathToLog, pinpad, "LogDir");
  ReadDirectory(PathToResult, pinpad, "ResultDir");
  ReadDirectory(PathToLock, pinpad, "LockPath");
}

void pcc_ResetPathsForTest() {
  for (auto& slot : Slots()) slot.reset();
}
