/*
 * Answers a server command that lists files with their size and SHA-1 hash, bringing the
 * terminal's copies up to date. Each entry with a safe name is written to "filelist.txt". Its
 * local hash is compared with the one sent, and a file that differs is downloaded into "TMP.TMP"
 * from the pool's addresses in turn. A download of the stated size is renamed into place. The
 * reply carries only the shared header: command id, date, time, serial number and the last error
 * code.
 */
#include "commands.h"

#include <time.h>

#include <cerrno>

#include "environment.h"
#include "file_list.h"
#include "log.h"
#include "paths.h"
#include "sha1.h"
#include "system.h"
#include "text.h"
#include "url.h"

std::string Command::FindString(const std::string& name, const std::string& defaultValue) const {
  // An absent key gives the default; a present key is converted by AsString, which falls back to
  // the same default.
  const TJSONBuffer value = details()[name];
  return value.GetType() == JSON_UNDEFINED ? defaultValue : value.AsString(defaultValue);
}

int32_t Command::FindInt(const std::string& name, int32_t defaultValue) const {
  return details()[name].AsInteger(defaultValue);
}

void Command::AddDetailString(const std::string& name, const std::string& value) {
  // Empty values are never stored, so a later FindString on that name still returns its default.
  if (value.empty()) return;
  TJSONBuffer changed = details();
  changed.AddItem(name, value);
  json_.AddItem("DETAILS", changed);
}

TJSONBuffer TCommandAbstract::Run() {
  TJSONBuffer reply;
  // The base command does nothing and answers with the header alone, carrying code 2010.
  FillMandatoryReplyHeader(2010, reply);
  return reply;
}

uint32_t TCommandAbstract::GetExpectedTimeout() const {
  // OP_TIMEOUT is given in seconds, the default in milliseconds; for example, a 45000 ms default
  // reads as 45 and returns 45000, while 1500 ms truncates to 1 and returns 1000.
  const int32_t seconds = command_.FindInt("OP_TIMEOUT", static_cast<int32_t>(GetDefaultTimeout() / 1000));
  return static_cast<uint32_t>(seconds) * 1000u;
}

std::string TCommandAbstract::GetMessageForECR() const {
  TJSONBuffer array(JSON_ARRAY);
  // The message goes out as a JSON array holding the single prepared command.
  array.AddItem("", PrepareMessageForECR().json());
  return array.GetValue();
}

void TCommandAbstract::FillMandatoryReplyHeader(uint32_t error, TJSONBuffer& reply) const {
  const time_t now = ::time(nullptr);
  struct tm t {};
  ::localtime_r(&now, &t);
  reply.AddItem("CMD_ID", GetCmdID());
  // tm_year counts from 1900 and tm_mon from 0, so the year is cut to two digits and the month is
  // shifted to 1–12, giving YYMMDD.
  reply.AddItem("DATE", ferrow_text::Format("%02d%02d%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday));
  reply.AddItem("ERR_CODE", error);
  reply.AddItem("SN", TSystem::Instance().GetSerialNumber());
  reply.AddItem("TIME", ferrow_text::Format("%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec));
}

TCommandCheckFiles::TCommandCheckFiles(const Command& command, THttpClient* client,
                                       const std::string& defaultHostText, TFileSystem* fileSystem,
                                       std::string* outputString)
    : TCommandAbstract(command),
      client_(client),
      defaultHostText_(defaultHostText),
      fileSystem_(fileSystem != nullptr ? fileSystem : &TSystem::Instance().GetDefaultFileSystem()),
      outputString_(outputString) {}

Command TCommandCheckFiles::PrepareMessageForECR() const {
  Command copy = command_;
  // HOST_URL is filled from the default when the command lacks it; if both are empty,
  // AddDetailString adds nothing.
  copy.AddDetailString("HOST_URL", command_.FindString("HOST_URL", defaultHostText_));
  // "&ECR=1" rides on the serial number, so it ends up as an extra query parameter wherever SN is
  // placed in a URL.
  copy.AddDetailString("SN", TSystem::Instance().GetSerialNumber() + "&ECR=1");
  return copy;
}

// Splits on both '/' and '\\' and refuses an empty name, a leading separator or any piece exactly
// "..". For example, "a/../b" is refused, while "a..b" and "dir\\x.ini" pass.
bool IsSafeServerFileName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string piece = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (piece == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

TJSONBuffer TCommandCheckFiles::Run() {
  uint32_t error = 0;
  const TJSONBuffer details = command_.details();
  TJSONBuffer files = details["FILES"];
  // Protocol and path are stripped from the host text; addresses without a port get 80.
  TUrlPool pool(RemoveProtocolAndDocFromUrl(command_.FindString("HOST_URL", defaultHostText_)), 80);
  const std::string suffix = ITerminalEnvironment::Instance().GetServerURLsuffix();
  const std::string serial = command_.FindString("SN", TSystem::Instance().GetSerialNumber());
  TFileList list("filelist.txt", fileSystem_);
  TFilesChecker checker("filelist.txt", fileSystem_);

  TJSONBuffer entry;
  for (bool more = files.FirstSubItem(entry); more; more = files.NextSubItem(entry)) {
    const std::string name = entry["FILE_NAME"].AsString("");
    const int32_t size = entry["FILE_SIZE"].AsInteger(0);
    // An entry without a name or with size 0 ends the whole scan, so later entries are neither
    // listed nor checked.
    if (name.empty() || size == 0) break;
    if (!IsSafeServerFileName(name)) {
      // A name reaching outside the target folder is never hashed, fetched
      // or listed.
      ReportString("Refused file name %.200s\n", name.c_str());
      continue;
    }
    // A file is listed even when it needs no download or its download fails.
    list.AddString(name);
    const std::string local = TSha1::ToHex(checker.CalcFileHash(name));
    // Hex strings must match exactly, letter case included, for the file to be skipped.
    if (local == entry["FILE_HASH"].AsString("")) continue;

    // Each pool address is tried at most once per file; the loop ends at the first installed copy.
    for (size_t attempt = 0; attempt < pool.Size(); ++attempt) {
      // Removing any leftover temp file first keeps the length check from counting bytes from an
      // earlier attempt.
      fileSystem_->EraseFile("TMP.TMP");
      const TUrl& address = pool.GetCurrentUrl();
      client_->SetURL("http://" + address.GetHost() + ":" + std::to_string(address.GetPort()) + "/tarn2-web" +
                      "/getFile" + suffix + "?name=" + name + "&terminalSN=" + serial);
      client_->SetFileSystem(fileSystem_);
      const Error result = client_->GetFile("TMP.TMP", static_cast<uint32_t>(size));
      // error holds only the latest attempt's code, so the value in the reply reflects the last
      // download tried.
      error = result.GetCode();
      const uint64_t got = fileSystem_->GetFileLength("TMP.TMP");
      const std::string server = address.GetHost() + ":" + std::to_string(address.GetPort());
      // Only a successful transfer whose file length equals FILE_SIZE is installed.
      if (result == 0 && got == static_cast<uint64_t>(static_cast<uint32_t>(size))) {
        const std::string destination =
            name.find(".INI") != std::string::npos ? pcc_GetPath(PathToIni) + name : name;
        // Renamed over the old file in one step: there is never a moment
        // without it, not even when the power fails in between.
        if (fileSystem_->RenameFile("TMP.TMP", destination) != 0) {
          error = ferrow_errors::kFileRename;
          ReportString("Cannot install %.100s as %.100s, errno=%d\n", name.c_str(), destination.c_str(), errno);
        }
        break;
      }
      // The code alone ends up in the server's reply; the support engineer
      // at the cash desk needs to know which file failed where, and how.
      if (result != 0) {
        ReportString("Download of %.100s from %.50s failed with code %lu\n", name.c_str(), server.c_str(),
                     static_cast<unsigned long>(result.GetCode()));
      } else {
        ReportString("Download of %.100s from %.50s came with %llu bytes instead of %ld; not installed\n",
                     name.c_str(), server.c_str(), static_cast<unsigned long long>(got), static_cast<long>(size));
      }
      // Moves to the next address for the following attempt.
      pool.GetNextUrl();
    }
  }
  // The list is saved even after failed downloads; a save failure overrides any download code.
  if (!list.Save()) error = ferrow_errors::kListSave;
  if (outputString_ != nullptr) outputString_->clear();
  ITerminalEnvironment::Instance().ReloadAfterUpdatingFiles();
  TJSONBuffer reply;
  FillMandatoryReplyHeader(error, reply);
  return reply;
}
