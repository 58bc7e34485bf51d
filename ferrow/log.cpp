/*
 * Writes three kinds of records: timestamped lines appended to "launcher.log" in the log folder,
 * the process-wide trace appended to "t2trace.txt" when the tracer's target is the file, and
 * per-connection traces kept by TLoggerToFile. Each record is one open, write and close of its
 * file, so no descriptor stays open between records. An event supplies a marker and data, and
 * events that ask for a hex dump have their bytes turned into hexadecimal: as one unbroken run in
 * the tracer, and as 16-byte rows with a text column in connection traces. A connection trace is
 * cut to its newest half before a record is added once it has reached its limit, while
 * "launcher.log" is deleted after the write that takes it past 100000 bytes.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "file_system.h"
#include "paths.h"
#include "system.h"
#include "text.h"

namespace {

// Compared with the size after the write, so the file can exceed this by one record before it is
// deleted.
constexpr off_t kLauncherLogLimit = 100000;

struct tm LocalNow() {
  const time_t now = ::time(nullptr);
  struct tm parts {};
  ::localtime_r(&now, &parts);
  return parts;
}

// O_APPEND puts every write at the current end of the file; a failed open drops the text without
// any report.
void AppendToFile(const std::string& path, const std::string& text) {
  TFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (file.IsOpen()) file.WriteAll(text.data(), text.size());
}

}  // namespace

// Text longer than the 255 characters that fit in message is cut by vsnprintf. tm_year counts from
// 1900 and tm_mon from 0, hence the +1900 and +1 in the "dd.mm.yyyy hh:mm:ss " prefix.
void ReportString(const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const struct tm t = LocalNow();
  const std::string line = ferrow_text::Format("%02lu.%02lu.%04lu %02lu:%02lu:%02lu %s", (unsigned long)t.tm_mday,
                                               (unsigned long)(t.tm_mon + 1), (unsigned long)(t.tm_year + 1900),
                                               (unsigned long)t.tm_hour, (unsigned long)t.tm_min,
                                               (unsigned long)t.tm_sec, message);
  const std::string path = pcc_MakeFullPathTo("launcher.log", PathToLog);
  TFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (!file.IsOpen()) return;
  file.WriteAll(line.data(), line.size());
  // The length is taken after this record is written, so the record that crosses the limit is
  // deleted along with the rest of the file.
  const int64_t size = file.Length();
  file.Close();
  // Deleted rather than emptied: the next call's O_CREAT makes a new file.
  if (size > kLauncherLogLimit) ::unlink(path.c_str());
}

// For example, code 27003 gives the marker "Error 27003".
std::string T_LE_ComError::GetEventMarker() const {
  return ferrow_text::Format("Error %lu", (unsigned long)GetCode());
}

TSystemTracer& TSystemTracer::Instance() {
  // A function-local static is built on the first call and then shared by every caller.
  static TSystemTracer tracer;
  return tracer;
}

void TSystemTracer::Enable(SYSTRACE_TARGET target) {
  target_ = target;
  // PRINTER and SERIAL also switch the tracer on, but LogData writes nothing for them.
  enabled_ = target != SYSTRACE_NONE;
}

// Builds the marker, then, when there is data, a line break and the data. Hex data becomes
// upper-case digit pairs with no separators: bytes 0x0A 0xFF give "0AFF".
void TSystemTracer::LogData(const TLogEvent& event) {
  if (!enabled_) return;
  std::string text = event.GetEventMarker();
  if (!event.GetData().empty()) {
    text += "\n";
    if (event.NeedsHexDump()) {
      static const char kDigits[] = "0123456789ABCDEF";
      for (unsigned char c : event.GetData()) {
        // c is unsigned, so both c >> 4 and c & 15 lie in 0..15 and index within the 16 digits.
        text.push_back(kDigits[c >> 4]);
        text.push_back(kDigits[c & 15]);
      }
      text += "\n";
    } else {
      text += event.GetData();
    }
  }
  switch (target_) {
    case SYSTRACE_FILE: {
      // The log folder is looked up on every record, so a folder changed later applies from the
      // next record on.
      TFileSystem logFolder(pcc_GetPath(PathToLog));
      AppendToFile(logFolder.MakeFullPath("t2trace.txt"), text);
      break;
    }
    case SYSTRACE_PRINTER:
    case SYSTRACE_SERIAL:  // this platform has no serial device for the trace
    case SYSTRACE_NONE:
      break;
  }
}

// A maximumSize of 0 turns trimming off (see TrimIfNeeded).
TLoggerToFile::TLoggerToFile(const std::string& name, TFileSystem* fileSystem, uint32_t maximumSize)
    : name_(name.substr(0, 255)), fileSystem_(fileSystem), maximumSize_(maximumSize) {}

// Runs when the file has reached maximumSize_. For example, with the 4194304-byte limit keep is
// 2097152, so a 4194400-byte file is read from offset 2097248 and only its last 2097152 bytes are
// copied.
void TLoggerToFile::TrimIfNeeded() {
  if (maximumSize_ == 0 || fileSystem_->GetFileLength(name_) < maximumSize_) return;
  // Keep the newest half: copy it into a fresh file and put that in place of
  // the full one in one step.
  bool copied = false;
  {
    TFile in = fileSystem_->OpenForRead(name_);
    TFile out = fileSystem_->OpenForWrite("tmpflnm");
    if (in.IsOpen() && out.IsOpen()) {
      const int64_t length = in.Length();
      const int64_t keep = maximumSize_ / 2;
      // A file no longer than keep is copied whole; a failed seek counts as a failed copy.
      copied = length <= keep || ::lseek(in.fd(), static_cast<off_t>(length - keep), SEEK_SET) >= 0;
      char piece[1000];
      // Copies in 1000-byte pieces until a read returns 0; a read error or an incomplete write
      // ends the loop with copied false.
      while (copied) {
        const int64_t got = in.Read(piece, sizeof piece);
        if (got == 0) break;
        copied = got > 0 && out.WriteAll(piece, static_cast<size_t>(got));
      }
    }
  }
  // The rename puts the cut copy in place of the full file; when the copy or the rename fails,
  // both files are erased.
  if (!copied || fileSystem_->RenameFile("tmpflnm", name_) != 0) {
    fileSystem_->EraseFile("tmpflnm");
    // Left as it is, the trace would grow without end: it starts afresh.
    fileSystem_->EraseFile(name_);
    ReportString("Trace %.100s could not be cut and was started afresh\n", name_.c_str());
    return;
  }
  // trimmed_ limits the success report to the first cut made by this logger object; a failure is
  // reported every time it happens.
  if (!trimmed_) {
    trimmed_ = true;
    ReportString("Trace %.100s reached %lu bytes; only its last part is kept\n", name_.c_str(),
                 static_cast<unsigned long>(maximumSize_));
  }
}

// Each 16-byte row is two digits and a blank per byte, with '|' in place of the 16th blank and two
// blanks for each missing byte, so the text column always lines up. A one-character marker such as
// ">" appears at the start of each continuation row after 15 blanks. A longer marker instead
// starts the dump on a new line indented by 16 blanks.
std::string FormatHexDump(const std::string& data, const std::string& marker) {
  std::string out;
  const bool longMarker = marker.size() > 1;
  const std::string continuation = "\r\n" + std::string(15, ' ') + (longMarker ? std::string(" ") : marker);
  if (longMarker) out += "\r\n" + std::string(16, ' ');
  for (size_t line = 0; line < data.size(); line += 16) {
    if (line > 0) out += continuation;
    const size_t count = data.size() - line < 16 ? data.size() - line : 16;
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 16; ++i) {
      if (i < count) {
        // By hand: a formatting call per byte made a traced download many times slower.
        const unsigned char c = static_cast<unsigned char>(data[line + i]);
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
      } else {
        out += "  ";
      }
      out.push_back(i == 15 ? '|' : ' ');
    }
    for (size_t i = 0; i < count; ++i) {
      const unsigned char c = static_cast<unsigned char>(data[line + i]);
      // Only bytes below 32 become '.'; every other byte, including those of 127 and above, is
      // written as it is.
      out.push_back(c < 32 ? '.' : static_cast<char>(c));
    }
  }
  return out;
}

// Trimming comes first, so the new record goes into the already cut file. The header has no year,
// and each record ends in "\r\n".
void TLoggerToFile::LogData(const TLogEvent& event) {
  if (fileSystem_ == nullptr) return;
  TrimIfNeeded();
  const struct tm t = LocalNow();
  const std::string marker = event.GetEventMarker();
  std::string text = ferrow_text::Format("%02lu.%02lu %02lu:%02lu:%02lu %s", (unsigned long)t.tm_mday,
                                         (unsigned long)(t.tm_mon + 1), (unsigned long)t.tm_hour,
                                         (unsigned long)t.tm_min, (unsigned long)t.tm_sec, marker.c_str());
  if (event.NeedsHexDump()) {
    text += FormatHexDump(event.GetData(), marker);
  } else {
    text += event.GetData();
  }
  text += "\r\n";
  AppendToFile(fileSystem_->MakeFullPath(name_), text);
}
