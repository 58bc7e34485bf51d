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
      i = end;
    } else {
      out += in[i];
    }
  }
  return true;
}

const SectionSpec* FindSection(const std::string& name) {
  for (const SectionSpec& s : ScenarioSections()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

const KeywordSpec* FindKeyword(Section section, const std::string& keyword) {
  for (const SectionSpec& s : ScenarioSections()) {
    if (s.section != section) continue;
    for (const KeywordSpec& k : s.keywords) {
      if (keyword == k.keyword) return &k;
    }
  }
  return nullptr;
}

bool KnownKey(const KeywordSpec& spec, const std::string& key) {
  std::istringstream keys(spec.keys);
  std::string allowed;
  while (keys >> allowed) {
    if (allowed == key) return true;
    if (allowed.size() > 1 && allowed.back() == '*' && key.size() > allowed.size() - 1 &&
        key.compare(0, allowed.size() - 1, allowed, 0, allowed.size() - 1) == 0) {
      return true;
    }
  }
  return false;
}

bool FromHex(const std::string& hex, std::vector<uint8_t>& out) {
  out.clear();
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

std::string Step::Text(const std::string& key, const std::string& fallback) const {
  auto it = args.find(key);
  return it == args.end() ? fallback : it->second;
}

int64_t Step::Number(const std::string& key, int64_t fallback) const {
  auto it = args.find(key);
  if (it == args.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(it->second.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return fallback;
  return v;
}

bool ParseScenario(const std::string& text, const ParseOptions& options, Scenario& out, std::string* error) {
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
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line;
    std::string missing;
    if (!Substitute(raw, options.variables, line, &missing)) {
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
      const SectionSpec* spec = FindSection(line.substr(i + 1, close - i - 1));
      if (spec == nullptr || spec->section == Section::kNone) {
        return fail("unknown section '" + line.substr(i, close - i + 1) + "'");
      }
      section = spec->section;
      continue;
    }
    Step step;
    step.line = number;
    step.source = line.substr(i);
    while (!step.source.empty() && (step.source.back() == ' ' || step.source.back() == '\t')) step.source.pop_back();
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') step.keyword += line[i++];
    const KeywordSpec* spec = FindKeyword(section, step.keyword);
    if (spec == nullptr) {
      return fail("unknown keyword '" + step.keyword + "'" + (section == Section::kNone ? " outside a section" : ""));
    }
    for (;;) {
      skipBlanks();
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
      step.args[key] = value;
    }
    switch (section) {
      case Section::kNone:
        if (step.keyword == "protocol") {
          out.protocol = step.Text("name");
          if (out.protocol != "msb" && out.protocol != "ttk") return fail("protocol is msb or ttk");
        } else {
          out.name = step.Text("text");
        }
        break;
      case Section::kPos: out.pos.push_back(std::move(step)); break;
      case Section::kHost: out.host.push_back(std::move(step)); break;
      case Section::kPinpad: out.pinpad.push_back(std::move(step)); break;
      case Section::kChecks: out.checks.push_back(std::move(step)); break;
    }
  }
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
  std::vector<char> out(utf8.size() + 1);
  size_t n = common::UTF8Tocp866(out.data(), utf8.c_str(), out.size());
  return std::string(out.data(), n);
}

std::vector<uint8_t> PatternBytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251 + seed);
  return v;
}

bool StepBytes(const Step& step, bool pinpadText, std::vector<uint8_t>& out) {
  std::vector<uint8_t> one;
  if (step.Has("pattern")) {
    const int64_t n = step.Number("pattern");
    if (n < 0 || n > 64 * 1024 * 1024) return false;
    one = PatternBytes(static_cast<size_t>(n), static_cast<uint8_t>(step.Number("seed", 0)));
  } else if (step.Has("hex")) {
    if (!FromHex(step.Text("hex"), one)) return false;
  } else {
    std::string t = pinpadText ? ToPinpadText(step.Text("text")) : step.Text("text");
    one.assign(t.begin(), t.end());
  }
  out.clear();
  for (int64_t n = step.Number("repeat", 1); n > 0; --n) out.insert(out.end(), one.begin(), one.end());
  return true;
}

const std::vector<SectionSpec>& ScenarioSections() {
  static const std::vector<SectionSpec> sections = {
      {Section::kNone,
       "",
       "before the first section",
       {{"name", "text", "text=...  a title for the case"},
        {"protocol", "name", "name=ttk  the PIN pad is a terminal on TCP (default msb: the serial link)"}}},
      {Section::kPos,
       "pos",
       "what the POS does: its pinpad.ini lines, the files it leaves for molvex, the command line",
       {
           {"ini", "line", "line=\"Key=Value\"  one more line of pinpad.ini"},
           {"file", "name text hex pattern seed repeat from",
            "name=... text=...|hex=...|pattern=N seed=0 repeat=N|from=PATH  a file in molvex's folder (from: a "
            "copy of PATH; folders in name are made)"},
           {"molvex", "args", "args=\"1 10000\"  the command line of molvex (one run)"},
           {"plugin",
            "op type amount cashAdvance cardData discountCard bonus merchantId rrn refund basketId number config",
            "op=payment type=1 amount=10000 cardData=... config=\"[main]\\n...\"  instead of a command line: the POS "
            "host runs one operation of the installed plug-in, which runs molvex through sudo"},
           {"write", "name text when",
            "name=POLLING.OFF text=... when=request  write a file once the PIN pad has logged a line "
            "beginning with when"},
       }},
      {Section::kHost,
       "host",
       "the bank host on 127.0.0.1:${HOST_PORT}, and other peers on the network",
       {
           {"reply", "text delay", "text=... delay=0  the host's answer to the first bytes of a connection"},
           {"dial", "port text when hold",
            "port=N text=... when=host-open hold=2000  connect to the PC once the PIN pad has logged when, "
            "send text, stay hold ms"},
       }},
      {Section::kPinpad,
       "pinpad",
       "the PIN pad, step by step (the readiness test, speed changes and uploads are served whenever they come)",
       {
           {"readiness", "model version caps status-timeout model-name",
            "model=P version=16 caps=1 status-timeout=0 model-name=SIMPAD  how the PIN pad answers the "
            "readiness test"},
           {"line", "speed", "speed=57600  the speed the PIN pad listens at (first step only; 115,200 unless given)"},
           {"expect", "op amount track2 request-id form within tag-* tag2-* has-*",
            "op=1 amount=10000 track2=... request-id=N tag-XXXX=hex form=tlv|fixed|text  wait for the "
            "operation request and check it (a terminal's: tag-XXXX=missing, tag2-XXXX the second item, "
            "has-XXXX=hex inside the value)"},
           {"expect-status", "request-id flag amount",
            "request-id=0x1A2B flag=1 amount=10000  wait for a status request (operations 12 and 41)"},
           {"call", "dev op body want-status want-body",
            "dev=N op=N body=hex want-status=0 want-body=hex  one raw service request (want-body: its reply's body)"},
           {"print-begin", "want-status", "start a new cheque"},
           {"print", "text attr raw want-status",
            "text=... attr=0x10  print a cheque line (attr: 0x80 inverse, 0x40 wide, 0x20 high, 0x10 bold)"},
           {"print-end", "want-status", "finish the cheque"},
           {"file-open", "name mode storage want-status", "name=... mode=W storage=F  open a file of the PC"},
           {"file-write", "offset text hex repeat want-status", "offset=0 text=...|hex=... repeat=N  write into it"},
           {"file-read", "offset count want repeat want-status",
            "offset=0 count=N want=... repeat=N  read from it and check the bytes (want repeated)"},
           {"file-close", "want-status", "close it"},
           {"host-open", "address port channel async listen connect-wait want-status",
            "address=127.0.0.1 port=N channel=20 async=1 listen=1  open a host channel through the PC"},
           {"host-write", "text hex repeat want-status", "text=...|hex=...  send bytes to the host"},
           {"host-read", "count wait async want want-status",
            "count=N wait=2000 async=1 want=...  read the host's bytes and check them"},
           {"host-close", "want-status", "close the channel"},
           {"reboot", "ms within", "ms=20000  announce a reboot; wait until the PC has reopened its port"},
           {"heartbeat", "seconds status", "seconds=5 status=1  heartbeat data (no reply)"},
           {"pause", "ms", "ms=500  stay silent (still serving the PC)"},
           {"notify", "command count within", "command=0x50 count=2 within=5000  wait for notifications of the PC"},
           {"answer",
            "code auth rrn slip card text6 message date time flag terminal card-name card-type answer-op "
            "amount text command id",
            "code=0 auth=... rrn=... slip=... card=... message=... terminal=... id=foreign  the final answer"},
           {"answer-tagged", "tag-* hex-* id", "tag-9B=\"00\" hex-XXXX=...  the final answer as a tagged list"},
           {"answer-code", "code command id", "code=N command=0  a short final answer with only a result code"},
           {"answer-raw", "command hex id",
            "command=0 hex=...  the final answer as these exact bytes (a logged answer played back)"},
           {"pinpad-file", "storage name pattern seed text hex repeat",
            "storage=F name=... pattern=N seed=0 (or text=, hex=)  a file the PIN pad already holds"},
           {"fast-load", "decline nak",
            "decline=1  answer no fast loads; nak=2,5  refuse those portions of a fast load once each"},
           {"merchant-cheque", "refuse result",
            "refuse=2 result=251  answer that piece of the PC's merchant cheque (device 44) with this result"},
           {"file-refuse", "status", "status=251  answer the PC's next file open (device 38) with this status"},
           {"fast-upload", "storage name pattern seed text hex repeat portion short short-times bad-digest want-status",
            "storage=F name=... pattern=N portion=2048 short=2 short-times=3 bad-digest=1  send a file to the PC "
            "raw (device 47)"},
           {"want-file", "storage name pattern seed text hex repeat",
            "storage=F name=... pattern=N (or text=, hex=)  check what the PC loaded into the PIN pad"},
           {"bigdata-send", "key pattern seed text hex repeat portion want-status",
            "key=... pattern=N portion=4000  write a big data block to the PC (device 49)"},
           {"bigdata-fetch", "key pattern seed text hex repeat want-status",
            "key=... pattern=N  read a block back from the PC and check it"},
           {"bigdata-close", "key file want-status", "key=... file=...  close a block at the PC, saving it under file"},
           {"monitoring", "container want want2 lacks want-hex want-status",
            "container=0xE2 want=... want2=... lacks=... want-hex=C602A0A0  read the device information block "
            "(device 39)"},
           {"vanish", "", "the PIN pad disappears: its port goes away"},
           {"screen-param", "id flags base mask text text2 repeat-item repeat",
            "id=2 flags=0x0800 base=0 mask=0 text=... text2=... (repeat-item=... repeat=N: a list of N items)  one "
            "parameter of the next screen request"},
           {"screen", "number watched timeout timeout-word background within want-status want-result text-*",
            "number=120 timeout=30 background=0 want-result=8000 text-2=...  a run-screen request with the "
            "parameters above; checks the reply"},
       }},
      {Section::kChecks,
       "checks",
       "what must hold once molvex has ended (texts in UTF-8, compared in molvex's code page)",
       {
           {"exit", "code", "code=0  molvex's exit status"},
           {"return", "code", "code=0  molvex printed \"return:<code>\""},
           {"response", "line lines text prefix request-id",
            "line=1 text=...|prefix=...|request-id=N  a line of the response file \"e\" (request-id: the "
            "identifier of the PIN pad's request of operation N, upper-case hexadecimal); lines=33 its number of "
            "lines"},
           {"cheque", "contains", "contains=...  the cheque file \"p\" holds this text"},
           {"file", "name text hex pattern seed repeat offset exists contains picture",
            "name=... text=...|hex=...|pattern=N repeat=N offset=0 exists=0|1 contains=... picture=384x230  a "
            "file in molvex's folder (picture: a BMP picture of that width and height)"},
           {"session", "open",
            "open=none|N  \"SESS.D\" says nothing is in progress, or holds the request identifier of the PIN "
            "pad's request of operation N"},
           {"log", "contains", "contains=...  molvex's main log holds this text"},
           {"pinpad",
            "saw not-saw first is count after before min max pace min-gap mean request track2-names-op "
            "batch-max-length",
            "saw=...|not-saw=...  the PIN pad's transcript has (or has not) a line beginning with this; "
            "first=... is=...  the first such line is exactly this; count=... after=LINE before=LINE min=N "
            "max=N  how many lines begin with this (between those lines); pace=\"notify 0x50\" min=2 "
            "min-gap=550 mean=640  lines \"<pace> at=<ms>\" keep their pace; request=52 track2-names-op=1  that "
            "request's track 2 holds operation 1's request identifier (lower-case); batch-max-length=1182  "
            "no parameter batch after the first is longer"},
           {"host", "received", "received=...  everything the bank host received"},
           {"plugin-answer", "field number text count",
            "field=resultKind number=0|text=...|count=N  a value of the plug-in's answer to the host (count: of a "
            "list)"},
       }},
      TtkPinpadSection(),
  };
  return sections;
}

}  // namespace pinpadsim
