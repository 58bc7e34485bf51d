/*
 * Parses scenario text line by line into a Scenario. Each line first has its ${NAME}s filled in
 * and is then read as a blank, a comment, a section header or a keyword with key=value arguments.
 * The keyword and its keys are checked against the keyword table. Header keywords fill in the
 * scenario at once, and every other keyword becomes a Step in its section's list. The helpers
 * below turn a step's arguments into numbers, texts and byte strings for whatever plays the steps.
 */
#include "tools/pinpad-sim/scenario.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/codepage.h"

namespace pinpadsim {

namespace {

// false with the name of the first variable that has no value.
bool Substitute(const std::string& in, const std::map<std::string, std::string>& vars, std::string& out,
                std::string* missing) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    // A "${" with no closing brace is copied through with the rest of the line, so "a${b" stays
    // "a${b".
    if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '{') {
      size_t end = in.find('}', i + 2);
      if (end == std::string::npos) {
        out += in.substr(i);
        break;
      }
      std::string name = in.substr(i + 2, end - i - 2);
      auto it = vars.find(name);
      if (it == vars.end()) {
        *missing = name;
        return false;
      }
      out += it->second;
      // Carries on after the closing brace; an empty name "${}" is looked up like any other.
      i = end;
    } else {
      out += in[i];
    }
  }
  return true;
}

const SectionForm* FindSection(const std::string& name) {
  for (const SectionForm& s : ScenarioSections()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

bool KnownKey(const KeywordForm& spec, const std::string& key) {
  std::istringstream keys(spec.keys);
  std::string allowed;
  while (keys >> allowed) {
    if (allowed == key) return true;
    // A key ending in "*" matches any longer key with that prefix: "tag-*" takes "tag-9F02" but
    // not "tag-" itself.
    if (allowed.size() > 1 && allowed.back() == '*' && key.size() > allowed.size() - 1 &&
        key.compare(0, allowed.size() - 1, allowed, 0, allowed.size() - 1) == 0) {
      return true;
    }
  }
  return false;
}

bool FromHex(const std::string& hex, std::vector<uint8_t>& out) {
  out.clear();
  // An odd number of digits is refused, and each pair is parsed on its own, so "0G" fails at the
  // 'G'.
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    char* end = nullptr;
    long v = std::strtol(pair, &end, 16);
    if (*end != '\0') return false;
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

}  // namespace

// Only an exact match counts here, with no prefixes; the first section with that Section value
// that holds the keyword wins.
const KeywordForm* FindKeyword(Section section, const std::string& keyword) {
  for (const SectionForm& s : ScenarioSections()) {
    if (s.section != section) continue;
    for (const KeywordForm& k : s.keywords) {
      if (keyword == k.keyword) return &k;
    }
  }
  return nullptr;
}

std::string Step::Text(const std::string& key, const std::string& fallback) const {
  auto it = args.find(key);
  return it == args.end() ? fallback : it->second;
}

int64_t Step::Number(const std::string& key, int64_t fallback) const {
  auto it = args.find(key);
  if (it == args.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoll read "0x1F" as 31 and "10" as 10; trailing text such as "12ms", or an
  // overflow, gives the fallback.
  long long v = std::strtoll(it->second.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return fallback;
  return v;
}

bool ParseScenario(const std::string& text, const ParseOptions& options, Scenario& out, std::string* error) {
  // The output is reset first, so after a failure it holds what was parsed up to the bad line.
  out = Scenario{};
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  Section section = Section::kNone;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, raw)) {
    ++number;
    // A CRLF line loses its CR, so values and the source text come out the same as with LF.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line;
    std::string missing;
    if (!Substitute(raw, options.variables, line, &missing)) {
      // When only the PIN pad's part is played, an unset variable outside [pinpad] leaves the line
      // as written instead of failing; the line is still parsed, so its keyword and keys must
      // still be known.
      if (!options.pinpadOnly || section == Section::kPinpad) return fail("no value for ${" + missing + "}");
      line = raw;  // a part that is not played
    }
    size_t i = 0;
    auto skipBlanks = [&] {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    skipBlanks();
    if (i >= line.size() || line[i] == '#') continue;
    if (line[i] == '[') {
      size_t close = line.find(']', i);
      if (close == std::string::npos) return fail("unterminated section name");
      const SectionForm* spec = FindSection(line.substr(i + 1, close - i - 1));
      // A form whose section is kNone is refused as a bracket name, so the header's keywords are
      // only reached before the first section.
      if (spec == nullptr || spec->section == Section::kNone) {
        return fail("unknown section '" + line.substr(i, close - i + 1) + "'");
      }
      section = spec->section;
      continue;
    }
    Step step;
    step.line = number;
    // The source keeps the filled-in line from the keyword on, without trailing blanks.
    step.source = line.substr(i);
    while (!step.source.empty() && (step.source.back() == ' ' || step.source.back() == '\t')) step.source.pop_back();
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') step.keyword += line[i++];
    const KeywordForm* spec = FindKeyword(section, step.keyword);
    if (spec == nullptr) {
      return fail("unknown keyword '" + step.keyword + "'" + (section == Section::kNone ? " outside a section" : ""));
    }
    for (;;) {
      skipBlanks();
      // A '#' where a key would start ends the line; inside a value it is kept, so text=a#b holds
      // "a#b".
      if (i >= line.size() || line[i] == '#') break;
      std::string key;
      while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t') key += line[i++];
      if (i >= line.size() || line[i] != '=') return fail("'" + key + "' has no value");
      if (!KnownKey(*spec, key)) return fail("'" + step.keyword + "' takes no '" + key + "'");
      ++i;
      std::string value;
      if (i < line.size() && line[i] == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
          char c = line[i++];
          if (c == '"') {
            closed = true;
            break;
          }
          // A backslash escapes the next character: n, r and t become control characters, and any
          // other character (the quote and the backslash included) stands for itself.
          if (c == '\\' && i < line.size()) {
            char e = line[i++];
            value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
          } else {
            value += c;
          }
        }
        if (!closed) return fail("unterminated text");
      } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') value += line[i++];
      }
      // A key given twice keeps its last value.
      step.args[key] = value;
    }
    // Only header handlers can change out.protocol, so the check uses the protocol set by header
    // lines above this one; a [pinpad] keyword needs a player for that protocol.
    if (section == Section::kPinpad &&
        (out.protocol == "ttk" ? spec->handlers.terminal == nullptr : spec->handlers.serial == nullptr)) {
      return fail("'" + step.keyword + "' is no step of " +
                  (out.protocol == "ttk" ? "a terminal on TCP" : "a PIN pad on the serial link"));
    }
    std::string why;
    switch (section) {
      case Section::kNone:
        if (!spec->handlers.header(out, step, &why)) return fail(why);
        break;
      case Section::kPos: out.pos.push_back(std::move(step)); break;
      case Section::kHost: out.host.push_back(std::move(step)); break;
      case Section::kPinpad: out.pinpad.push_back(std::move(step)); break;
      case Section::kConsole: out.console.push_back(std::move(step)); break;
      case Section::kChecks: out.checks.push_back(std::move(step)); break;
    }
  }
  // A file with no [pinpad] steps is refused as a whole, and the error names the last line read.
  if (out.pinpad.empty()) return fail("no [pinpad] steps");
  return true;
}

bool LoadScenario(const std::string& path, const ParseOptions& options, Scenario& out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (!ParseScenario(text.str(), options, out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::string ToPinpadText(const std::string& utf8) {
  // UTF-8 never uses fewer bytes than cp866 uses characters, so the input length plus a terminator
  // is room enough; n is taken as the length of the converted text.
  std::vector<char> out(utf8.size() + 1);
  size_t n = common::UTF8Tocp866(out.data(), utf8.c_str(), out.size());
  return std::string(out.data(), n);
}

std::vector<uint8_t> PatternBytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // The sum wraps at 256: with seed 10, byte 250 is 4 (250 + 10 = 260).
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251 + seed);
  return v;
}

bool StepBytes(const Step& step, bool pinpadText, std::vector<uint8_t>& out) {
  std::vector<uint8_t> one;
  if (step.Has("pattern")) {
    const int64_t n = step.Number("pattern");
    // Patterns are capped at 64 MiB; a missing or bad pattern= gives 0 and so no bytes.
    if (n < 0 || n > 64 * 1024 * 1024) return false;
    one = PatternBytes(static_cast<size_t>(n), static_cast<uint8_t>(step.Number("seed", 0)));
  } else if (step.Has("hex")) {
    if (!FromHex(step.Text("hex"), one)) return false;
  } else {
    std::string t = pinpadText ? ToPinpadText(step.Text("text")) : step.Text("text");
    one.assign(t.begin(), t.end());
  }
  out.clear();
  // When repeat= is 0 or less, out stays empty and the call still succeeds.
  for (int64_t n = step.Number("repeat", 1); n > 0; --n) out.insert(out.end(), one.begin(), one.end());
  return true;
}

}  // namespace pinpadsim
