// The [checks] of a case: each line looks at what molvex (or the POS host
// through the plug-in), the PIN pad and the bank host left behind, and says
// what it expected and what it found when it does not hold.
#pragma once

#include <string>
#include <vector>

#include "tools/pinpad-sim/scenario.h"

namespace pinpadsim {

// What a case left behind.
struct CaseOutcome {
  std::string folder;          // molvex's folder
  int exitCode = -1;           // molvex's (or the POS host's) exit status
  int termSignal = 0;
  bool timedOut = false;
  std::string out;             // its standard output (the POS host's answer)
  std::string err;
  int pinpadExit = -1;         // the simulator's exit status
  std::string pinpadErr;       // and what it said
  std::vector<std::string> transcript;  // the PIN pad's transcript
  std::string hostReceived;    // everything the bank host received
  std::string console;         // molvex's console as last seen (a case with [console])
};

// Why a check does not hold: both sides as a reader wants to see them.
struct Finding {
  std::string expected;
  std::string found;
};

// One [checks] line; false with what was expected and found.
bool RunCheck(const CaseOutcome& outcome, const Step& check, Finding* finding);

// The checks of the keyword table, one per keyword.
bool CheckExit(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckReturn(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckResponse(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckCheque(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckFile(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckSession(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckLog(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckPinpad(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckHost(const CaseOutcome& o, const Step& c, Finding* f);
bool CheckPluginAnswer(const CaseOutcome& o, const Step& c, Finding* f);

// A file's bytes ("" when it cannot be read).
std::string WholeFile(const std::string& path);
// UTF-8 text as molvex writes it into its files (KOI8-R), and back.
std::string ToMolvexText(const std::string& utf8);
std::string FromMolvexText(const std::string& koi8);
// A value for a message: quoted text, or hexadecimal for binary bytes; long
// ones cut short.
std::string Shown(const std::string& bytes);

// The request identifier (upper-case hexadecimal) of the first request of
// operation op in a PIN pad's or terminal's transcript; "" when none was sent.
std::string TranscriptRequestId(const std::vector<std::string>& transcript, const std::string& op);
// The response file's lines (no line end after its last one, which may be
// empty); none when it is missing.
std::vector<std::string> ResponseLines(const std::string& folder);
// molvex's main log of this month ("" when missing).
std::string MolvexLog(const std::string& folder);

}  // namespace pinpadsim
