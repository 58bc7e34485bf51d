// The one table of the case files' keywords: for every keyword of every
// section its keys, a line of help, and what plays it (the case runner, the
// serial PIN pad, the terminal on TCP, the cashier at the console, or a
// check). The parser, --help and
// the scenario README's keyword list all come from here.
#include "tools/pinpad-sim/case_checks.h"
#include "tools/pinpad-sim/case_runner.h"
#include "tools/pinpad-sim/console_steps.h"
#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/scenario_player.h"
#include "tools/pinpad-sim/ttk_player.h"

namespace pinpadsim {

namespace {

// Header keyword name=: copies its text= value into the scenario's title and never fails. The
// unused error pointer gives it the same signature as the other header handler.
bool HeaderName(Scenario& scenario, const Step& step, std::string*) {
  scenario.name = step.Text("text");
  return true;
}

// Header keyword protocol=: only the names msb and ttk pass; any other value sets the error text
// and returns false. The name is stored in the scenario before the test, so a refused value still
// sits in scenario.protocol when the caller sees the failure.
bool HeaderProtocol(Scenario& scenario, const Step& step, std::string* error) {
  scenario.protocol = step.Text("name");
  // The comparison is exact, so "TTK" or " ttk" is refused.
  if (scenario.protocol == "msb" || scenario.protocol == "ttk") return true;
  *error = "protocol is msb or ttk";
  // The message names both accepted values.
  return false;
}

}  // namespace

// Builds the table once, on the first call, as a function-local static; C++ runs that
// initialization only once, even with callers on several threads. A reference is returned, so
// sections and keywords reached through it stay at one address for the rest of the program.
// CaseRun names this function a friend, which lets the [pos] and [host] rows below take the
// addresses of its private members.
const std::vector<SectionForm>& ScenarioSections() {
  // Each section gives its enum value, the name written between brackets in a case file ("" for
  // the lines before the first section), a help line and its keywords. Each keyword gives its
  // name, its keys separated by spaces (a key ending in -* stands for a family, such as tag-XXXX
  // in the help), one help line, and its handlers as designated initializers, so every handler not
  // named stays null. Which handlers are set decides who plays a step. Both screen-param and
  // screen go to ScenarioPlayer::StepScreen. The order here is the order of KeywordReference's
  // output.
  static const std::vector<SectionForm> sections = {
      {Section::kNone,
       "",
       "the case's title and its kind of PIN pad",
       {{"name", "text", "text=...  a title for the case",
            {.header = HeaderName}},
        {"protocol", "name", "name=ttk  the PIN pad is a terminal on TCP (default msb: the serial link)",
            {.header = HeaderProtocol}}}},
      {Section::kPos,
       "pos",
       "what the POS does: its pinpad.ini lines, the files it leaves for molvex, the command line",
       {
           {"ini", "line", "line=\"Key=Value\"  one more line of pinpad.ini",
            {.onCase = &CaseRun::PosIni}},
           {"file", "name text hex pattern seed repeat from",
            "name=... text=...|hex=...|pattern=N seed=0 repeat=N|from=PATH  a file in molvex's folder (from: a "
            "copy of PATH; folders in name are made)",
            {.onCase = &CaseRun::PosFile}},
           {"molvex", "args", "args=\"1 10000\"  the command line of molvex (one run)",
            {.onCase = &CaseRun::PosMolvex}},
           {"plugin",
            "op type amount cashAdvance cardData discountCard bonus merchantId rrn refund basketId number config",
            "op=payment type=1 amount=10000 cardData=... config=\"[main]\\n...\"  instead of a command line: the POS "
            "host runs one operation of the installed plug-in, which runs molvex through sudo",
            {.onCase = &CaseRun::PosPlugin}},
           {"write", "name text when",
            "name=POLLING.OFF text=... when=request  write a file once the PIN pad has logged a line "
            "beginning with when",
            {.onCase = &CaseRun::PosWrite}},
       }},
      {Section::kHost,
       "host",
       "the bank host on 127.0.0.1:${HOST_PORT}, and other peers on the network",
       {
           {"reply", "text delay", "text=... delay=0  the host's answer to the first bytes of a connection",
            {.onCase = &CaseRun::HostReply}},
           {"dial", "port text when hold",
            "port=N text=... when=host-open hold=2000  connect to the PC once the PIN pad has logged when, "
            "send text, stay hold ms",
            {.onCase = &CaseRun::HostDial}},
       }},
      {Section::kPinpad,
       "pinpad",
       "the PIN pad, step by step (the readiness test, speed changes and uploads are served whenever they come); "
       "with protocol name=ttk the terminal on TCP, whose steps are marked [terminal] (those of the serial "
       "PIN pad alone [serial])",
       {
           {"readiness", "model version caps status-timeout model-name",
            "model=P version=16 caps=1 status-timeout=0 model-name=SIMPAD  how the PIN pad answers the "
            "readiness test",
            {.serial = &ScenarioPlayer::StepReadiness}},
           {"line", "speed", "speed=57600  the speed the PIN pad listens at (first step only; 115,200 unless given)",
            {.serial = &ScenarioPlayer::StepLine}},
           {"expect", "op amount track2 request-id form within tag-* tag2-* has-*",
            "op=1 amount=10000 track2=... request-id=N tag-XXXX=hex form=tlv|fixed|text  wait for the "
            "operation request and check it (a terminal's: tag-XXXX=missing, tag2-XXXX the second item, "
            "has-XXXX=hex inside the value)",
            {.serial = &ScenarioPlayer::Expect, .terminal = &TtkPlayer::Expect}},
           {"expect-status", "request-id flag amount",
            "request-id=0x1A2B flag=1 amount=10000  wait for a status request (operations 12 and 41)",
            {.serial = &ScenarioPlayer::ExpectStatus}},
           {"call", "dev op body want-status want-body",
            "dev=N op=N body=hex want-status=0 want-body=hex  one raw service request (want-body: its reply's body)",
            {.serial = &ScenarioPlayer::StepCall, .terminal = &TtkPlayer::StepCall}},
           {"print-begin", "want-status", "start a new cheque",
            {.serial = &ScenarioPlayer::StepPrintBegin, .terminal = &TtkPlayer::StepPrintBegin}},
           {"print", "text attr raw want-status",
            "text=... attr=0x10  print a cheque line (attr: 0x80 inverse, 0x40 wide, 0x20 high, 0x10 bold)",
            {.serial = &ScenarioPlayer::StepPrint, .terminal = &TtkPlayer::StepPrint}},
           {"print-end", "want-status", "finish the cheque",
            {.serial = &ScenarioPlayer::StepPrintEnd, .terminal = &TtkPlayer::StepPrintEnd}},
           {"file-open", "name mode storage want-status", "name=... mode=W storage=F  open a file of the PC",
            {.serial = &ScenarioPlayer::StepFileOpen}},
           {"file-write", "offset text hex repeat want-status", "offset=0 text=...|hex=... repeat=N  write into it",
            {.serial = &ScenarioPlayer::StepFileWrite}},
           {"file-read", "offset count want repeat want-status",
            "offset=0 count=N want=... repeat=N  read from it and check the bytes (want repeated)",
            {.serial = &ScenarioPlayer::StepFileRead}},
           {"file-close", "want-status", "close it",
            {.serial = &ScenarioPlayer::StepFileClose}},
           {"host-open", "address port channel async listen connect-wait want-status",
            "address=127.0.0.1 port=N channel=20 async=1 listen=1  open a host channel through the PC",
            {.serial = &ScenarioPlayer::StepHostOpen}},
           {"host-write", "text hex repeat want-status", "text=...|hex=...  send bytes to the host",
            {.serial = &ScenarioPlayer::StepHostWrite}},
           {"host-read", "count wait async want want-status",
            "count=N wait=2000 async=1 want=...  read the host's bytes and check them",
            {.serial = &ScenarioPlayer::StepHostRead}},
           {"host-close", "want-status", "close the channel",
            {.serial = &ScenarioPlayer::StepHostClose}},
           {"reboot", "ms within", "ms=20000  announce a reboot; wait until the PC has reopened its port",
            {.serial = &ScenarioPlayer::StepReboot}},
           {"heartbeat", "seconds status", "seconds=5 status=1  heartbeat data (no reply)",
            {.serial = &ScenarioPlayer::StepHeartbeat}},
           {"pause", "ms", "ms=500  stay silent (still serving the PC)",
            {.serial = &ScenarioPlayer::StepPause, .terminal = &TtkPlayer::StepPause}},
           {"notify", "command count within", "command=0x50 count=2 within=5000  wait for notifications of the PC",
            {.serial = &ScenarioPlayer::Notify}},
           {"answer",
            "code auth rrn slip card text6 message date time flag terminal card-name card-type answer-op "
            "amount text command id",
            "code=0 auth=... rrn=... slip=... card=... message=... terminal=... id=foreign  the final answer",
            {.serial = &ScenarioPlayer::Answer}},
           {"answer-tagged", "tag-* hex-* id", "tag-9B=\"00\" hex-XXXX=...  the final answer as a tagged list",
            {.serial = &ScenarioPlayer::AnswerTagged, .terminal = &TtkPlayer::Answer}},
           {"answer-code", "code command id", "code=N command=0  a short final answer with only a result code",
            {.serial = &ScenarioPlayer::StepAnswerCode}},
           {"answer-raw", "command hex id",
            "command=0 hex=...  the final answer as these exact bytes (a logged answer played back)",
            {.serial = &ScenarioPlayer::StepAnswerRaw}},
           {"pinpad-file", "storage name pattern seed text hex repeat",
            "storage=F name=... pattern=N seed=0 (or text=, hex=)  a file the PIN pad already holds",
            {.serial = &ScenarioPlayer::StepPinpadFile}},
           {"fast-load", "decline nak",
            "decline=1  answer no fast loads; nak=2,5  refuse those portions of a fast load once each",
            {.serial = &ScenarioPlayer::StepFastLoad}},
           {"merchant-cheque", "refuse result",
            "refuse=2 result=251  answer that piece of the PC's merchant cheque (device 44) with this result",
            {.serial = &ScenarioPlayer::StepMerchantCheque}},
           {"file-refuse", "status", "status=251  answer the PC's next file open (device 38) with this status",
            {.serial = &ScenarioPlayer::StepFileRefuse}},
           {"fast-upload", "storage name pattern seed text hex repeat portion short short-times bad-digest want-status",
            "storage=F name=... pattern=N portion=2048 short=2 short-times=3 bad-digest=1  send a file to the PC "
            "raw (device 47)",
            {.serial = &ScenarioPlayer::FastUpload}},
           {"want-file", "storage name pattern seed text hex repeat",
            "storage=F name=... pattern=N (or text=, hex=)  check what the PC loaded into the PIN pad",
            {.serial = &ScenarioPlayer::WantFile}},
           {"bigdata-send", "key pattern seed text hex repeat portion want-status",
            "key=... pattern=N portion=4000  write a big data block to the PC (device 49)",
            {.serial = &ScenarioPlayer::BigDataSend, .terminal = &TtkPlayer::BigDataSend}},
           {"bigdata-fetch", "key pattern seed text hex repeat want-status",
            "key=... pattern=N  read a block back from the PC and check it",
            {.serial = &ScenarioPlayer::BigDataFetch}},
           {"bigdata-close", "key file want-status", "key=... file=...  close a block at the PC, saving it under file",
            {.serial = &ScenarioPlayer::StepBigdataClose}},
           {"monitoring", "container want want2 lacks want-hex want-status",
            "container=0xE2 want=... want2=... lacks=... want-hex=C602A0A0  read the device information block "
            "(device 39)",
            {.serial = &ScenarioPlayer::Monitoring}},
           {"fault", "kind",
            "kind=bad-crc  the next message the PIN pad sends misbehaves (bad-crc, out-of-sequence, duplicate, "
            "garbage, silence, unplug, stop-mid-frame)",
            {.serial = &ScenarioPlayer::StepFault}},
           {"vanish", "", "the PIN pad disappears: its port goes away",
            {.serial = &ScenarioPlayer::StepVanish, .terminal = &TtkPlayer::StepVanish}},
           {"screen-param", "id flags base mask text text2 repeat-item repeat",
            "id=2 flags=0x0800 base=0 mask=0 text=... text2=... (repeat-item=... repeat=N: a list of N items)  one "
            "parameter of the next screen request",
            {.serial = &ScenarioPlayer::StepScreen}},
           {"screen", "number watched timeout timeout-word background within want-status want-result text-*",
            "number=120 timeout=30 background=0 want-result=8000 text-2=...  a run-screen request with the "
            "parameters above; checks the reply",
            {.serial = &ScenarioPlayer::StepScreen}},
              {"ttk-command", "command hex want-status want-length want no-reply reply-tag-*",
            "command=0x50 hex=... want-status=0 want-length=N want=... reply-tag-XXXX=hex  a \"CMD\" message "
            "and the PC's reply (no-reply=1: none may come)",
            {.terminal = &TtkPlayer::StepTtkCommand}},
           {"ttk-status", "state interval", "state=14 interval=30  an \"INF\" status message",
            {.terminal = &TtkPlayer::StepTtkStatus}},
           {"ttk-raw", "hex close", "hex=FDE8 close=1  raw bytes on the connection (close=1: then hang up)",
            {.terminal = &TtkPlayer::StepTtkRaw}},
           {"unreached", "ms", "ms=1000  the first step: the PC must not connect at all",
            {.terminal = &TtkPlayer::StepUnreached}},
       }},
      {Section::kConsole,
       "console",
       "the cashier at molvex's console: molvex runs with its screens shown on a console of 80 by 24 (in tmux; "
       "without tmux the case is skipped) while these steps are played in order; rows and columns count from 0 "
       "at the top left, and a text's place is where it first shows (the top row, then the left)",
       {
           {"wait", "text row column within",
            "text=... row=6 column=0 within=30000  wait until the console shows the text (at that row and "
            "column when given)",
            {.console = &ConsoleSteps::Wait}},
           {"gone", "text within", "text=... within=30000  wait until the console no longer shows the text",
            {.console = &ConsoleSteps::Gone}},
           {"see", "text row column", "text=... row=7 column=30  the console shows the text now (at that row and "
            "column when given)",
            {.console = &ConsoleSteps::See}},
           {"absent", "text", "text=...  the console does not show the text now",
            {.console = &ConsoleSteps::Absent}},
           {"reversed", "text", "text=...  the console shows the text in reversed video (the chosen item)",
            {.console = &ConsoleSteps::Reversed}},
           {"frame", "top left bottom right",
            "top=5 left=23 bottom=17 right=55  a frame's corners \"┌┐└┘\" at those rows and columns",
            {.console = &ConsoleSteps::Frame}},
           {"press", "keys", "keys=\"Down Down Enter\"  type these keys (tmux names: Up, Down, Enter, Escape, "
            "BSpace, F1, 7, ...)",
            {.console = &ConsoleSteps::Press}},
       }},
      {Section::kChecks,
       "checks",
       "what must hold once molvex has ended (texts in UTF-8, compared in molvex's code page)",
       {
           {"exit", "code", "code=0  molvex's exit status",
            {.check = CheckExit}},
           {"return", "code", "code=0  molvex printed \"return:<code>\"",
            {.check = CheckReturn}},
           {"response", "line lines text prefix request-id",
            "line=1 text=...|prefix=...|request-id=N  a line of the response file \"e\" (request-id: the "
            "identifier of the PIN pad's request of operation N, upper-case hexadecimal); lines=33 its number of "
            "lines",
            {.check = CheckResponse}},
           {"cheque", "contains", "contains=...  the cheque file \"p\" holds this text",
            {.check = CheckCheque}},
           {"file", "name text hex pattern seed repeat offset exists contains picture",
            "name=... text=...|hex=...|pattern=N repeat=N offset=0 exists=0|1 contains=... picture=384x230  a "
            "file in molvex's folder (picture: a BMP picture of that width and height)",
            {.check = CheckFile}},
           {"session", "open",
            "open=none|N  \"SESS.D\" says nothing is in progress, or holds the request identifier of the PIN "
            "pad's request of operation N",
            {.check = CheckSession}},
           {"log", "contains", "contains=...  molvex's main log holds this text",
            {.check = CheckLog}},
           {"pinpad",
            "saw not-saw first is count after before min max pace min-gap mean request track2-names-op "
            "batch-max-length",
            "saw=...|not-saw=...  the PIN pad's transcript has (or has not) a line beginning with this; "
            "first=... is=...  the first such line is exactly this; count=... after=LINE before=LINE min=N "
            "max=N  how many lines begin with this (between those lines); pace=\"notify 0x50\" min=2 "
            "min-gap=550 mean=640  lines \"<pace> at=<ms>\" keep their pace; request=52 track2-names-op=1  that "
            "request's track 2 holds operation 1's request identifier (lower-case); batch-max-length=1182  "
            "no parameter batch after the first is longer",
            {.check = CheckPinpad}},
           {"host", "received", "received=...  everything the bank host received",
            {.check = CheckHost}},
           {"plugin-answer", "field number text count",
            "field=resultKind number=0|text=...|count=N  a value of the plug-in's answer to the host (count: of a "
            "list)",
            {.check = CheckPluginAnswer}},
       }},
  };
  // Every call returns this one const object.
  return sections;
}

namespace {

// Text for a roff page: backslashes escaped, and no line that roff would
// take for a request.
std::string Roff(const std::string& text) {
  // Builds the escaped text one byte at a time; bytes other than backslash and hyphen pass
  // through, so UTF-8 text such as the frame corners comes out unchanged.
  std::string out;
  // A backslash becomes \e, roff's escape that prints a backslash, and a hyphen becomes \-, roff's
  // minus sign. For example, "a-b\c" turns into "a\-b\ec".
  for (char c : text) out += c == '\\' ? std::string("\\e") : c == '-' ? std::string("\\-") : std::string(1, c);
  // roff takes a line beginning with a dot or an apostrophe for a request, so such text is led by
  // \&, a character of zero width: ".ini" becomes "\&.ini". The test runs after escaping, which
  // leaves dots and apostrophes as they were.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The [serial] or [terminal] of a [pinpad] step played by one kind alone.
std::string Only(const SectionForm& section, const KeywordForm& k) {
  // Empty outside [pinpad], and also when both handlers are set or neither is. So expect, which
  // has a serial and a terminal handler, gets no marker, while readiness gets " [serial]" and
  // unreached gets " [terminal]".
  if (section.section != Section::kPinpad || (k.handlers.serial == nullptr) == (k.handlers.terminal == nullptr)) {
    return "";
  }
  // Exactly one handler is set here, so a set serial handler means the terminal one is null.
  return k.handlers.serial != nullptr ? " [serial]" : " [terminal]";
}

}  // namespace

// Walks every section in table order, and within each every keyword, in one of two forms: Markdown
// when format is KeywordFormat::kMarkdown, and roff for any other value. Markdown gives one line
// per section (title, colon, help, full stop), a blank line, one bullet per keyword and one more
// blank line. Roff gives a .SS heading and the help, then one .TP entry per keyword with its name
// in bold.
std::string KeywordReference(KeywordFormat format) {
  std::string out;
  for (const SectionForm& section : ScenarioSections()) {
    // The header section has no bracketed name, so it gets a descriptive title; every other
    // section shows as its name in brackets, such as "[pos]".
    const std::string title = section.section == Section::kNone ? "Before the first section"
                                                                 : "[" + std::string(section.name) + "]";
    if (format == KeywordFormat::kMarkdown) {
      out += (section.section == Section::kNone ? title : "`" + title + "`") + ": " + section.help + ".\n\n";
      for (const KeywordForm& k : section.keywords) {
        // The kind marker from Only sits between the keyword and the colon, as in "- `line`
        // [serial]: speed=57600 ..."; in roff it follows the help text instead.
        out += "- `" + std::string(k.keyword) + "`" + Only(section, k) + ": " + k.help + "\n";
      }
      out += "\n";
      // The roff lines below are written only for the other format.
      continue;
    }
    // The title goes through Roff as well, although brackets need no escaping. The help is printed
    // as one line with a full stop added, since the table's section help texts carry none.
    out += ".SS " + Roff(title) + "\n" + Roff(std::string(section.help)) + ".\n";
    for (const KeywordForm& k : section.keywords) {
      // .TP starts a tagged paragraph whose tag is the next line, the keyword set in bold by .B.
      // The help line after it, with its kind marker, is the indented body, and both go through
      // Roff together.
      out += ".TP\n.B " + Roff(k.keyword) + "\n" + Roff(std::string(k.help) + Only(section, k)) + "\n";
    }
  }
  // The result holds the sections only. A Markdown run ends with the blank line after the last
  // list, and a roff run ends with the last help line.
  return out;
}

}  // namespace pinpadsim
