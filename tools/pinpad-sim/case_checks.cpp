/*
 * Checks that compare what a simulated case left behind with what a check step expects: exit
 * status, standard output, files in the case folder, the PIN pad transcript and the bytes the bank
 * host got. RunCheck looks up the handler for a step's keyword in the checks section and calls it.
 * Each handler returns true on a match, or fills the Finding with expected and found texts and
 * returns false. Text in the program's files is converted with ToMolvexText and FromMolvexText
 * before comparing or showing, and Shown renders any value for a finding.
 */
#include "tools/pinpad-sim/case_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "common/codepage.h"

namespace pinpadsim {

namespace {

// rfind from position 0 only tests whether prefix sits at the start.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// Always false, so a check can end with return Fails(...) or with x || Fails(...).
bool Fails(Finding* f, std::string expected, std::string found) {
  f->expected = std::move(expected);
  f->found = std::move(found);
  return false;
}

// The raw text of a member of a one-line JSON object ("" when missing): a
// number as written, a string with its quotes and escapes, a list with its
// brackets.
std::string JsonMember(const std::string& json, const std::string& name) {
  // The key must have the colon right after the closing quote and the value right after the colon.
  // It is taken at its first occurrence anywhere in the text, nested objects included.
  const std::string key = "\"" + name + "\":";
  size_t at = json.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = at;
  int depth = 0;
  bool inText = false;
  // Scans to the value's end. Inside a string a backslash skips the next character, and brackets
  // and braces nest. A comma or closing bracket at depth 0 ends the value. For
  // {"a":[1,2],"b":"x"}, a gives [1,2] and b gives "x" with its quotes.
  do {
    const char c = json[end];
    if (inText) {
      if (c == '\\') ++end;
      else if (c == '"') inText = false;
    } else if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) break;  // the end of the enclosing object
      --depth;
    } else if (c == ',' && depth == 0) {
      break;
    }
    ++end;
  } while (end < json.size() && (inText || depth > 0 || (json[end] != ',' && json[end] != '}')));
  return json.substr(at, end - at);
}

std::string JsonText(const std::string& text) {
  // Only quotes, backslashes, newlines and carriage returns are escaped; every other character
  // goes through as it is.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out + "\"";
}

// The strings in a JSON list of strings.
size_t JsonListSize(const std::string& list) {
  // Counts unescaped quotes and halves them: ["a","b\"c"] has four, so two strings, and [] gives
  // 0.
  size_t quotes = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '\\') ++i;
    else if (list[i] == '"') ++quotes;
  }
  return quotes / 2;
}

// The times (ms) of the transcript lines "<prefix> at=<ms>".
std::vector<long long> TimesOf(const std::vector<std::string>& transcript, const std::string& prefix) {
  std::vector<long long> at;
  const std::string head = prefix + " at=";
  for (const std::string& line : transcript) {
    // atoll reads the leading digits after at=, so "beep at=120 x" gives 120.
    if (StartsWith(line, head)) at.push_back(std::atoll(line.c_str() + head.size()));
  }
  return at;
}

}  // namespace

bool CheckExit(const CaseOutcome& o, const Step& c, Finding* f) {
  const std::string want = "exit status " + c.Text("code");
  // A timeout is reported before a signal and a signal before a status, since neither an
  // unfinished nor a killed process has an exit status to compare.
  if (o.timedOut) return Fails(f, want, "still running at the time limit");
  if (o.termSignal != 0) return Fails(f, want, "killed by signal " + std::to_string(o.termSignal));
  if (o.exitCode != c.Number("code", -1)) return Fails(f, want, "exit status " + std::to_string(o.exitCode));
  return true;
}

bool CheckReturn(const CaseOutcome& o, const Step& c, Finding* f) {
  const std::string want = "return:" + c.Text("code");
  // The line must appear whole, with its newline, anywhere in standard output.
  if (o.out.find(want + "\n") != std::string::npos) return true;
  const size_t at = o.out.find("return:");
  // The finding shows the first return: text up to its line end.
  return Fails(f, Shown(want), at == std::string::npos ? "no \"return:\" line" : Shown(o.out.substr(at, o.out.find('\n', at) - at)));
}

bool CheckResponse(const CaseOutcome& o, const Step& c, Finding* f) {
  const std::vector<std::string> e = ResponseLines(o.folder);
  // ResponseLines gives at least one line whenever the file exists, so an empty result means there
  // is no file.
  if (e.empty()) return Fails(f, "a response file \"e\"", "none");
  if (c.Has("lines") && e.size() != static_cast<size_t>(c.Number("lines"))) {
    return Fails(f, c.Text("lines") + " lines", std::to_string(e.size()) + " lines");
  }
  if (!c.Has("line")) return true;
  // line= counts from 1.
  const size_t i = static_cast<size_t>(c.Number("line", 0));
  if (i < 1 || i > e.size()) return Fails(f, "line " + c.Text("line"), std::to_string(e.size()) + " lines");
  const std::string& got = e[i - 1];
  if (c.Has("text") && got != ToMolvexText(c.Text("text"))) return Fails(f, Shown(c.Text("text")), Shown(FromMolvexText(got)));
  if (c.Has("prefix") && !StartsWith(got, ToMolvexText(c.Text("prefix")))) {
    return Fails(f, Shown(c.Text("prefix")) + "...", Shown(FromMolvexText(got)));
  }
  if (c.Has("request-id")) {
    // The request identifier of the PIN pad's request of that operation,
    // in upper-case hexadecimal with leading zeros.
    const std::string sent = TranscriptRequestId(o.transcript, c.Text("request-id"));
    if (sent.empty()) return Fails(f, "a request of operation " + c.Text("request-id"), "none in the transcript");
    // Leading zeros are stripped before comparing with the transcript's value, and every character
    // must be an upper-case hexadecimal digit. 00001A2F matches 1A2F, but 00001a2f does not. All
    // zeros leaves an empty value, which never equals a found request.
    const size_t digits = got.find_first_not_of('0');
    const std::string value = digits == std::string::npos ? "" : got.substr(digits);
    if (value != sent || got.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
      return Fails(f, "request identifier " + sent, Shown(FromMolvexText(got)));
    }
  }
  return true;
}

bool CheckCheque(const CaseOutcome& o, const Step& c, Finding* f) {
  const std::string cheque = WholeFile(o.folder + "/p");
  // The expected text is converted into the program's encoding before the raw cheque is searched.
  if (cheque.find(ToMolvexText(c.Text("contains"))) != std::string::npos) return true;
  return Fails(f, "a cheque holding " + Shown(c.Text("contains")),
               Exists(o.folder + "/p") ? Shown(FromMolvexText(cheque)) : "no cheque file \"p\"");
}

// The size of a BMP picture with a version 3 header ("WxH"), or why it is none.
static std::string PictureSize(const std::string& bytes) {
  // Reads a little-endian 32-bit value at a byte offset; callers check the size first.
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  // 54 bytes is the 14-byte file header plus the 40-byte info header. The header size sits at
  // offset 14, the width at 18 and the height at 22.
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return "no BMP picture";
  if (le32(14) != 40) return "a BMP picture with a header of " + std::to_string(le32(14)) + " bytes";
  const int32_t height = static_cast<int32_t>(le32(22));
  // A negative height marks rows stored top-down and is shown as its magnitude.
  return std::to_string(le32(18)) + "x" + std::to_string(height < 0 ? -height : height);
}

bool CheckFile(const CaseOutcome& o, const Step& c, Finding* f) {
  const std::string name = c.Text("name");
  const std::string path = o.folder + "/" + name;
  const bool exists = Exists(path);
  // exists= compares presence either way, naming the expected state and the one found.
  if (c.Has("exists") && exists != (c.Number("exists") != 0)) {
    return Fails(f, name + (exists ? " missing" : " there"), exists ? "there" : "missing");
  }
  // Without a content key, presence was all there was to check.
  if (!c.Has("contains") && !c.Has("text") && !c.Has("hex") && !c.Has("pattern") && !c.Has("picture")) return true;
  if (!exists) return Fails(f, "a file " + name, "none");
  const std::string got = WholeFile(path);
  // contains= is searched in the raw bytes, with no encoding conversion.
  if (c.Has("contains") && got.find(c.Text("contains")) == std::string::npos) {
    return Fails(f, name + " holding " + Shown(c.Text("contains")), Shown(got));
  }
  if (c.Has("picture") && PictureSize(got) != c.Text("picture")) return Fails(f, c.Text("picture"), PictureSize(got));
  if (c.Has("text") || c.Has("hex") || c.Has("pattern")) {
    std::vector<uint8_t> bytes;
    // StepBytes builds the expected bytes from text=, hex= or pattern=; when it fails, the step's
    // hex is reported as invalid.
    if (!StepBytes(c, false, bytes)) return Fails(f, "valid hex", c.Text("hex"));
    const std::string want(bytes.begin(), bytes.end());
    // With offset=, the expected bytes are compared with just as many bytes from that offset: file
    // abcdef, offset=2 and want cd pass. Without offset=, the whole file must equal them. An
    // offset past the end compares with an empty string.
    const size_t offset = static_cast<size_t>(c.Number("offset", 0));
    const std::string part =
        offset <= got.size() ? got.substr(offset, c.Has("offset") ? want.size() : std::string::npos) : "";
    if (part != want) return Fails(f, Shown(want), Shown(part));
  }
  return true;
}

// "SESS.D": open=none when nothing is in progress (the file missing, or
// request identifier 0), open=N when it holds the request identifier that
// the PIN pad saw in the request of operation N.
bool CheckSession(const CaseOutcome& o, const Step& c, Finding* f) {
  const std::string session = WholeFile(o.folder + "/SESS.D");
  uint32_t id = 0;
  // Only a 12-byte file is read, bytes 4 to 7 forming a little-endian request identifier; any
  // other size, or no file, means 0.
  if (session.size() == 12) {
    for (int i = 7; i >= 4; --i) id = id << 8 | static_cast<uint8_t>(session[i]);
  }
  char hex[16];
  // Upper-case hexadecimal without leading zeros, the form compared with the transcript's
  // request-id.
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(id));
  const std::string open = c.Text("open");
  if (open == "none") return id == 0 || Fails(f, "nothing in progress", std::string("request ") + hex);
  const std::string sent = TranscriptRequestId(o.transcript, open);
  if (sent.empty()) return Fails(f, "a request of operation " + open, "none in the transcript");
  return sent == hex || Fails(f, "request " + sent, id == 0 ? "nothing in progress" : std::string("request ") + hex);
}

bool CheckLog(const CaseOutcome& o, const Step& c, Finding* f) {
  const std::string log = MolvexLog(o.folder);
  // The text is searched in the log's raw bytes.
  if (log.find(c.Text("contains")) != std::string::npos) return true;
  return Fails(f, "a log holding " + Shown(c.Text("contains")), log.empty() ? "no log" : Shown(log));
}

// The first transcript line beginning with prefix; npos when none.
static size_t FirstLine(const std::vector<std::string>& t, const std::string& prefix, size_t from = 0) {
  // The npos returned is std::string::npos as a size_t.
  for (size_t i = from; i < t.size(); ++i) {
    if (StartsWith(t[i], prefix)) return i;
  }
  return std::string::npos;
}

bool CheckPinpad(const CaseOutcome& o, const Step& c, Finding* f) {
  // Each key present adds one requirement, tested in the order below, and the first failure is
  // reported.
  const std::vector<std::string>& t = o.transcript;
  if (c.Has("saw") && FirstLine(t, c.Text("saw")) == std::string::npos) {
    return Fails(f, "a line beginning with " + Shown(c.Text("saw")), "none");
  }
  if (c.Has("not-saw")) {
    const size_t at = FirstLine(t, c.Text("not-saw"));
    if (at != std::string::npos) return Fails(f, "no line beginning with " + Shown(c.Text("not-saw")), Shown(t[at]));
  }
  if (c.Has("first")) {
    const size_t at = FirstLine(t, c.Text("first"));
    const std::string got = at == std::string::npos ? "none" : Shown(t[at]);
    // first= picks the first line with that prefix, which must then equal is= exactly.
    if (at == std::string::npos || t[at] != c.Text("is")) return Fails(f, Shown(c.Text("is")), got);
  }
  if (c.Has("count")) {
    // The lines beginning with count= between the line after= and the line
    // before= (each the first line that is exactly this).
    size_t from = 0, to = t.size();
    if (c.Has("after")) {
      // from is the after= line itself, so that line counts too if it has the prefix. With no
      // before= line past it, counting runs to the end.
      from = std::find(t.begin(), t.end(), c.Text("after")) - t.begin();
      if (from == t.size()) return Fails(f, "a line " + Shown(c.Text("after")), "none");
    }
    if (c.Has("before")) to = std::find(t.begin() + from, t.end(), c.Text("before")) - t.begin();
    // Lines a, x1, x2, b, x3 with after=a, before=b and count=x give 2.
    const long long n = std::count_if(t.begin() + from, t.begin() + to,
                                      [&](const std::string& l) { return StartsWith(l, c.Text("count")); });
    const std::string what = " lines beginning with " + Shown(c.Text("count"));
    if (c.Has("min") && n < c.Number("min")) return Fails(f, "at least " + c.Text("min") + what, std::to_string(n));
    if (c.Has("max") && n > c.Number("max")) return Fails(f, "at most " + c.Text("max") + what, std::to_string(n));
  }
  if (c.Has("pace")) {
    // Lines "<pace> at=<ms>": at least min= of them, each gap at least
    // min-gap= ms, the mean gap at least mean= ms. A line taken up a little
    // late now and then makes one gap look shorter; the mean cannot.
    const std::vector<long long> at = TimesOf(t, c.Text("pace"));
    const std::string what = Shown(c.Text("pace") + " at=") + " lines";
    // Fewer than two times give no gap, so min= is raised to at least 2.
    if (at.size() < static_cast<size_t>(std::max<int64_t>(2, c.Number("min", 2)))) {
      return Fails(f, "at least " + std::to_string(std::max<int64_t>(2, c.Number("min", 2))) + " " + what,
                   std::to_string(at.size()));
    }
    for (size_t i = 1; i < at.size(); ++i) {
      if (at[i] - at[i - 1] < c.Number("min-gap", 0)) {
        return Fails(f, "gaps of at least " + c.Text("min-gap") + " ms",
                     std::to_string(at[i] - at[i - 1]) + " ms after line " + std::to_string(i) + " of " + what);
      }
    }
    // Integer mean of the gaps: times 0, 90 and 210 give (210 - 0) / 2 = 105.
    const long long mean = (at.back() - at.front()) / static_cast<long long>(at.size() - 1);
    if (mean < c.Number("mean", 0)) return Fails(f, "a mean gap of at least " + c.Text("mean") + " ms", std::to_string(mean) + " ms");
  }
  if (c.Has("request") && c.Has("track2-names-op")) {
    // A request that names an earlier one by its identifier in lower-case
    // hexadecimal in its track 2 (the restore of a lost answer).
    const std::string op = c.Text("track2-names-op");
    const std::string id = TranscriptRequestId(t, op);
    if (id.empty()) return Fails(f, "a request of operation " + op, "none in the transcript");
    std::string lower = id;
    // The identifier is lowered only to match the track2= text; the request line is the first with
    // that op= followed by a space.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const size_t at = FirstLine(t, "request tlv op=" + c.Text("request") + " ");
    if (at == std::string::npos) return Fails(f, "a request of operation " + c.Text("request"), "none");
    if (t[at].find("track2=" + lower) == std::string::npos) return Fails(f, "track2=" + lower, Shown(t[at]));
  }
  if (c.Has("batch-max-length")) {
    // Every parameter batch after the first (the begin marker) fits.
    bool first = true;
    for (const std::string& line : t) {
      unsigned length = 0;
      // sscanf matches only lines starting with upload-batch length= and a number.
      if (std::sscanf(line.c_str(), "upload-batch length=%u", &length) != 1) continue;
      // The first batch is never measured.
      if (!first && length > static_cast<unsigned>(c.Number("batch-max-length"))) {
        return Fails(f, "batches of at most " + c.Text("batch-max-length") + " bytes", Shown(line));
      }
      first = false;
    }
  }
  return true;
}

bool CheckHost(const CaseOutcome& o, const Step& c, Finding* f) {
  // All bytes the host received must equal received= exactly.
  return o.hostReceived == c.Text("received") || Fails(f, Shown(c.Text("received")), Shown(o.hostReceived));
}

bool CheckPluginAnswer(const CaseOutcome& o, const Step& c, Finding* f) {
  // Values are compared as raw JSON text, so number=5 does not match 5.0, and text= is encoded by
  // JsonText before comparing.
  const std::string value = JsonMember(o.out, c.Text("field"));
  // A missing member is reported together with the whole output.
  const std::string shownValue = value.empty() ? "no " + c.Text("field") + " in " + Shown(o.out) : value;
  if (c.Has("number") && value != c.Text("number")) return Fails(f, c.Text("number"), shownValue);
  if (c.Has("text") && value != JsonText(c.Text("text"))) return Fails(f, JsonText(c.Text("text")), shownValue);
  if (c.Has("count") && JsonListSize(value) != static_cast<size_t>(c.Number("count"))) {
    return Fails(f, c.Text("count") + " items", std::to_string(JsonListSize(value)) + " items in " + shownValue);
  }
  return true;
}

bool RunCheck(const CaseOutcome& outcome, const Step& check, Finding* finding) {
  const KeywordForm* spec = FindKeyword(Section::kChecks, check.keyword);
  // An unknown keyword, or one without a check handler, fails as a finding rather than an error.
  if (spec == nullptr || spec->handlers.check == nullptr) return Fails(finding, "a check", "no check '" + check.keyword + "'");
  return spec->handlers.check(outcome, check, finding);
}

std::string WholeFile(const std::string& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ToMolvexText(const std::string& utf8) {
  // The buffer holds one byte per input byte plus one; the count returned limits the second pass,
  // which maps each byte through cp866toKoi8r.
  std::vector<char> cp866(utf8.size() + 1);
  const size_t n = common::UTF8Tocp866(cp866.data(), utf8.c_str(), cp866.size());
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(common::cp866toKoi8r(static_cast<uint8_t>(cp866[i])));
  return out;
}

std::string FromMolvexText(const std::string& koi8) {
  std::string cp866;
  for (char c : koi8) cp866 += static_cast<char>(common::koi8rTo866(static_cast<uint8_t>(c)));
  // Three output bytes per input byte plus one leaves room for each character to take up to three
  // bytes of UTF-8.
  std::vector<char> out(cp866.size() * 3 + 1);
  const size_t n = common::cp866TranslateEx(out.data(), out.size(), cp866.data(), cp866.size(), common::kCp866ToUtf8);
  return std::string(out.data(), n);
}

std::string Shown(const std::string& bytes) {
  const size_t kLimit = 160;
  bool text = true;
  // Bytes of 0x80 and above count as text because they are compared as unsigned char. Any other
  // control byte except newline, carriage return and tab, or 0x7F, makes the whole value show as
  // hex.
  for (unsigned char c : bytes) text = text && (c >= 0x20 || c == '\n' || c == '\r' || c == '\t') && c != 0x7F;
  std::string out;
  if (!text) {
    static const char* digits = "0123456789ABCDEF";
    // Hex shows at most the first 80 bytes, two digits each, so bytes 0x01 0x02 become hex 0102.
    for (size_t i = 0; i < bytes.size() && i < kLimit / 2; ++i) {
      out += digits[static_cast<uint8_t>(bytes[i]) >> 4];
      out += digits[static_cast<uint8_t>(bytes[i]) & 15];
    }
    out = "hex " + out;
    if (bytes.size() > kLimit / 2) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
  }
  out = "\"";
  // Quoted text shows at most 160 bytes, followed by the total length when longer.
  for (size_t i = 0; i < bytes.size() && i < kLimit; ++i) {
    const char c = bytes[i];
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  out += "\"";
  if (bytes.size() > kLimit) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string TranscriptRequestId(const std::vector<std::string>& transcript, const std::string& op) {
  for (const std::string& line : transcript) {
    // The space after the number keeps op=1 from matching op=12. Only the first request of that
    // operation is used, and if it has no request-id= the result is empty.
    if (!StartsWith(line, "request ") || line.find(" op=" + op + " ") == std::string::npos) continue;
    const size_t at = line.find("request-id=");
    if (at == std::string::npos) return "";
    // 11 is the length of request-id=; the value runs to the next space or to the line end.
    std::string id = line.substr(at + 11);
    return id.substr(0, id.find(' '));
  }
  return "";
}

std::vector<std::string> ResponseLines(const std::string& folder) {
  std::vector<std::string> lines;
  if (!Exists(folder + "/e")) return lines;
  const std::string text = WholeFile(folder + "/e");
  size_t start = 0;
  // Lines end only with CR LF, so a file ending with CR LF gives a last empty line: a\r\nb\r\n
  // gives a, b and an empty line.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string MolvexLog(const std::string& folder) {
  const time_t now = time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  char name[64];
  // The log of the current month under the tarn prefix in the case folder; a missing log gives an
  // empty string.
  std::snprintf(name, sizeof name, "/tarn%02d%02d.log", parts.tm_year % 100, parts.tm_mon + 1);
  return WholeFile(folder + name);
}

}  // namespace pinpadsim
