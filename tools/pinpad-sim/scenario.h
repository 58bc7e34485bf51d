// A scenario: one whole payment case in a small text file. Its sections say
// what the POS does (the INI lines, files, the molvex command line), what the
// bank host does, what the PIN pad does step by step, what the cashier sees
// and types at molvex's console, and what must hold afterwards:
//
//   name text="purchase approved"
//   [pos]
//   molvex args="1 10000"
//   [pinpad]
//   expect op=1
//   print-begin
//   print text="ИТОГ" attr=0x10
//   print-end
//   answer code=0 auth=A1B2C3 message="ОДОБРЕНО"
//   [checks]
//   exit code=0
//
// One line holds one keyword and its key=value arguments; values are words
// or double-quoted UTF-8 texts (\" \\ \n \r \t escaped); "#" starts a
// comment; ${NAME} is replaced by a value given by whoever plays the file.
// Every section has its own keywords, each with its own keys; anything
// else is an error naming its line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pinpadsim {

enum class Section { kNone, kPos, kHost, kPinpad, kConsole, kChecks };

struct Step {
  int line = 0;
  std::string source;  // the line as written (values filled in)
  std::string keyword;
  std::map<std::string, std::string> args;

  bool Has(const std::string& key) const { return args.count(key) != 0; }
  std::string Text(const std::string& key, const std::string& fallback = "") const;
  // Decimal or 0x-hexadecimal; fallback when missing or not a number.
  int64_t Number(const std::string& key, int64_t fallback = 0) const;
};

struct Scenario {
  std::string name;
  // "msb" (the serial link's messages) or "ttk" (the terminal over TCP).
  std::string protocol = "msb";
  std::vector<Step> pos;     // the POS: ini, file, molvex, write
  std::vector<Step> host;    // the bank host and other network peers
  std::vector<Step> pinpad;  // the PIN pad, played in order
  std::vector<Step> console;  // the cashier at molvex's console, played in order
  std::vector<Step> checks;  // what must hold once molvex has ended
};

struct ParseOptions {
  std::map<std::string, std::string> variables;
  // Only the PIN pad's part is played: ${NAME}s elsewhere may stay unset.
  bool pinpadOnly = false;
};

// Parses a scenario text; false with "line N: why" on error.
bool ParseScenario(const std::string& text, const ParseOptions& options, Scenario& out, std::string* error);
bool LoadScenario(const std::string& path, const ParseOptions& options, Scenario& out, std::string* error);

class ScenarioPlayer;
class TtkPlayer;
class CaseRun;
class ConsoleSteps;
struct CaseOutcome;
struct Finding;

// What plays a keyword: the header's keywords fill in the scenario; [pos]
// and [host] steps are done by the case runner before molvex starts (or
// set up what happens while it runs); a [pinpad] step is played by the
// serial PIN pad, the terminal on TCP, or both; a console step looks at
// or types at molvex's console while it runs; a check looks at what a case
// left behind.
using HeaderHandler = bool (*)(Scenario& scenario, const Step& step, std::string* error);
using CaseHandler = bool (CaseRun::*)(const Step& step);
using SerialHandler = bool (ScenarioPlayer::*)(const Step& step, std::string* error);
using TerminalHandler = bool (TtkPlayer::*)(const Step& step, std::string* error);
using ConsoleHandler = bool (ConsoleSteps::*)(const Step& step, Finding* finding);
using CheckHandler = bool (*)(const CaseOutcome& outcome, const Step& check, Finding* finding);

struct KeywordHandlers {
  HeaderHandler header = nullptr;
  CaseHandler onCase = nullptr;
  SerialHandler serial = nullptr;
  TerminalHandler terminal = nullptr;
  ConsoleHandler console = nullptr;
  CheckHandler check = nullptr;
};

// The form of a keyword: the keys it takes ("tag-*" stands for every key that
// begins with "tag-"), a line of help and what plays it. A section's form is
// its name, its help and the forms of its keywords.
struct KeywordForm {
  const char* keyword;
  const char* keys;
  const char* help;
  KeywordHandlers handlers;
};
struct SectionForm {
  Section section;
  const char* name;
  const char* help;
  std::vector<KeywordForm> keywords;
};
// The one table of every section's keywords (keywords.cpp).
const std::vector<SectionForm>& ScenarioSections();
// Every section's keywords with their help, as the scenario README (in
// Markdown) and the manual page (in roff) list them.
enum class KeywordFormat { kMarkdown, kRoff };
std::string KeywordReference(KeywordFormat format = KeywordFormat::kMarkdown);
// A keyword of a section; nullptr when it has none such.
const KeywordForm* FindKeyword(Section section, const std::string& keyword);

// The bytes of a step: hex=..., or text=... (UTF-8, in the PIN pad's code
// page when pinpadText) repeated repeat= times; false when hex is malformed.
bool StepBytes(const Step& step, bool pinpadText, std::vector<uint8_t>& out);
// The test pattern (pattern=N seed=S): byte i is i modulo 251 plus the seed.
std::vector<uint8_t> PatternBytes(size_t n, uint8_t seed = 0);

// UTF-8 text in the PIN pad's code page (cp866).
std::string ToPinpadText(const std::string& utf8);

}  // namespace pinpadsim
