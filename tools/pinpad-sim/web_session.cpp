/*
 * Runs one hand-driven PIN pad session for the browser page: a worker thread plays case lines
 * against the channel while page threads read state and queue actions. Act turns a person's action
 * into case lines, checks every line with the case parser and queues them as one group; Work takes
 * each group in turn and plays it, and otherwise waits for the next operation request or idles.
 * Transcript lines from the player reset the session state whenever a new request arrives. All
 * shared fields sit under mutex_, and each change bumps version_ and wakes WaitChange, so the page
 * can poll StateJson only when something moved. CaseText and SaveCase write what was played as a
 * case file.
 */
#include "tools/pinpad-sim/web_session.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/result_codes.h"
#include "molvex/protocol/ttk_reader.h"
#include "tools/pinpad-sim/case_checks.h"
#include "tools/pinpad-sim/scenario_player.h"
#include "tools/pinpad-sim/sim_clock.h"
#include "tools/pinpad-sim/ttk_player.h"
#include "trace.h"

namespace pinpadsim {

namespace {

// Transcript lines kept for the page; once there are more, the oldest is dropped first.
constexpr size_t kTranscriptKept = 300;
// How long a dropped line stays away before the PIN pad is plugged in again.
constexpr int kDropMs = 1500;
// How often a line without a PC is looked at.
constexpr int kNobodyMs = 100;

using pptrace::Quoted;

// A case line parsed as a case file's line is.
bool ParseLine(bool terminal, const std::string& line, Step* step, std::string* error) {
  // The line is wrapped in a minimal case text so it passes through the same parser and checks as
  // a case file: "vanish" becomes "[pinpad]\nvanish\n", with a ttk protocol line in front for the
  // terminal.
  Scenario s;
  ParseOptions options;
  options.pinpadOnly = true;
  const std::string text = std::string(terminal ? "protocol name=ttk\n" : "") + "[pinpad]\n" + line + "\n";
  if (!ParseScenario(text, options, s, error)) return false;
  // Exactly one step is required, so a line that parses to nothing or to several steps is refused.
  if (s.pinpad.size() != 1) {
    *error = "not one step: " + line;
    return false;
  }
  *step = s.pinpad.front();
  return true;
}

// Missing keys and keys with an empty value both give the fallback, so "auth=" from the page
// counts as not given.
std::string Field(const std::map<std::string, std::string>& fields, const std::string& key,
                  const std::string& fallback) {
  auto it = fields.find(key);
  return it == fields.end() || it->second.empty() ? fallback : it->second;
}

// "key=value" words of a transcript line.
std::map<std::string, std::string> Words(const std::string& line) {
  // Words without '=' are skipped and a later duplicate key overwrites an earlier one: "request
  // op=1 amount=500" gives op→1 and amount→500.
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// Two uppercase digits per byte, high nibble first: {0x1F, 0xA0} gives "1FA0".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Points "x,y x,y - x,y" ("-" lifts the pen) as the PIN pad sends them: a
// byte pair each, 255 255 for a lift, coordinates 0 to 254.
bool SignaturePoints(const std::string& text, std::vector<uint8_t>* out, std::string* why) {
  // Bytes accumulate in out, and the size limit is checked only after every word is read: "3,4 -
  // 300,7" gives 3 4 255 255 254 7, because coordinates above 254 are clamped so they never read
  // as a lift.
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "-") {
      out->insert(out->end(), {255, 255});
      continue;
    }
    int x = -1, y = -1;
    if (std::sscanf(word.c_str(), "%d,%d", &x, &y) != 2 || x < 0 || y < 0) {
      *why = "not a point: " + word;
      return false;
    }
    out->push_back(static_cast<uint8_t>(std::min(x, 254)));
    out->push_back(static_cast<uint8_t>(std::min(y, 254)));
  }
  // 4000 bytes is 2000 pairs, counting lifts as pairs.
  if (out->size() > 4000) {
    *why = "too many points";
    return false;
  }
  return true;
}

// The signature header the PIN pad puts in front of the points (34 bytes).
std::vector<uint8_t> SignatureHeader(const std::string& terminal, const std::string& slip, size_t length) {
  // Layout: bytes 0–1 stay zero, terminal at 2, slip at 11, date YYMMDD at 16, time HHMM at 25,
  // and the point byte count little-endian at 30–33.
  std::vector<uint8_t> h(34, 0);
  auto put = [&](size_t at, size_t width, const std::string& text) {
    // Each field copies at most width-1 characters, so its last byte stays zero; a 9-character
    // terminal number loses its ninth character.
    for (size_t i = 0; i < text.size() && i + 1 < width; ++i) h[at + i] = static_cast<uint8_t>(text[i]);
  };
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  char date[40], hhmm[40];
  std::snprintf(date, sizeof date, "%02d%02d%02d", t.tm_year % 100, t.tm_mon + 1, t.tm_mday);
  std::snprintf(hhmm, sizeof hhmm, "%02d%02d", t.tm_hour, t.tm_min);
  put(2, 9, terminal);
  put(11, 5, slip);
  put(16, 9, date);
  put(25, 5, hhmm);
  // Length 10 is written as 0A 00 00 00.
  for (int i = 0; i < 4; ++i) h[30 + i] = static_cast<uint8_t>(length >> (8 * i));
  return h;
}

// A cheque line of the page: "[bw]text" gives the attributes bold and wide.
std::string PrintLine(const std::string& line) {
  std::string text = line;
  int attr = 0;
  // A bracket prefix is taken only when every flag letter is one of i, w, h, b. With any other
  // letter the whole line, brackets included, is printed as text with no attributes.
  if (text.size() > 2 && text[0] == '[' && text.find(']') != std::string::npos) {
    const std::string flags = text.substr(1, text.find(']') - 1);
    int a = 0;
    bool known = true;
    for (char f : flags) {
      switch (f) {
        case 'i': a |= 0x80; break;
        case 'w': a |= 0x40; break;
        case 'h': a |= 0x20; break;
        case 'b': a |= 0x10; break;
        default: known = false;
      }
    }
    // "[bw]TOTAL" gives print text="TOTAL" attr=0x50. "[]x" gives text "x" and no attr field,
    // since attr stays 0.
    if (known) {
      attr = a;
      text = text.substr(text.find(']') + 1);
    }
  }
  std::string out = "print text=" + Quoted(text);
  if (attr != 0) {
    char a[32];
    std::snprintf(a, sizeof a, " attr=0x%02X", static_cast<unsigned>(attr & 0xFF));
    out += a;
  }
  return out;
}

// Minor units into major.minor: 12345 gives "123.45" and 7 gives "0.07".
std::string Money(long long minor) {
  char t[48];
  std::snprintf(t, sizeof t, "%lld.%02lld", minor / 100, minor % 100);
  return t;
}

}  // namespace

// Built once on first use; the page lists the codes in this order, and Act accepts only these
// codes for a decline.
const std::vector<DeclineCode>& DeclineCodes() {
  static const std::vector<DeclineCode> codes = {
      {"05", "ОТКАЗАНО"},         {"51", "НЕДОСТАТОЧНО СРЕДСТВ"}, {"54", "ИСТЕК СРОК КАРТЫ"},
      {"55", "НЕВЕРНЫЙ ПИН"},     {"57", "ОПЕРАЦИЯ ЗАПРЕЩЕНА"},   {"61", "ПРЕВЫШЕН ЛИМИТ"},
      {"91", "ЭМИТЕНТ НЕДОСТУПЕН"}, {"UN", "НЕТ СВЯЗИ"},           {"CE", "ОШИБКА СВЯЗИ"},
      {"1F", "ОТКАЗ"},            {"B4", "ОТКАЗ"},
  };
  return codes;
}

// line_ is built from options_.terminal, which is set only if options_ is declared before line_
// and channel_, since members are initialized in declaration order.
WebSession::WebSession(SimChannel& channel, WebOptions options)
    : options_(std::move(options)), line_(options_.terminal), channel_(channel, line_) {
  scenario_.protocol = options_.terminal ? "ttk" : "msb";
  if (options_.terminal) {
    player_ = std::make_unique<TtkPlayer>(channel_, scenario_, "");
  } else {
    player_ = std::make_unique<ScenarioPlayer>(channel_, scenario_, "");
  }
  // Each transcript line the player logs goes to OnTranscript, which is how new requests reset the
  // session.
  player_->SetLogHook([this](const std::string& line) { OnTranscript(line); });
}

WebSession::~WebSession() { Stop(); }

void WebSession::Start() { worker_ = std::thread([this] { Worker(); }); }

// stop_ is set before taking the lock so that Work's loop and WaitChange both see it. If the
// worker does not report done within graceMs, Stop returns false and leaves the thread unjoined.
bool WebSession::Stop(int graceMs) {
  stop_ = true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.notify_all();
    if (worker_.joinable() &&
        !changed_.wait_for(lock, std::chrono::milliseconds(graceMs), [&] { return workerDone_; })) {
      return false;
    }
  }
  if (worker_.joinable()) worker_.join();
  return true;
}

// Callers hold mutex_; every change of shown state goes through here so that waiting page threads
// wake.
void WebSession::Changed() {
  ++version_;
  changed_.notify_all();
}

uint64_t WebSession::version() {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

// Returns at once when version already differs; otherwise after a change, after stop, or after ms.
// Either way it returns the current version, which the caller passes in next time.
uint64_t WebSession::WaitChange(uint64_t version, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return version_ != version || stop_; });
  return version_;
}

// traceUpdates_ pairs each trace version with the first row it touched. Returning 0 means resend
// everything, and SIZE_MAX means nothing changed after version.
size_t WebSession::TraceSince(uint64_t version, uint64_t* now) {
  std::lock_guard<std::mutex> lock(mutex_);
  *now = traceVersion_;
  // Rows from the earliest change after version; everything when that
  // change is no longer known.
  if (traceUpdates_.empty() || traceUpdates_.front().first > version + 1) return 0;
  size_t from = SIZE_MAX;
  for (const auto& [v, f] : traceUpdates_) {
    // Several updates after version can touch different rows, so the smallest first row covers
    // them all.
    if (v > version) from = std::min(from, f);
  }
  return from;
}

void WebSession::SetDisplay(const std::string& display) {
  std::lock_guard<std::mutex> lock(mutex_);
  display_ = display;
  Changed();
}

// Called on the worker thread through the player's log hook.
void WebSession::OnTranscript(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.push_back(line);
  if (transcript_.size() > kTranscriptKept) transcript_.erase(transcript_.begin());
  if (line.rfind("request ", 0) == 0) {
    // A new operation: the case begins again with its request.
    const std::map<std::string, std::string> w = Words(line);
    // Everything tied to the previous operation is cleared: answer, silence, print, signature,
    // error and recorded steps. The step list restarts with an expect for the new op.
    request_ = WebRequest{};
    request_.seen = true;
    request_.line = line;
    // Missing fields fall back to 0 or "": "request op=1 amount=1500 track2=..." gives amount
    // 1500, cardData true and display "pin".
    request_.op = std::atoi(Field(w, "op", "0").c_str());
    request_.amount = std::atoll(Field(w, "amount", "0").c_str());
    request_.requestId = Field(w, "request-id", "");
    request_.currency = Field(w, "currency", "");
    request_.cardData = !Field(w, "track2", "").empty();
    answered_ = false;
    answerCode_ = -1;
    silentSinceMs_ = -1;
    printed_.clear();
    signature_.clear();
    signatureSent_ = false;
    lastError_.clear();
    steps_ = {"expect op=" + std::to_string(request_.op)};
    display_ = request_.cardData ? "pin" : "card";
  }
  Changed();
}

void WebSession::Play(const std::string& caseLine) {
  Step step;
  std::string error;
  // A line that does not parse is only reported; nothing is played.
  if (!ParseLine(options_.terminal, caseLine, &step, &error)) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = error;
    Changed();
    return;
  }
  // The prefix test matches both "answer" and "answer-tagged".
  const bool answer = step.keyword.rfind("answer", 0) == 0;
  if (answer) SetDisplay("connecting");
  // Played without mutex_ held, so the page can still read state while the PIN pad talks.
  const bool ok = player_->PlayStep(step, &error);
  if (ok && step.keyword == "vanish") {
    // The line comes back once the PC has seen it go, for the next operation.
    usleep(kDropMs * 1000);
    channel_.Replug();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ok) {
    lastError_ = step.keyword + ": " + error;
  } else {
    // Only steps that played go into steps_, which CaseText writes as the case.
    steps_.push_back(caseLine);
    if (step.keyword == "print") printed_.push_back(step.Text("text"));
    if (step.keyword == "call" && step.Number("dev") == 40) signatureSent_ = true;
    if (answer) {
      answered_ = true;
      const std::string code = step.Text("tag-9B");
      // Serial answers carry the result in code; tagged ones are converted from the tag-9B text
      // through TtkResponseCode.
      answerCode_ = step.keyword == "answer"
                        ? static_cast<int>(step.Number("code", 0))
                        : TtkResponseCode(reinterpret_cast<const uint8_t*>(code.data()), code.size());
      display_ = answerCode_ == 0 ? "approved" : answerCode_ == kResultInterrupted ? "cancelled" : "declined";
    }
    if (step.keyword == "vanish") display_ = "dropped";
    if (step.keyword == "reboot") display_ = "card";
  }
  Changed();
}

void WebSession::Worker() {
  Step expect;
  std::string error;
  // Parsed once and reused each turn of the loop: a short expect, so queued groups and stop are
  // looked at again soon.
  ParseLine(options_.terminal, "expect within=50", &expect, &error);
  Work(expect);
  std::lock_guard<std::mutex> lock(mutex_);
  // Stop waits for this flag on changed_.
  workerDone_ = true;
  changed_.notify_all();
}

void WebSession::Work(const Step& expect) {
  std::string error;
  bool present = true;
  // present is last turn's answer; it starts true so the first turn does not sleep.
  while (!stop_) {
    std::vector<std::string> group;
    bool waiting = false;
    {
      // Only one group is taken per turn, and it is played outside the lock.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!queue_.empty()) {
        group = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        Changed();
      }
      // Waiting means no request yet, or the current one is already answered, so the PIN pad
      // expects the next request.
      waiting = !request_.seen || answered_;
    }
    if (!group.empty()) {
      for (const std::string& caseLine : group) Play(caseLine);
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
      // Done printing or signing: the PIN pad shows the card's step again.
      if (!answered_ && display_ == "printing") display_ = request_.cardData ? "pin" : "card";
      Changed();
    } else if (waiting && !present && !options_.terminal) {
      // Nobody at the other end of the pty: its closed line reads as ready at once, so
      // look again in a while instead of spinning on it.
      usleep(kNobodyMs * 1000);
    } else if (waiting) {
      // The (next) operation request; everything else is served meanwhile.
      player_->PlayStep(expect, &error);
    } else {
      player_->Idle(20);
    }
    // The link counts as up only when the peer is present and the channel has heard from it.
    present = player_->PeerPresent();
    const bool link = present && channel_.Heard();
    size_t from = 0;
    // from receives the first trace row the update changed; it is stored with a new trace version
    // for TraceSince.
    const bool traced = line_.Update(&from);
    std::lock_guard<std::mutex> lock(mutex_);
    if (link != link_) {
      link_ = link;
      // This is set only by a "silent" action, so the case records a pause as long as the PC
      // waited before giving up.
      if (!link && silentSinceMs_ >= 0) {
        // The PC gave up on a silent PIN pad: the case stays silent as long.
        steps_.push_back("pause ms=" + std::to_string(NowMs() - silentSinceMs_));
        silentSinceMs_ = -1;
      }
      Changed();
    }
    if (traced) {
      traceUpdates_.push_back({++traceVersion_, from});
      // Only the last 64 updates are kept; a page further behind gets 0 from TraceSince and
      // reloads all rows.
      if (traceUpdates_.size() > 64) traceUpdates_.pop_front();
      Changed();
    }
  }
}

// Runs entirely under mutex_ and only queues lines, so it never waits on the PIN pad. On failure
// why says why and nothing is queued.
bool WebSession::Act(const std::string& action, const std::map<std::string, std::string>& f, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  // "screen" is the one action allowed between operations; every other action needs an unanswered
  // request.
  if (action != "screen" && (!request_.seen || answered_)) {
    *why = "no operation request to act on";
    return false;
  }
  const bool ttk = options_.terminal;
  // Page fields left empty fall back to these example values.
  const std::string terminal = Field(f, "terminal", "00012345"), slip = Field(f, "slip", "0042");
  const std::string rrn = Field(f, "rrn", "612345678901"), card = Field(f, "card", "************1234");
  std::vector<std::string> lines;
  if (action == "approve") {
    const std::string auth = Field(f, "auth", "A1B2C3"), name = Field(f, "card-name", "VISA");
    const std::string message = Field(f, "message", "ОДОБРЕНО");
    if (ttk) {
      std::string line = "answer-tagged tag-9B=\"00\" tag-8C=" + Quoted(auth) + " tag-98=" + Quoted(rrn) +
                         " tag-8B=" + Quoted(slip) + " tag-9D=" + Quoted(terminal) +
                         " tag-84=" + std::to_string(request_.amount) + " tag-89=" + Quoted(card) +
                         " tag-8F=" + Quoted(name) + " tag-5F05=" + Quoted(message);
      // A signature stored earlier by the "signature" action rides in the approval.
      if (!signature_.empty()) line += " hex-5F01=" + Hex(signature_);
      lines.push_back(line);
    } else {
      lines.push_back("answer code=0 auth=" + Quoted(auth) + " rrn=" + Quoted(rrn) + " slip=" + Quoted(slip) +
                      " card=" + Quoted(card) + " terminal=" + Quoted(terminal) + " card-name=" + Quoted(name) +
                      " message=" + Quoted(message));
    }
  } else if (action == "decline") {
    const std::string code = Field(f, "code", "05");
    const DeclineCode* known = nullptr;
    for (const DeclineCode& d : DeclineCodes()) {
      // Only codes in DeclineCodes pass; the message defaults to that code's text.
      if (code == d.code) known = &d;
    }
    if (known == nullptr) {
      *why = "no such response code: " + code;
      return false;
    }
    const std::string message = Field(f, "message", known->text);
    if (ttk) {
      lines.push_back("answer-tagged tag-9B=" + Quoted(code) + " tag-98=" + Quoted(rrn) + " tag-8B=" + Quoted(slip) +
                      " tag-9D=" + Quoted(terminal) + " tag-5F05=" + Quoted(message));
    } else {
      // The serial answer carries the numeric result converted from the two-character code, the
      // same conversion Play uses for tag-9B.
      const uint16_t result = TtkResponseCode(reinterpret_cast<const uint8_t*>(code.data()), code.size());
      lines.push_back("answer code=" + std::to_string(result) + " rrn=" + Quoted(rrn) + " slip=" + Quoted(slip) +
                      " card=" + Quoted(card) + " terminal=" + Quoted(terminal) + " message=" + Quoted(message));
    }
  } else if (action == "cancel") {
    if (ttk) {
      *why = "the terminal's cardholder cancels through a decline";
      return false;
    }
    // The code is fixed at 2000, and the message can be overridden.
    lines.push_back("answer code=2000 message=" + Quoted(Field(f, "message", "ОТМЕНА")));
  } else if (action == "silent") {
    // Nothing is queued: the PIN pad just stops answering. Work turns the time until the link
    // drops into a pause step.
    silentSinceMs_ = NowMs();
    display_ = "silent";
    Changed();
    return true;
  } else if (action == "fault") {
    const std::string kind = Field(f, "kind", "");
    if (kind == "damaged") {
      lines.push_back(ttk ? "ttk-raw hex=FDE8" : "fault kind=bad-crc");
    } else if (kind == "drop") {
      lines.push_back("vanish");
    } else if (kind == "reboot" && !ttk) {
      lines.push_back("reboot");
      // Set here because the queued reboot step later resets the display to "card" in Play.
      display_ = "reboot";
    } else {
      *why = "no such fault here: " + kind;
      return false;
    }
  } else if (action == "print") {
    std::istringstream in(Field(f, "text", ""));
    std::string line;
    lines.push_back("print-begin");
    while (std::getline(in, line)) {
      // Lines from the browser may end in CR LF; the CR is dropped so it is not printed.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(PrintLine(line));
    }
    lines.push_back("print-end");
    // Work restores the card or PIN display once the print group has played.
    display_ = "printing";
  } else if (action == "signature") {
    std::vector<uint8_t> points;
    if (!SignaturePoints(Field(f, "points", ""), &points, why)) return false;
    if (ttk) {
      // The terminal sends it inside its final answer.
      signature_ = points;
      Changed();
      return true;
    }
    std::vector<uint8_t> body = SignatureHeader(terminal, slip, points.size());
    body.insert(body.end(), points.begin(), points.end());
    // Serial protocol: header plus points go out at once as one hex body.
    lines.push_back("call dev=40 op=3 body=" + Hex(body));
  } else if (action == "screen") {
    if (ttk) {
      *why = "screens are asked by the serial PIN pad";
      return false;
    }
    const std::string number = Field(f, "number", "");
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      *why = "a screen number, please";
      return false;
    }
    // The extra parameter line is added only when param-id has a value; flags and text are each
    // optional.
    if (f.count("param-id") && !Field(f, "param-id", "").empty()) {
      std::string p = "screen-param id=" + Field(f, "param-id", "1");
      if (!Field(f, "param-flags", "").empty()) p += " flags=" + Field(f, "param-flags", "0");
      if (!Field(f, "param-text", "").empty()) p += " text=" + Quoted(Field(f, "param-text", ""));
      lines.push_back(p);
    }
    // The PC's reply is awaited as long as the screen may stay and a little
    // more: the page waits for nothing longer.
    const std::string timeout = Field(f, "timeout", "30");
    // Digits only and at most four, so atoi cannot overflow. An empty timeout already fell back to
    // "30".
    if (timeout.find_first_not_of("0123456789") != std::string::npos || timeout.size() > 4) {
      *why = "a time-out in seconds, please";
      return false;
    }
    // within is the timeout plus 10 seconds in ms: timeout 30 gives within=40000.
    lines.push_back("screen number=" + number + " timeout=" + timeout +
                    " within=" + std::to_string((std::atoi(timeout.c_str()) + 10) * 1000));
  } else {
    *why = "no such action: " + action;
    return false;
  }
  // Every line is checked before any goes out: a wrong field plays nothing.
  for (const std::string& line : lines) {
    Step step;
    if (!ParseLine(ttk, line, &step, why)) return false;
  }
  // Any other action ends a silence, so no pause is recorded for it.
  if (action != "silent") silentSinceMs_ = -1;
  // Queued as one group, which Work plays back to back.
  queue_.push_back(std::move(lines));
  Changed();
  return true;
}

std::string WebSession::FolderFile(const std::string& name) const {
  // With no folder set, file contents are "".
  if (options_.folder.empty()) return "";
  return WholeFile(options_.folder + "/" + name);
}

std::string WebSession::PicturePath() const {
  if (options_.folder.empty()) return "";
  // LW.PNG wins over LW.BMP when both can be read.
  for (const char* name : {"LW.PNG", "LW.BMP"}) {
    const std::string path = options_.folder + "/" + name;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return "";
}

std::string WebSession::StateJson() {
  // The files are read before taking mutex_, so slow disk reads do not hold up the worker.
  const std::string cheque = FromMolvexText(FolderFile("p"));
  const std::string response = FromMolvexText(FolderFile("e"));
  const std::string picture = PicturePath();
  struct stat st {};
  // mtime seconds, nanoseconds and size, as in "12.5-2048": the page can tell a rewritten picture
  // from the old one by this text. It is empty when there is no picture.
  const std::string pictureStamp = !picture.empty() && stat(picture.c_str(), &st) == 0
                                       ? std::to_string(st.st_mtim.tv_sec) + "." +
                                             std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_size)
                                       : "";
  std::lock_guard<std::mutex> lock(mutex_);
  auto list = [](const std::vector<std::string>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + JsonString(v[i]);
    return out + "]";
  };
  std::string json = "{\"version\":" + std::to_string(version_);
  json += ",\"protocol\":" + JsonString(options_.terminal ? "ttk" : "msb");
  json += std::string(",\"link\":") + (link_ ? "true" : "false");
  // Queued groups not yet taken count as busy too.
  json += std::string(",\"busy\":") + (busy_ || !queue_.empty() ? "true" : "false");
  json += std::string(",\"answered\":") + (answered_ ? "true" : "false");
  json += ",\"display\":" + JsonString(display_);
  if (request_.seen) {
    json += ",\"request\":{\"op\":" + std::to_string(request_.op) +
            ",\"name\":" + JsonString(pptrace::OperationCodeName(request_.op)) +
            ",\"amount\":" + JsonString(Money(request_.amount)) + ",\"minor\":" + std::to_string(request_.amount) +
            ",\"currency\":" + JsonString(request_.currency) + ",\"requestId\":" + JsonString(request_.requestId) +
            ",\"card\":" + (request_.cardData ? "true" : "false") + ",\"line\":" + JsonString(request_.line) + "}";
  } else {
    json += ",\"request\":null";
  }
  json += ",\"answerCode\":" + std::to_string(answerCode_);
  json += ",\"error\":" + JsonString(lastError_);
  json += ",\"folder\":" + JsonString(options_.folder);
  json += ",\"cheque\":" + JsonString(cheque);
  json += ",\"response\":" + JsonString(response);
  json += std::string(",\"picture\":") + (picture.empty() ? "false" : "true");
  json += ",\"pictureStamp\":" + JsonString(pictureStamp);
  // True once a serial signature call was played or a terminal signature is stored.
  json += std::string(",\"signature\":") + (signatureSent_ || !signature_.empty() ? "true" : "false");
  json += ",\"steps\":" + list(steps_);
  json += ",\"transcript\":" + list(transcript_);
  std::string codes = "[";
  for (const DeclineCode& d : DeclineCodes()) {
    // Each code's converted result is sent beside it, so the page shows both.
    const uint16_t result = TtkResponseCode(reinterpret_cast<const uint8_t*>(d.code), 2);
    codes += std::string(codes.size() > 1 ? "," : "") + "{\"code\":" + JsonString(d.code) +
             ",\"result\":" + std::to_string(result) + ",\"text\":" + JsonString(d.text) + "}";
  }
  json += ",\"declineCodes\":" + codes + "]";
  return json + "}";
}

// Builds a case file from the last operation: header, [pos] with the op and amount, [pinpad] with
// the played steps, and [checks].
std::string WebSession::CaseText() {
  const std::string response = FromMolvexText(FolderFile("e"));
  const std::string picture = PicturePath();
  std::lock_guard<std::mutex> lock(mutex_);
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &t);
  std::string out = "name text=" + Quoted(std::string("played by hand at the browser page, ") + when) + "\n";
  if (options_.terminal) out += "protocol name=ttk\n";
  out += "\n[pos]\n";
  if (options_.terminal) out += "ini line=\"PinpadIPAddr=127.0.0.1\"\nini line=\"PinpadIPPort=${TERMINAL_PORT}\"\n";
  out += "molvex args=" + Quoted(std::to_string(request_.op) + " " + std::to_string(request_.amount)) + "\n";
  out += "\n[pinpad]\n";
  for (const std::string& s : steps_) out += s + "\n";
  out += "\n[checks]\n";
  // The response file's first line is the expected result. atoi gives 0 for a line that does not
  // start with a number, so such a line expects exit code 0.
  const std::string first = response.substr(0, response.find_first_of("\r\n"));
  if (!first.empty()) {
    const int code = std::atoi(first.c_str());
    out += "exit code=" + std::to_string(code == 0 ? 0 : 99) + "\n";
    out += "response line=1 text=" + Quoted(first) + "\n";
  } else if (answerCode_ >= 0) {
    out += "exit code=" + std::to_string(answerCode_ == 0 ? 0 : 99) + "\n";
  }
  if (!printed_.empty()) {
    std::string cheque;
    for (const std::string& l : printed_) cheque += l + "\n";
    out += "cheque contains=" + Quoted(cheque) + "\n";
  }
  if (!picture.empty()) out += "file name=" + picture.substr(picture.rfind('/') + 1) + " exists=1\n";
  return out;
}

bool WebSession::SaveCase(std::string* path, std::string* why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!request_.seen) {
      *why = "no operation to save yet";
      return false;
    }
  }
  const std::string text = CaseText();
  std::string name;
  // saved_ goes up on every call, and the search starts past it and skips names already on disk,
  // so an earlier case is never overwritten.
  for (int n = ++saved_;; ++n) {
    name = options_.casesFolder + "/web-case-" + std::to_string(n) + ".scn";
    if (access(name.c_str(), F_OK) != 0) break;
  }
  // The text goes to a .tmp file first and is renamed into place only if the write succeeded, so a
  // failed write never leaves a partial case under the final name.
  std::ofstream out(name + ".tmp", std::ios::binary);
  out << text;
  out.close();
  if (!out || std::rename((name + ".tmp").c_str(), name.c_str()) != 0) {
    *why = "cannot write " + name;
    return false;
  }
  *path = name;
  return true;
}

}  // namespace pinpadsim
