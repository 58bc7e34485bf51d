// The update client's folder registry: six folders every file name is
// resolved against. Folder values are prefixes that end in "/".
#pragma once

#include <string>

#include "common/folder_slots.h"


constexpr size_t kMaxFolderPath = 269;

void pcc_SetPath(int slot, const std::string& path);
// The slot's folder; an unset slot resolves to the current folder when that
// is set, else to the program folder.
std::string pcc_GetPath(int slot);
bool pcc_IsPathSet(int slot);
std::string pcc_MakeFullPathTo(const std::string& name, int slot);
// The folder of the running executable with a trailing "/", empty when
// /proc/self/exe cannot be read.
std::string pcc_FillCurrentPath();
// Sets the ini folder (from the "/f=" value, or from IniDir of
// "redirect.ini" when value is null), then the current, log, result and
// lock folders from "pinpad.ini".
void pcc_IniDirectory(const std::string* value);
// The "/f=" value as the launcher takes it: a text beginning with a double
// quote loses that quote and its last character; any other text is kept.
std::string pcc_RemoveQuotes(const std::string& text);
// Forgets every folder; used by tests that set up folders per case.
void pcc_ResetPathsForTest();
