// Scenario files: the sections and their keywords, and the errors that name
// the line of a mistake.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tools/pinpad-sim/scenario.h"

using namespace pinpadsim;

namespace {

// One file using most of the syntax: an escaped quote in a header value, whole-line and trailing
// comments, a HOST_PORT variable, a number, a repeat, and UTF-8 text with an escaped newline.
TEST(ScenarioFile, AWholeCaseInItsSections) {
  const std::string text =
      "name text=\"a \\\"quoted\\\" title\"\n"
      "# a comment\n"
      "[pos]\n"
      "ini line=\"ForceHostPort4000=${HOST_PORT}\"\n"
      "molvex args=\"1 10000\"   # trailing comment\n"
      "[host]\n"
      "reply text=\"APPROVED\" delay=400\n"
      "[pinpad]\n"
      "expect op=1 tag-5F41=01\n"
      "file-write text=\"ab\" repeat=3\n"
      "[checks]\n"
      "response line=1 text=\"0,ОДОБРЕНО\\n\"\n";
  ParseOptions options;
  options.variables["HOST_PORT"] = "4321";
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, options, s, &error)) << error;
  EXPECT_EQ(s.name, "a \"quoted\" title");
  ASSERT_EQ(s.pos.size(), 2u);
  EXPECT_EQ(s.pos[0].Text("line"), "ForceHostPort4000=4321");
  EXPECT_EQ(s.pos[1].Text("args"), "1 10000");
  ASSERT_EQ(s.host.size(), 1u);
  EXPECT_EQ(s.host[0].Number("delay"), 400);
  ASSERT_EQ(s.pinpad.size(), 2u);
  EXPECT_EQ(s.pinpad[0].line, 9);
  EXPECT_EQ(s.pinpad[0].Text("tag-5F41"), "01");
  std::vector<uint8_t> bytes;
  // repeat=3 makes StepBytes give the text three times.
  ASSERT_TRUE(StepBytes(s.pinpad[1], true, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ababab");
  ASSERT_EQ(s.checks.size(), 1u);
  // The escaped newline in the file becomes a newline character.
  EXPECT_EQ(s.checks[0].Text("text"), "0,ОДОБРЕНО\n");
}

// Each error must contain the text given, most of them with the line of the mistake: an unknown or
// misplaced keyword, an unknown key, a key with no value, unclosed quotes, an unknown section, an
// unset variable, a file with no [pinpad] steps, and an unknown protocol.
TEST(ScenarioFile, MistakesNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[pinpad]\nexpect op=1\nbogus x=1\n", "line 3: unknown keyword 'bogus'"},
      {"[pinpad]\nexpect opp=1\n", "line 2: 'expect' takes no 'opp'"},
      {"[pinpad]\nexpect op\n", "line 2: 'op' has no value"},
      {"[pinpad]\nprint text=\"open\n", "line 2: unterminated text"},
      {"# nothing yet\n[nowhere]\n", "line 2: unknown section '[nowhere]'"},
      {"expect op=1\n", "line 1: unknown keyword 'expect' outside a section"},
      {"[checks]\nexit code=0\nmolvex args=1\n", "line 3: unknown keyword 'molvex'"},
      {"[pinpad]\nhost-open port=${NOPE}\n", "line 2: no value for ${NOPE}"},
      {"[pos]\nmolvex args=\"1 10000\"\n", "no [pinpad] steps"},
      {"protocol name=x25\n[pinpad]\npause ms=1\n", "line 1: protocol is msb or ttk"},
      {"protocol name=ttk\n[pinpad]\nttk-raw hexx=FDE8\n", "line 3: 'ttk-raw' takes no 'hexx'"},
  };
  for (const Case& c : cases) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, ParseOptions{}, s, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(ScenarioFile, AFileSaysWhetherItsPinpadIsATerminalOnTcp) {
  Scenario s;
  std::string error;
  // With no protocol line, msb is chosen.
  ASSERT_TRUE(ParseScenario("[pinpad]\nexpect op=1\n", ParseOptions{}, s, &error)) << error;
  EXPECT_EQ(s.protocol, "msb");
  // With protocol ttk, ttk steps are accepted and their keys are kept as text.
  ASSERT_TRUE(ParseScenario("protocol name=ttk\n[pinpad]\nexpect op=1\nttk-status state=14\nttk-raw hex=FDE8 close=1\n",
                            ParseOptions{}, s, &error))
      << error;
  EXPECT_EQ(s.protocol, "ttk");
  ASSERT_EQ(s.pinpad.size(), 3u);
  EXPECT_EQ(s.pinpad[2].Text("close"), "1");
}

// When only the PIN pad is played, only [pinpad] variables need values; the unset ones in [host]
// and [checks] do not stop the parse.
TEST(ScenarioFile, PlayingThePinpadAloneNeedsOnlyItsValues) {
  const std::string text =
      "[host]\ndial port=${LISTEN_PORT}\n[pinpad]\nhost-open port=${HOST_PORT}\n[checks]\nhost received=${X}\n";
  ParseOptions options;
  options.pinpadOnly = true;
  Scenario s;
  std::string error;
  EXPECT_FALSE(ParseScenario(text, options, s, &error));
  EXPECT_NE(error.find("line 4: no value for ${HOST_PORT}"), std::string::npos) << error;
  options.variables["HOST_PORT"] = "4000";
  ASSERT_TRUE(ParseScenario(text, options, s, &error)) << error;
  EXPECT_EQ(s.pinpad[0].Number("port"), 4000);
}

// Every keyword is played by something of its section: a [pinpad] step by
// the serial PIN pad, the terminal, or both; a [console] step on the console.
TEST(KeywordTable, EveryKeywordHasItsHandler) {
  // Each section's keywords must carry the handler that section uses: header keywords a header
  // handler, [pos] and [host] a case handler, [pinpad] a serial or terminal one, [console] a
  // console one and [checks] a check.
  for (const SectionForm& section : ScenarioSections()) {
    for (const KeywordForm& k : section.keywords) {
      const KeywordHandlers& h = k.handlers;
      switch (section.section) {
        case Section::kNone: EXPECT_NE(h.header, nullptr) << k.keyword; break;
        case Section::kPos:
        case Section::kHost: EXPECT_NE(h.onCase, nullptr) << k.keyword; break;
        case Section::kPinpad: EXPECT_TRUE(h.serial != nullptr || h.terminal != nullptr) << k.keyword; break;
        case Section::kConsole: EXPECT_NE(h.console, nullptr) << k.keyword; break;
        case Section::kChecks: EXPECT_NE(h.check, nullptr) << k.keyword; break;
      }
    }
  }
}

TEST(KeywordTable, AStepOfTheOtherKindOfPinpadNamesItsLine) {
  Scenario s;
  std::string error;
  // A ttk step in a serial file and file-open in a ttk file are each refused, with their line.
  EXPECT_FALSE(ParseScenario("[pinpad]\nexpect op=1\nttk-status state=14\n", ParseOptions{}, s, &error));
  EXPECT_EQ(error, "line 3: 'ttk-status' is no step of a PIN pad on the serial link");
  EXPECT_FALSE(ParseScenario("protocol name=ttk\n[pinpad]\nfile-open name=X\n", ParseOptions{}, s, &error));
  EXPECT_EQ(error, "line 3: 'file-open' is no step of a terminal on TCP");
}

// The whole contents of the file; one that cannot be opened gives an empty text.
std::string FileText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The part of a text between two marker lines.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  // A missing marker gives "no " and the marker, so the comparison fails and shows which marker
  // was missing.
  const size_t from = text.find(begin);
  if (from == std::string::npos) return "no " + begin;
  // The end marker is looked for only after the start.
  const size_t to = text.find(end, from);
  if (to == std::string::npos) return "no " + end;
  return text.substr(from + begin.size(), to - from - begin.size());
}

// The README's and the manual page's keyword lists are the table's, word for word.
TEST(KeywordTable, TheReadmeAndTheManualPageListExactlyTheTablesKeywords) {
  // The text between the marker lines must equal KeywordReference() exactly; on a mismatch the
  // list as it should read is printed.
  EXPECT_EQ(Between(FileText(SCENARIO_README), "<!-- keyword list: made by KeywordReference() -->\n",
                    "<!-- end of the keyword list -->"),
            KeywordReference())
      << "the list as it should read (pinpad-sim --keywords):\n" << KeywordReference();
  EXPECT_EQ(Between(FileText(MANUAL_PAGE), ".\\\" keyword list: made by pinpad-sim --keywords-roff\n",
                    ".\\\" end of the keyword list"),
            KeywordReference(KeywordFormat::kRoff))
      << "the list as it should read (pinpad-sim --keywords-roff):\n" << KeywordReference(KeywordFormat::kRoff);
}

}  // namespace
