/*
 * A table with one row per ConfigKey, in enum order, gives each key's INI file, name, type,
 * default and help text. The ConfigText overloads read a key by its row: from a file already read,
 * with a chosen or the table's fallback, or by opening the key's own file in the ini folder.
 */
#include "config_keys.h"

namespace {

// In the order of ConfigKey.
const ConfigKeyInfo kKeys[] = {
    {"CONFIG.INI", "HostURL", "text", "",
     "The update server: an IPv4 address with an optional \":port\" (default port 80). "
     "Empty: ferrow has no server to ask."},
    {"CONFIG.INI", "URL", "text", "",
     "Service path name on the server: requests go to http://HOST:PORT/tarn2-web/URL. "
     "Missing: the URL of PROFILE.INI."},
    {"CONFIG.INI", "Trace", "text", "",
     "\"1\" writes a raw trace of every connection to \"sockNNNNNNNNNN.txt\" in the log folder; "
     "anything else writes none."},
    {"PROFILE.INI", "URL", "text", "block1", "Service path name used when CONFIG.INI has no URL."},
};
// Fails the build when a ConfigKey is added without a row, keeping the enum-indexed lookup in
// range.
static_assert(sizeof kKeys / sizeof kKeys[0] == static_cast<size_t>(ConfigKey::kCount), "one row per key");

}  // namespace

const ConfigKeyInfo& ConfigKeyInfoOf(ConfigKey key) { return kKeys[static_cast<size_t>(key)]; }

std::string ConfigText(const TIniFile& file, ConfigKey key, const std::string& fallback) {
  // Only the key's name is looked up; the file argument must be the one the row names.
  return file.GetString(ConfigKeyInfoOf(key).name, fallback);
}

std::string ConfigText(const TIniFile& file, ConfigKey key) {
  return ConfigText(file, key, ConfigKeyInfoOf(key).default_value);
}

std::string ConfigText(ConfigKey key) { return ConfigText(TIniFile(ConfigKeyInfoOf(key).file, PathToIni), key); }
