// The keys the update client reads from "CONFIG.INI" and "PROFILE.INI":
// one table with each key's file, default and effect, read through it.
#pragma once

#include <string>

#include "ini_file.h"

enum class ConfigKey { kHostURL, kURL, kTrace, kProfileURL, kCount };

struct ConfigKeyInfo {
  const char* file;  // the INI file in the ini folder
  const char* name;
  const char* type;
  const char* default_value;
  const char* help;  // what the key does, for the manual page
};

const ConfigKeyInfo& ConfigKeyInfoOf(ConfigKey key);
// The key's value in its file, or its default when the key is missing.
std::string ConfigText(ConfigKey key);
// The same from a file already read.
std::string ConfigText(const TIniFile& file, ConfigKey key, const std::string& fallback);
std::string ConfigText(const TIniFile& file, ConfigKey key);
