#include "pc/minini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <set>
#include <algorithm>

#include "pc/ini_cache.h"
#include "pc/report.h"

namespace {

constexpr int kLineSize = 512;       // one line piece: at most 511 bytes
constexpr size_t kMaxKeyLine = 509;  // key, "=" and value, before the line feed
constexpr size_t kMaxKey = 508;
constexpr size_t kMaxSection = 507;

bool IsBlank(char c) { return c > 0 && static_cast<unsigned char>(c) <= 32; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const char* a, size_t alen, const char* b) {
  if (std::strlen(b) != alen) return false;
  for (size_t i = 0; i < alen; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// A closing owner for stdio files.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens an INI file for reading only when it is a regular file: a link to a
// device never ends (endless zeros) and a FIFO blocks in open until a writer
// comes, both before the program has even taken its lock. Sets errno to
// ENOENT for a missing file and to EINVAL for one that is not a regular file.
FilePtr OpenRegular(const char* name) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    ReportString("%s is not a regular file and is not read", name);
    errno = EINVAL;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) close(fd);
  return FilePtr(f);
}

// What one line piece is, as far as the reader and the writer care.
enum class LineKind { kOther, kHeader, kKey };

struct ParsedLine {
  LineKind kind = LineKind::kOther;
  const char* name = nullptr;   // header: section name; key line: key text
  size_t name_len = 0;
  const char* value = nullptr;  // key line: text after the separator, blanks skipped
  bool header_closed = false;   // header: a "]" follows
};

ParsedLine ParseLine(const char* line) {
  ParsedLine out;
  const char* p = SkipBlanks(line);
  if (*p == '[') {
    out.kind = LineKind::kHeader;
    const char* close = std::strchr(p + 1, ']');
    if (close != nullptr) {
      out.header_closed = true;
      out.name = p + 1;
      out.name_len = static_cast<size_t>(close - (p + 1));
    }
    return out;
  }
  if (*p == ';' || *p == '#' || *p == '\0') return out;
  const char* sep = std::strchr(p, '=');
  if (sep == nullptr) sep = std::strchr(p, ':');
  if (sep == nullptr) return out;
  const char* end = sep;
  while (end > p && IsBlank(end[-1])) --end;
  out.kind = LineKind::kKey;
  out.name = p;
  out.name_len = static_cast<size_t>(end - p);
  out.value = SkipBlanks(sep + 1);
  return out;
}

// The value as a reader sees it: trailing comment and blanks removed, and for
// a quoted value the quotes removed and escaped quotes resolved.
std::string CleanValue(const char* raw) {
  std::string v;
  bool quoted = false;
  for (const char* p = raw; *p != '\0'; ++p) {
    if ((p[0] == '\\' || p[0] == '"') && p[1] == '"') {
      v.push_back(p[0]);
      v.push_back(p[1]);
      ++p;
      continue;
    }
    if (*p == '"') quoted = !quoted;
    if (!quoted && (*p == ';' || *p == '#')) break;
    v.push_back(*p);
  }
  while (!v.empty() && IsBlank(v.back())) v.pop_back();
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string inner;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      if ((v[i] == '"' || v[i] == '\\') && i + 2 < v.size() && v[i + 1] == '"') {
        inner.push_back('"');
        ++i;
      } else {
        inner.push_back(v[i]);
      }
    }
    return inner;
  }
  return v;
}

bool IsSectionHeader(const ParsedLine& line, const char* section) {
  return line.kind == LineKind::kHeader && line.header_closed && SameName(line.name, line.name_len, section);
}

// Reads the next piece like fgets, and names in the log (once per file and
// line) what makes a line unusable: otherwise a setting that silently reads as
// missing turns into a result code that nobody can explain.
class PieceReader {
 public:
  PieceReader(FILE* f, const char* file) : f_(f), file_(file != nullptr ? file : "") {}
  char* Next(char* buf) {
    const long before = std::ftell(f_);
    if (std::fgets(buf, kLineSize, f_) == nullptr) return nullptr;
    const long consumed = std::ftell(f_) - before;
    const bool starts_line = at_line_start_;
    if (starts_line) ++line_;
    const size_t len = std::strlen(buf);
    at_line_start_ = len > 0 && buf[len - 1] == '\n';
    if (before >= 0 && consumed > static_cast<long>(len)) {
      Once("holds a NUL byte; the rest of the line is ignored");
      at_line_start_ = true;  // fgets stopped at the line end behind the NUL
    } else if (!at_line_start_ && len == static_cast<size_t>(kLineSize - 1)) {
      Once("is longer than 511 bytes; its rest is read as lines of their own");
    }
    if (starts_line) Check(buf);
    return buf;
  }

 private:
  void Check(const char* piece) {
    const ParsedLine line = ParseLine(piece);
    const char* p = SkipBlanks(piece);
    if (line.kind == LineKind::kOther && *p != '\0' && *p != ';' && *p != '#' && *p != '[') {
      Once("has no \"=\" and is ignored");
    } else if (line.kind == LineKind::kKey && *line.value == '"') {
      size_t quotes = 0;
      for (const char* q = line.value; *q != '\0' && !(quotes % 2 == 0 && (*q == ';' || *q == '#')); ++q) {
        if ((q[0] == '\\' || q[0] == '"') && q[1] == '"') {
          ++q;
          continue;
        }
        if (*q == '"') ++quotes;
      }
      if (quotes % 2 != 0) Once("has a quote that is never closed; the value is read with it");
    }
  }
  void Once(const char* what) {
    static std::set<std::string> reported;
    const std::string id = file_ + ":" + std::to_string(line_) + ":" + what;
    if (reported.size() < 1000 && reported.insert(id).second) {
      ReportString("%s line %d %s", file_.c_str(), line_, what);
    }
  }

  FILE* f_;
  std::string file_;
  int line_ = 0;
  bool at_line_start_ = true;
};

// Positions the stream behind the header of section (no-op for ""). False at end of file.
bool SeekSection(PieceReader& in, const char* section, char* buf) {
  if (*section == '\0') return true;
  while (in.Next(buf) != nullptr) {
    if (IsSectionHeader(ParseLine(buf), section)) return true;
  }
  return false;
}

// Finds key in the current section; fills value on success.
bool FindKey(FILE* f, const char* file, const char* section, const char* key, std::string& value) {
  char buf[kLineSize];
  PieceReader in(f, file);
  if (!SeekSection(in, section, buf)) return false;
  while (in.Next(buf) != nullptr) {
    ParsedLine line = ParseLine(buf);
    if (line.kind == LineKind::kHeader) return false;
    if (line.kind == LineKind::kKey && SameName(line.name, line.name_len, key)) {
      value = CleanValue(line.value);
      return true;
    }
  }
  return false;
}

std::string KeyLine(const char* key, const char* value) {
  std::string line(key, std::min(std::strlen(key), kMaxKey));
  line.push_back('=');
  bool quote = std::strpbrk(value, "\";#") != nullptr;
  size_t vlen = std::strlen(value);
  if (vlen > 0 && value[vlen - 1] == ' ') quote = true;
  std::string v;
  if (quote) {
    v.push_back('"');
    for (const char* p = value; *p != '\0'; ++p) {
      if (*p == '"') v.push_back('\\');
      v.push_back(*p);
    }
    v.push_back('"');
  } else {
    v = value;
  }
  if (line.size() + v.size() > kMaxKeyLine) return std::string();  // does not fit on one line
  line += v;
  line.push_back('\n');
  return line;
}

std::string HeaderLine(const char* section) {
  return "[" + std::string(section, std::min(std::strlen(section), kMaxSection)) + "]\n";
}

std::string TempNameFor(const std::string& name) {
  std::string temp = name;
  if (!temp.empty()) temp.back() = '~';
  return temp;
}

// A writer that remembers whether what it wrote so far ends with a line feed.
class LineWriter {
 public:
  explicit LineWriter(FILE* f) : f_(f) {}
  void Put(const char* s, size_t n) {
    if (n == 0) return;
    if (std::fwrite(s, 1, n, f_) != n) failed_ = true;
    last_ = s[n - 1];
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void EndLine() {
    if (last_ != '\0' && last_ != '\n') Put("\n", 1);
  }
  bool failed() const { return failed_ || std::ferror(f_) != 0; }

 private:
  FILE* f_;
  char last_ = '\0';
  bool failed_ = false;
};

// Copies the file with the key line put in its place, as a reader expects it.
void RewriteWithKey(FILE* in, LineWriter& out, const char* section, const char* key,
                    const std::string& key_line) {
  char buf[kLineSize];
  if (*section != '\0') {
    bool found = false;
    while (std::fgets(buf, kLineSize, in) != nullptr) {
      out.Put(buf, std::strlen(buf));
      if (IsSectionHeader(ParseLine(buf), section)) {
        found = true;
        break;
      }
    }
    if (!found) {
      out.EndLine();
      out.Put(HeaderLine(section));
      out.Put(key_line);
      return;
    }
  }
  bool written = false;
  while (!written && std::fgets(buf, kLineSize, in) != nullptr) {
    ParsedLine line = ParseLine(buf);
    if (line.kind == LineKind::kHeader) {
      out.Put(key_line);
      out.Put(buf, std::strlen(buf));
      written = true;
    } else if (line.kind == LineKind::kKey && SameName(line.name, line.name_len, key)) {
      out.Put(key_line);
      written = true;
      // The old value may be longer than one piece: the rest of its line goes
      // with it, or it would come back as a line of its own.
      while (std::strchr(buf, '\n') == nullptr && std::fgets(buf, kLineSize, in) != nullptr) {
      }
    } else {
      out.Put(buf, std::strlen(buf));
    }
  }
  if (!written) {
    out.EndLine();
    out.Put(key_line);
    return;
  }
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) out.Put(buf, n);
}

// The file a write really replaces: the target of a symbolic link, so the link survives.
std::string ResolveTarget(const char* filename) {
  struct stat st {};
  if (lstat(filename, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(filename, resolved) != nullptr) return resolved;
  }
  return filename;
}

// Copies source over target line by line, so that the target keeps its
// identity; false (and a line in the log) when anything of it failed.
bool CopyBack(const char* target, const char* source) {
  IniFileChanged(target);
  // The source is opened first: an unreadable source must not empty the target.
  FilePtr in(OpenRegular(source));
  if (!in) {
    ReportString("Cannot open %s. OS error %d", source, errno);
    return false;
  }
  FilePtr out(std::fopen(target, "w"));
  if (!out) {
    ReportString("Cannot open %s. OS error %d", target, errno);
    return false;
  }
  char buf[kLineSize];
  bool ok = true;
  while (ok && std::fgets(buf, kLineSize, in.get()) != nullptr) ok = std::fputs(buf, out.get()) >= 0;
  ok = ok && std::ferror(in.get()) == 0 && std::fflush(out.get()) == 0 && fsync(fileno(out.get())) == 0;
  if (!ok) ReportString("Cannot write %s. OS error %d", target, errno);
  return ok;
}

// Writes the new content completely and safely to disk beside the INI file,
// then swaps it in, so a reader always finds either the old or the new file.
int ReplaceAtomically(FILE* in, const std::string& target, const char* section, const char* key,
                      const std::string& key_line) {
  std::string temp = TempNameFor(target);
  struct stat st {};
  bool have_stat = fstat(fileno(in), &st) == 0;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  FILE* out_file = fdopen(fd, "w");
  if (out_file == nullptr) {
    close(fd);
    unlink(temp.c_str());
    return 0;
  }
  LineWriter out(out_file);
  RewriteWithKey(in, out, section, key, key_line);
  bool ok = !out.failed() && std::fflush(out_file) == 0;
  if (ok && have_stat) {
    // The replacement is the file from now on: it keeps its owner and its
    // mode, or it does not replace it (the owner first, as a change of owner
    // may clear mode bits).
    struct stat made {};
    const bool same_owner = fstat(fd, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
    if (!same_owner && fchown(fd, st.st_uid, st.st_gid) != 0) {
      ReportString("Cannot keep the owner of %s (OS error %d); %s not written", target.c_str(), errno, key);
      ok = false;
    }
    ok = ok && fchmod(fd, st.st_mode & 07777) == 0;
  }
  ok = ok && fsync(fd) == 0;
  ok = (std::fclose(out_file) == 0) && ok;
  if (!ok) {
    unlink(temp.c_str());
    return 0;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    // A file that cannot be renamed over (a mount point of its own) is rewritten in place.
    const bool copied = CopyBack(target.c_str(), temp.c_str());
    unlink(temp.c_str());
    return copied ? 1 : 0;
  }
  return 1;
}

}  // namespace

extern "C" int ini_gets(const char* section, const char* key, const char* default_value, char* buffer,
                        int bufsize, const char* filename) {
  if (buffer == nullptr || bufsize <= 0 || key == nullptr) return 0;
  if (section == nullptr) section = "";
  std::string value = default_value != nullptr ? default_value : "";
  if (filename != nullptr) {
    std::string bytes;
    FilePtr f;
    if (IniFileBytes(filename, bytes)) {
      // An empty file holds no key (and fmemopen refuses a zero-length buffer).
      if (!bytes.empty()) f.reset(fmemopen(bytes.data(), bytes.size(), "r"));
    } else {
      // Too large to keep, or not kept at all: read from the file itself, but
      // never from a device or a FIFO (and say so).
      f = OpenRegular(filename);
    }
    if (f) {
      std::string found;
      if (FindKey(f.get(), filename, section, key, found)) value = found;
    }
  }
  size_t n = std::min(value.size(), static_cast<size_t>(bufsize - 1));
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

extern "C" int ini_puts(const char* section, const char* key, const char* value, const char* filename) {
  if (key == nullptr || filename == nullptr) return 0;
  if (section == nullptr) section = "";
  if (value == nullptr) value = "";
  if (std::strpbrk(value, "\r\n") != nullptr || std::strpbrk(key, "\r\n") != nullptr ||
      std::strpbrk(section, "\r\n") != nullptr) {
    // Written raw, the text after a line break would be read as a line of
    // its own: a value could set any other key of the file.
    ReportString("%.64s holds a line break and is not written to %s", key, filename);
    return 0;
  }
  std::string key_line = KeyLine(key, value);
  if (key_line.empty()) {
    // Cut, the value would be a different one; split, the rest would turn
    // into a line of its own. Neither may reach the file.
    ReportString("Value of %.64s is %u bytes long and does not fit on one line of %s; not written", key,
                 static_cast<unsigned>(std::strlen(value)), filename);
    return 0;
  }
  std::string target = ResolveTarget(filename);
  // Whatever happens below, what was kept of the file is no longer to be trusted.
  IniFileChanged(filename);
  IniFileChanged(target.c_str());
  // A temporary left behind by a write that was cut off goes now, whatever this write does.
  unlink(TempNameFor(target).c_str());

  FilePtr in(OpenRegular(target.c_str()));
  if (!in) {
    // Only a file that is not there is created: any other failure to read
    // (no read permission, a folder, too many open files) must not empty it.
    if (errno != ENOENT) {
      ReportString("Cannot read %s (OS error %d); %s not written", target.c_str(), errno, key);
      return 0;
    }
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FilePtr created(fd >= 0 ? fdopen(fd, "w") : nullptr);
    if (!created) {
      if (fd >= 0) close(fd);
      return 0;
    }
    LineWriter out(created.get());
    if (*section != '\0') out.Put(HeaderLine(section));
    out.Put(key_line);
    bool ok = !out.failed() && std::fflush(created.get()) == 0;
    return ok ? 1 : 0;
  }
  std::string current;
  if (FindKey(in.get(), target.c_str(), section, key, current) && current == value) return 1;
  // The replacement takes the file's place through its folder, which would
  // get past a file this process may not write (a read-only pinpad.ini).
  const int probe = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    ReportString("Cannot write %s (OS error %d); %s not written", target.c_str(), errno, key);
    return 0;
  }
  close(probe);
  std::rewind(in.get());
  return ReplaceAtomically(in.get(), target, section, key, key_line);
}

extern "C" void ini_copy_from(const char* target, const char* source) { CopyBack(target, source); }
