/*
 * Plays a scenario's [pinpad] steps as the PIN pad on the serial link. The player is a message
 * handler of the PinpadSim it owns, so every whole message from the PC passes through OnMessage.
 * OnMessage answers uploads, file, big data, merchant cheque and fast file calls on the spot,
 * counts notifications, and puts replies and other requests into inbox_. Run then plays the steps
 * in order, and each step takes messages through Next, which polls the simulator in short slices,
 * so the PC's calls are still served while a step waits. Calls the PIN pad makes itself go out
 * through SendCall and are matched to their replies by identifier in AwaitReply.
 */
#include "tools/pinpad-sim/scenario_player.h"
#include "tools/pinpad-sim/sim_clock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/byte_order.h"
#include "common/tlv.h"
#include "sha1.h"
#include "molvex/link/link_results.h"
#include "molvex/link/port_discovery.h"

namespace pinpadsim {

namespace {

// Command bytes the player tells apart; any other command waits in the inbox for a step.
constexpr uint8_t kReadiness = 0x50;
constexpr uint8_t kSpeed = 21;
constexpr uint8_t kRestart = 19;
constexpr uint8_t kUpload = 0xEA;
constexpr uint8_t kOperation = 0x6D;
constexpr uint8_t kStatus = 0xA6;
constexpr uint8_t kText = 0x24;
constexpr uint8_t kMasterCall = 0xA0;
// Steps wait up to 30 s for a request or a reply; Next polls in slices of 20 ms so a loop can
// check its own deadline in between.
constexpr int kRequestWaitMs = 30000;
constexpr int kReplyWaitMs = 30000;
constexpr int kPollSliceMs = 20;

// Reuses the scenario's hex parsing through a step with one key; with no repeat= the bytes come
// out once.
bool FromHex(const std::string& hex, std::vector<uint8_t>& out) {
  Step step;
  step.args["hex"] = hex;
  return StepBytes(step, false, out);
}

std::string ToHex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// Printable bytes as they are, others as "\xNN".
std::string Shown(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[8];
  for (uint8_t c : bytes) {
    // The backslash is escaped as well, so a shown "\x" always stands for an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      std::snprintf(b, sizeof b, "\\x%02X", c);
      s += b;
    }
  }
  return s;
}

// Shown bytes, shortened for the transcript when long.
std::string Abridged(const std::vector<uint8_t>& bytes) {
  // Only the first 200 bytes are shown, followed by the total: 300 bytes give 200 shown and "...
  // (300 bytes)".
  if (bytes.size() <= 200) return Shown(bytes);
  return Shown(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 200)) + "... (" + std::to_string(bytes.size()) +
         " bytes)";
}

// Copies text into a zero-padded field.
void Field(std::vector<uint8_t>& d, size_t at, size_t width, const std::string& text) {
  // Longer text is cut at the field's width; the rest of the field keeps what was there, which is
  // zeros in a fresh buffer.
  for (size_t i = 0; i < width && i < text.size(); ++i) d[at + i] = static_cast<uint8_t>(text[i]);
}

// The bytes a step wants back: want=... repeated repeat= times.
std::vector<uint8_t> Wanted(const Step& step) {
  std::vector<uint8_t> out;
  const std::string want = step.Text("want");
  // The want= text is taken byte for byte and is not converted to the PIN pad's code page.
  for (int64_t n = step.Number("repeat", 1); n > 0; --n) out.insert(out.end(), want.begin(), want.end());
  return out;
}

std::string Sha1Hex(const std::vector<uint8_t>& bytes) {
  TSha1 sha;
  const std::vector<uint8_t> digest = sha.HashData(bytes.data(), bytes.size());
  return ToHex(digest.data(), digest.size());
}

std::string ZeroEnded(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  std::string s;
  // Stops at the first zero, at from + count or at the buffer's end, whichever comes first; a from
  // past the end gives an empty string.
  for (size_t i = from; i < bytes.size() && i < from + count && bytes[i] != 0; ++i) s += static_cast<char>(bytes[i]);
  return s;
}

// The content a step names: pattern=N (seed=S), or text=/hex= as written.
bool StepContent(const Step& step, std::vector<uint8_t>& out) { return StepBytes(step, false, out); }

bool Malformed(std::string* error) {
  *error = "malformed hex";
  return false;
}

// Files are keyed "letter:name" with the storage letter defaulting to F, for example "F:menu.txt".
std::string FileKey(const Step& step) { return step.Text("storage", "F") + ":" + step.Text("name"); }

// The 16-byte key that starts every big data request.
std::vector<uint8_t> BigDataHeader(const std::string& key) {
  // Keys longer than 16 bytes are cut and shorter ones are padded with zeros.
  std::vector<uint8_t> body(16, 0);
  std::memcpy(body.data(), key.data(), std::min<size_t>(16, key.size()));
  return body;
}

}  // namespace

// The simulator's options for a scenario: a fixed readiness record at protocol level 16 that ends
// after the function digit, and no deaf time after a restart.
SimOptions ScenarioPinpadOptions() {
  SimOptions options;
  options.restartMs = 0;  // a scenario's PIN pad is back at once after a restart
  ReadinessRecord& r = options.readiness;
  r.identifier = "BGSSIM0001";
  r.modelLetter = 'P';
  r.flags[0] = true;
  r.flags[1] = false;
  r.flags[2] = false;
  r.versionMajor = 16;
  r.versionMinor = 1;
  r.versionBuild = 7;
  r.fiveDigit = 1;
  r.serial = "000000123456";
  r.modelName = "SIMPAD";
  r.capabilityDigit = '1';
  r.functionDigit = '0';
  r.extended = false;
  return options;
}

ScenarioPlayer::ScenarioPlayer(SimChannel& channel, const Scenario& scenario, std::string transcriptPath)
    : channel_(channel),
      sim_(std::make_unique<PinpadSim>(&channel, ScenarioPinpadOptions())),
      scenario_(scenario),
      transcript_(std::move(transcriptPath)) {
  // Added as an unowned handler, so it is asked before the built-in answers; the player owns sim_
  // and so outlives it.
  sim_->AddHandler(this);
}

ScenarioPlayer::~ScenarioPlayer() = default;

void ScenarioPlayer::Log(const std::string& line) {
  // Every line goes to Hook first and then, when a transcript path is set, is appended to that
  // file, which is opened again for each line.
  Hook(line);
  if (transcript_.empty()) return;
  std::ofstream out(transcript_, std::ios::app);
  out << line << "\n";
}

void ScenarioPlayer::LogUnexpected(const SimMessage& message, const char* while_doing) {
  char line[96];
  std::snprintf(line, sizeof line, "unexpected 0x%02X%s", message.command, while_doing);
  Log(line);
}

// Called by the link for every whole message of the PC.
bool ScenarioPlayer::OnMessage(const SimMessage& m, SimSession& session) {
  // A reply carries the reply bit, whatever frame brought it (a long reply
  // may come in one fast frame); the PC's other info and fast frames are
  // notifications, kept for the notify step.
  if ((m.id & pplink::kReplyIdBit) != 0 && m.framing != Framing::kLegacy) {
    // A reply that came in a fast frame is logged, so a scenario can tell how it travelled.
    if (m.framing == Framing::kFast) {
      char line[64];
      std::snprintf(line, sizeof line, "fast reply 0x%02X", m.command);
      Log(line);
    }
    // Replies wait in the inbox for AwaitReply, which matches them by identifier.
    inbox_.push_back(m);
    return true;
  }
  if (m.framing == Framing::kInfo || m.framing == Framing::kFast) {
    // Info and fast frames without the reply bit are counted as notifications with their arrival
    // time for Notify; they never reach the inbox.
    notices_.push_back({m.command, NowMs()});
    char line[80];
    std::snprintf(line, sizeof line, "notify 0x%02X at=%lld", m.command, static_cast<long long>(NowMs()));
    Log(line);
    return true;
  }
  switch (m.command) {
    // For readiness, speed and restart, returning false after logging passes the message on to the
    // simulator's built-in answers.
    case kReadiness:
      Log("readiness");
      return false;  // the simulator answers with its readiness record
    case kSpeed:
      Log("speed");
      return false;
    case kRestart:
      Log("restart");
      return false;
    case kUpload: {
      // The TLV list is walked over a copy because the message is const; each tag is logged as its
      // hex number and its shown value.
      std::vector<uint8_t> copy = m.data;
      common::T_TLV_Buffer list = common::TlvBufferOver(copy.data(), static_cast<uint16_t>(copy.size()));
      common::T_TLV_Item item;
      std::string line = "upload";
      for (int f = common::FindFirstTag(list, item); f; f = common::FindNextTag(list, item)) {
        char tag[16];
        std::snprintf(tag, sizeof tag, " %X=", item.tag);
        line += tag + Shown(std::vector<uint8_t>(item.value, item.value + item.length));
      }
      Log(line);
      // Its size and first bytes: a parameter load's batches and start marker.
      char batch[96];
      std::snprintf(batch, sizeof batch, "upload-batch length=%zu begins=%s", m.data.size(),
                    ToHex(m.data.data(), std::min<size_t>(4, m.data.size())).c_str());
      Log(batch);
      // Every upload is acknowledged with status 0 and no data.
      session.Reply(m, 0, {});
      return true;
    }
    case kMasterCall:
      ServeMasterCall(m, session);
      return true;
    default:
      // Any other command waits in the inbox for a step such as expect.
      inbox_.push_back(m);
      return true;
  }
}

// Polls the simulator in slices of at most 20 ms until something lands in the inbox or the time
// runs out; whatever the handlers serve during a poll is answered without the step seeing it.
bool ScenarioPlayer::Next(SimMessage& message, int timeoutMs) {
  const int64_t end = NowMs() + timeoutMs;
  while (inbox_.empty()) {
    int64_t left = end - NowMs();
    if (left <= 0) return false;
    sim_->Poll(static_cast<int>(std::min<int64_t>(left, kPollSliceMs)));
  }
  message = std::move(inbox_.front());
  inbox_.pop_front();
  return true;
}

void ScenarioPlayer::Idle(int ms) {
  SimMessage m;
  // Anything arriving while idle is logged as unexpected and dropped.
  if (Next(m, ms)) LogUnexpected(m);
}

// Waits for the PC to close its port and then to open it again, both within one time limit; the
// old opener's partial frames and queued messages are then dropped so the new opener starts clean.
bool ScenarioPlayer::AwaitReopen(int timeoutMs) {
  const int64_t end = NowMs() + timeoutMs;
  while (channel_.PeerPresent()) {
    if (NowMs() >= end) return false;
    sim_->Poll(5);
  }
  while (!channel_.PeerPresent()) {
    if (NowMs() >= end) return false;
    sim_->Poll(5);
  }
  // Whatever the old opener left unread belongs to nobody now.
  sim_->ResetLink();
  inbox_.clear();
  return true;
}

bool ScenarioPlayer::Run(std::string* error, int lingerMs) {
  for (const Step& step : scenario_.pinpad) {
    // A failure gets the step's source line and keyword put in front, is logged, and stops the
    // run.
    if (!Play(step, error)) {
      *error = "line " + std::to_string(step.line) + " (" + step.keyword + "): " + *error;
      Log("failed: " + *error);
      return false;
    }
    // A vanish step ends the run at once with success; any steps after it are not played.
    if (step.keyword == "vanish") {
      Log("done");
      return true;
    }
  }
  // Serve what the PC still asks (a PC that saw a reboot tests the PIN pad
  // once more after its welcome screen) until it lets go of the port.
  const int64_t end = NowMs() + lingerMs;
  while (channel_.PeerPresent() && NowMs() < end) Idle(20);
  Log("done");
  return true;
}

bool ScenarioPlayer::Call(const Step& step, uint8_t device, uint8_t operation,
                          const std::vector<uint8_t>& body, SimMessage* reply, std::string* error) {
  uint32_t id = 0;
  // The reply is only awaited once the request has gone out.
  return SendCall(device, operation, body, id, error) && AwaitReply(step, id, reply, error);
}

bool ScenarioPlayer::SendCall(uint8_t device, uint8_t operation, const std::vector<uint8_t>& body, uint32_t& id,
                              std::string* error) {
  // Each call takes a fresh identifier, and its reply carries that identifier with the reply bit
  // set.
  id = nextId_++;
  // The call's data is the operation, the device, a zero byte, the body length as a big-endian
  // word and then the body: a 3-byte body for device 3, op 1 gives 01 03 00 00 03 and then the
  // body.
  std::vector<uint8_t> data = {operation, device, 0};
  common::PushWordMsb(data, static_cast<uint16_t>(body.size()));
  data.insert(data.end(), body.begin(), body.end());
  if (!sim_->Send(kMasterCall, id, data, Framing::kData)) {
    *error = "the PC did not take the request";
    return false;
  }
  return true;
}

bool ScenarioPlayer::AwaitReply(const Step& step, uint32_t id, SimMessage* reply, std::string* error) {
  SimMessage r;
  const int64_t end = NowMs() + kReplyWaitMs;
  for (;;) {
    int64_t left = end - NowMs();
    if (left <= 0 || !Next(r, static_cast<int>(left))) {
      *error = "no reply from the PC";
      return false;
    }
    // Messages with other identifiers are logged and dropped, not kept for later steps.
    if (r.id == (id | pplink::kReplyIdBit)) break;
    LogUnexpected(r, " while waiting for a reply");
  }
  // The reply's command byte is its status; want-status= defaults to 0, so any other status fails
  // the step.
  const int64_t want = step.Number("want-status", 0);
  if (r.command != want) {
    *error = "status " + std::to_string(r.command) + ", expected " + std::to_string(want);
    return false;
  }
  if (reply != nullptr) *reply = r;
  return true;
}

bool ScenarioPlayer::Expect(const Step& step, std::string* error) {
  SimMessage m;
  for (;;) {
    if (!Next(m, static_cast<int>(step.Number("within", kRequestWaitMs)))) {
      *error = "no operation request";
      return false;
    }
    // Only an operation or text request ends the wait, and anything before it is logged and
    // dropped; within= (30 s by default) is the wait for each message, not for the whole step.
    if (m.command == kOperation || m.command == kText) break;
    LogUnexpected(m);
  }
  // The request is kept for the answer steps, which reply to its message identifier and take its
  // operation and amount as defaults.
  request_ = Request{};
  request_.seen = true;
  request_.command = m.command;
  request_.messageId = m.id;
  std::string track2;
  std::map<uint32_t, std::vector<uint8_t>> tags;
  std::string form;
  if (m.command == kText) {
    form = "text";
    // A text request carries track 2 itself, with a trailing zero dropped.
    track2.assign(m.data.begin(), m.data.end());
    if (!track2.empty() && track2.back() == '\0') track2.pop_back();
  } else if (m.data.size() >= 4 && common::MsbDwordAt(m.data, 0) == 0xFFFFFAFAu) {
    form = "tlv";
    std::vector<uint8_t> copy(m.data.begin() + 4, m.data.end());
    common::T_TLV_Buffer list = common::TlvBufferOver(copy.data(), static_cast<uint16_t>(copy.size()));
    common::T_TLV_Item item;
    for (int f = common::FindFirstTag(list, item); f; f = common::FindNextTag(list, item)) {
      tags[item.tag].assign(item.value, item.value + item.length);
    }
    // Numeric tags are read low byte first from at most four bytes, so 10 27 gives 10000 (0x2710);
    // a missing tag gives 0.
    auto number = [&](uint32_t tag) {
      auto it = tags.find(tag);
      if (it == tags.end()) return 0u;
      uint32_t v = 0;
      for (size_t i = 0; i < it->second.size() && i < 4; ++i) v |= static_cast<uint32_t>(it->second[i]) << (8 * i);
      return v;
    };
    request_.op = number(0x5F07);
    request_.amount = number(0x5F34);
    request_.requestId = number(0x5F0A);
    if (tags.count(0x17)) track2.assign(tags[0x17].begin(), tags[0x17].end());
    if (tags.count(0x19) && !tags[0x19].empty()) {
      // The extra data: its length byte, then its own tags.
      std::vector<uint8_t> extra(tags[0x19].begin() + 1, tags[0x19].end());
      // Inner tags go into the same map as the outer ones and replace any with the same number, so
      // tag-N= keys see both.
      common::T_TLV_Buffer inner = common::TlvBufferOver(extra.data(), static_cast<uint16_t>(extra.size()));
      for (int f = common::FindFirstTag(inner, item); f; f = common::FindNextTag(inner, item)) {
        tags[item.tag].assign(item.value, item.value + item.length);
      }
    }
  } else if (m.data.size() >= 69) {
    form = "fixed";
    request_.amount = common::MsbDwordAt(m.data, 0);
    request_.op = m.data[6];
    request_.requestId = common::MsbDwordAt(m.data, 47);
    for (size_t i = 7; i < 47 && m.data[i] != 0; ++i) track2 += static_cast<char>(m.data[i]);
  } else {
    *error = "malformed operation request";
    return false;
  }
  while (!track2.empty() && track2.back() == '\0') track2.pop_back();
  char line[160];
  std::snprintf(line, sizeof line, "request %s op=%u amount=%u request-id=%X track2=%s", form.c_str(), request_.op,
                request_.amount, request_.requestId, track2.c_str());
  // The currency when the request names one (packed digits, as sent).
  Log(line + (tags.count(0x5F2A) ? " currency=" + ToHex(tags[0x5F2A].data(), tags[0x5F2A].size()) : std::string()));

  auto mismatch = [&](const std::string& what, const std::string& got, const std::string& want) {
    *error = what + " is " + got + ", expected " + want;
    return false;
  };
  if (step.Has("form") && step.Text("form") != form) return mismatch("form", form, step.Text("form"));
  // With fallback -1, a value that is not a number compares as 0xFFFFFFFF and so fails unless the
  // request holds exactly that.
  if (step.Has("op") && request_.op != static_cast<uint32_t>(step.Number("op", -1))) {
    return mismatch("operation", std::to_string(request_.op), step.Text("op"));
  }
  if (step.Has("amount") && request_.amount != static_cast<uint32_t>(step.Number("amount", -1))) {
    return mismatch("amount", std::to_string(request_.amount), step.Text("amount"));
  }
  if (step.Has("track2") && track2 != step.Text("track2")) return mismatch("track 2", track2, step.Text("track2"));
  if (step.Has("request-id") && request_.requestId != static_cast<uint32_t>(step.Number("request-id", -1))) {
    return mismatch("request id", std::to_string(request_.requestId), step.Text("request-id"));
  }
  for (const auto& [key, value] : step.args) {
    // Each tag-HEX= key names a tag in hex and wants its value as upper-case hex, or "missing"
    // when the tag is absent: tag-5F2A=0643 wants the bytes 06 43.
    if (key.rfind("tag-", 0) != 0) continue;
    uint32_t tag = static_cast<uint32_t>(std::strtoul(key.c_str() + 4, nullptr, 16));
    std::string got = tags.count(tag) ? ToHex(tags[tag].data(), tags[tag].size()) : "missing";
    if (got != value) return mismatch(key, got, value);
  }
  return true;
}

bool ScenarioPlayer::ExpectStatus(const Step& step, std::string* error) {
  SimMessage m;
  for (;;) {
    if (!Next(m, kRequestWaitMs)) {
      *error = "no status request";
      return false;
    }
    if (m.command == kStatus) break;
    // Other messages are skipped without being logged, but an operation request ends the step with
    // an error.
    if (m.command == kOperation) {
      *error = "an operation request came instead of the status request";
      return false;
    }
  }
  request_ = Request{};
  request_.seen = true;
  request_.command = kStatus;
  request_.messageId = m.id;
  // The request id comes first, then a flag byte, then the amount at 5, both numbers big-endian;
  // the flag picks the operation the answers default to, 12 for flag 1 and 41 otherwise.
  request_.requestId = common::MsbDwordAt(m.data, 0);
  const int flag = m.data.size() > 4 ? m.data[4] : -1;
  request_.amount = common::MsbDwordAt(m.data, 5);
  request_.op = flag == 1 ? 12 : 41;
  char line[120];
  std::snprintf(line, sizeof line, "status request-id=%X flag=%d amount=%u", request_.requestId, flag,
                request_.amount);
  Log(line);
  if (step.Has("request-id") && request_.requestId != static_cast<uint32_t>(step.Number("request-id", -1))) {
    *error = "request id differs";
    return false;
  }
  if (step.Has("amount") && request_.amount != static_cast<uint32_t>(step.Number("amount", -1))) {
    *error = "amount differs";
    return false;
  }
  // A fallback of -2 never equals a read flag, which is -1 when absent or 0 to 255.
  if (step.Has("flag") && flag != step.Number("flag", -2)) {
    *error = "flag differs";
    return false;
  }
  return true;
}

bool ScenarioPlayer::Notify(const Step& step, std::string* error) {
  // The defaults are command 0x50, one notification and 10 s; this step does not clear notices_,
  // so notifications that arrived before it count too.
  const uint8_t command = static_cast<uint8_t>(step.Number("command", 0x50));
  const size_t count = static_cast<size_t>(step.Number("count", 1));
  const int64_t end = NowMs() + step.Number("within", 10000);
  auto matching = [&] {
    size_t n = 0;
    for (const Notice& notice : notices_) n += notice.command == command;
    return n;
  };
  SimMessage m;
  while (matching() < count) {
    int64_t left = end - NowMs();
    if (left <= 0) {
      *error = "only " + std::to_string(matching()) + " notifications";
      return false;
    }
    // Short waits: a notification is served inside Next and only counted here.
    if (Next(m, static_cast<int>(std::min<int64_t>(left, 50)))) {
      LogUnexpected(m);
    }
  }
  return true;
}

bool ScenarioPlayer::SendAnswer(const Step& step, uint8_t command, const std::vector<uint8_t>& data,
                                std::string* error) {
  if (!request_.seen) {
    *error = "no request to answer";
    return false;
  }
  // By default the answer carries the request's identifier with the reply bit; id=foreign picks
  // another one (41 gives 49) and id=any the fixed value 0x80000001.
  uint32_t id = request_.messageId | pplink::kReplyIdBit;
  if (step.Text("id") == "foreign") id = ((request_.messageId + 7) % 999999 + 1) | pplink::kReplyIdBit;
  if (step.Text("id") == "any") id = 0x80000001u;
  if (!sim_->Send(command, id, data, Framing::kData)) {
    *error = "the PC did not take the answer";
    return false;
  }
  Log("answer " + std::to_string(command));
  return true;
}

bool ScenarioPlayer::Answer(const Step& step, std::string* error) {
  // The answer is a zero-filled 243-byte record with fields at fixed offsets; the code goes low
  // byte first, while the date, time and amount are big-endian.
  std::vector<uint8_t> d(243, 0);
  const uint16_t code = static_cast<uint16_t>(step.Number("code", 0));
  d[0] = static_cast<uint8_t>(code);
  d[1] = static_cast<uint8_t>(code >> 8);
  Field(d, 2, 6, step.Text("auth"));
  Field(d, 9, 12, step.Text("rrn"));
  Field(d, 22, 4, step.Text("slip"));
  Field(d, 27, 19, step.Text("card"));
  Field(d, 47, 6, step.Text("text6"));
  Field(d, 53, 31, ToPinpadText(step.Text("message")));
  common::DWORD_MSB(static_cast<uint32_t>(step.Number("date", 20260101)), d.data() + 85);
  common::DWORD_MSB(static_cast<uint32_t>(step.Number("time", 120000)), d.data() + 89);
  d[93] = static_cast<uint8_t>(step.Number("flag", 0));
  Field(d, 94, 8, step.Text("terminal"));
  Field(d, 103, 15, ToPinpadText(step.Text("card-name")));
  d[187] = static_cast<uint8_t>(step.Number("card-type", 0));
  // answer-op= and amount= default to the operation and amount of the last request seen.
  d[192] = static_cast<uint8_t>(step.Number("answer-op", request_.op));
  common::DWORD_MSB(static_cast<uint32_t>(step.Number("amount", request_.amount)), d.data() + 193);
  // text= grows the record to 350 bytes and puts up to 106 bytes of text at offset 243.
  if (step.Has("text")) {
    std::string t = ToPinpadText(step.Text("text"));
    d.resize(350, 0);
    Field(d, 243, 106, t);
  }
  // command= sets the answer's command byte, 0 by default.
  return SendAnswer(step, static_cast<uint8_t>(step.Number("command", 0)), d, error);
}

bool ScenarioPlayer::AnswerTagged(const Step& step, std::string* error) {
  // A tagged answer starts FF FE and is followed by a TLV list built in a 4096-byte buffer; tag-N=
  // values go in the PIN pad's code page, hex-N= values as raw bytes, and other keys are ignored.
  // Because args is a map, tags go out in key order rather than as written.
  std::vector<uint8_t> d = {0xFF, 0xFE};
  std::vector<uint8_t> room(4096);
  common::T_TLV_Buffer list = common::TlvBufferOver(room.data(), 0);
  for (const auto& [key, value] : step.args) {
    std::vector<uint8_t> bytes;
    uint32_t tag = 0;
    if (key.rfind("tag-", 0) == 0) {
      tag = static_cast<uint32_t>(std::strtoul(key.c_str() + 4, nullptr, 16));
      std::string t = ToPinpadText(value);
      bytes.assign(t.begin(), t.end());
    } else if (key.rfind("hex-", 0) == 0) {
      tag = static_cast<uint32_t>(std::strtoul(key.c_str() + 4, nullptr, 16));
      if (!FromHex(value, bytes)) {
        *error = "bad hex in " + key;
        return false;
      }
    } else {
      continue;
    }
    common::AddTagBinarySize(list, tag, bytes.data(), static_cast<uint16_t>(bytes.size()), common::TLV_ADD,
                             static_cast<uint32_t>(room.size()));
  }
  // Only the used length of the buffer is sent.
  d.insert(d.end(), room.begin(), room.begin() + list.length);
  return SendAnswer(step, 0, d, error);
}

bool ScenarioPlayer::Play(const Step& step, std::string* error) {
  const KeywordForm* spec = FindKeyword(Section::kPinpad, step.keyword);
  if (spec == nullptr || spec->handlers.serial == nullptr) {
    *error = "not a step of the PIN pad";
    return false;
  }
  // Calls the serial player's member function named in the keyword table.
  return (this->*spec->handlers.serial)(step, error);
}

bool ScenarioPlayer::StepReadiness(const Step& step, std::string*) {
  ReadinessRecord& r = sim_->options().readiness;
  // The new values only apply to readiness answers sent after this step: the model letter defaults
  // to P, the version is taken modulo 100, caps is clamped to one digit, and the status time-out
  // is taken modulo 1000. For example version=116 gives 16 and caps=12 gives '9'.
  r.modelLetter = step.Text("model", "P")[0];
  r.versionMajor = static_cast<int>(step.Number("version", 16)) % 100;
  const int64_t caps = step.Number("caps", 1);
  r.capabilityDigit = static_cast<char>('0' + (caps < 0 ? 0 : caps > 9 ? 9 : caps));
  r.statusTimeoutSeconds = static_cast<int>(step.Number("status-timeout", 0)) % 1000;
  r.modelName = step.Text("model-name", r.modelName);
  return true;
}

bool ScenarioPlayer::StepLine(const Step& step, std::string* error) {
  // Set before the PC first opens its port: the speed it must use to be heard.
  const uint8_t index = StringToSpeed(step.Text("speed", "115200").c_str());
  if (index == kNotASpeed) {
    *error = "speed= takes a speed of the line, 115200 for one";
    return false;
  }
  sim_->options().speedIndex = index;
  return true;
}

bool ScenarioPlayer::StepCall(const Step& step, std::string* error) {
  std::vector<uint8_t> body;
  if (!FromHex(step.Text("body"), body)) {
    *error = "bad body";
    return false;
  }
  SimMessage reply;
  if (!Call(step, static_cast<uint8_t>(step.Number("dev")), static_cast<uint8_t>(step.Number("op")), body,
            &reply, error)) {
    return false;
  }
  if (step.Has("want-body")) {
    // The reply's first five bytes (operation, device, echoed byte and length) are skipped, and
    // the body is compared as upper-case hex.
    const std::vector<uint8_t> got(reply.data.begin() + std::min<size_t>(5, reply.data.size()), reply.data.end());
    if (ToHex(got.data(), got.size()) != step.Text("want-body")) {
      *error = "reply body " + ToHex(got.data(), got.size()) + ", expected " + step.Text("want-body");
      return false;
    }
  }
  return true;
}

bool ScenarioPlayer::StepPrintBegin(const Step& step, std::string* error) {
  // Printing is device 3: op 1 begins with a single zero body byte, op 3 prints a line and op 4
  // ends.
  return Call(step, 3, 1, {0}, nullptr, error);
}

bool ScenarioPlayer::StepPrintEnd(const Step& step, std::string* error) {
  return Call(step, 3, 4, {}, nullptr, error);
}

bool ScenarioPlayer::StepPrint(const Step& step, std::string* error) {
  // A print body is the attribute byte, then the text in cp866 with a line end unless raw=1, then
  // a zero.
  std::vector<uint8_t> body = {static_cast<uint8_t>(step.Number("attr", 0))};
  // Cheque lines come with their own line end, as the PIN pad prints them.
  std::string t = ToPinpadText(step.Text("text")) + (step.Number("raw", 0) ? "" : "\n");
  body.insert(body.end(), t.begin(), t.end());
  body.push_back(0);
  return Call(step, 3, 3, body, nullptr, error);
}

bool ScenarioPlayer::StepFileOpen(const Step& step, std::string* error) {
  // The storage letter is kept for later steps; the body is that letter, the mode letter (W by
  // default), four zero bytes and then the name with no terminator.
  fileStorage_ = static_cast<uint8_t>(step.Text("storage", "F")[0]);
  std::vector<uint8_t> body = {fileStorage_, static_cast<uint8_t>(step.Text("mode", "W")[0]), 0, 0, 0, 0};
  std::string name = step.Text("name");
  body.insert(body.end(), name.begin(), name.end());
  SimMessage reply;
  if (!Call(step, 38, 1, body, &reply, error)) return false;
  char line[64];
  // The reply's body starts at byte 5, and its first four bytes are logged as the file's length.
  std::snprintf(line, sizeof line, "file-open length=%u", common::MsbDwordAt(reply.data, 5));
  Log(line);
  return true;
}

bool ScenarioPlayer::StepFileWrite(const Step& step, std::string* error) {
  std::vector<uint8_t> body(4, 0), bytes;
  // A write body is the offset as a big-endian dword followed by the bytes, with text converted to
  // the PIN pad's code page.
  common::DWORD_MSB(static_cast<uint32_t>(step.Number("offset", 0)), body.data() + 0);
  if (!StepBytes(step, true, bytes)) {
    *error = "bad hex";
    return false;
  }
  body.insert(body.end(), bytes.begin(), bytes.end());
  return Call(step, 38, 3, body, nullptr, error);
}

bool ScenarioPlayer::StepFileRead(const Step& step, std::string* error) {
  std::vector<uint8_t> body(8, 0);
  common::DWORD_MSB(static_cast<uint32_t>(step.Number("offset", 0)), body.data() + 0);
  // Offset and count are both big-endian and default to 0 and 1024.
  common::DWORD_MSB(static_cast<uint32_t>(step.Number("count", 1024)), body.data() + 4);
  SimMessage reply;
  if (!Call(step, 38, 2, body, &reply, error)) return false;
  std::vector<uint8_t> got(reply.data.begin() + std::min<size_t>(5, reply.data.size()), reply.data.end());
  Log("file-read " + Abridged(got));
  if (step.Has("want") && got != Wanted(step)) {
    *error = "read " + Abridged(got);
    return false;
  }
  return true;
}

bool ScenarioPlayer::StepFileClose(const Step& step, std::string* error) {
  return Call(step, 38, 4, {}, nullptr, error);
}

bool ScenarioPlayer::StepHostOpen(const Step& step, std::string* error) {
  // The channel (20 by default) is kept as the device number for host-write, host-read and
  // host-close.
  hostChannel_ = static_cast<uint8_t>(step.Number("channel", 20));
  // async=1 sets 0x40 and listen=1 sets 0x10 in the flags byte.
  const uint8_t flags = static_cast<uint8_t>((step.Number("async", 0) ? 0x40 : 0) | (step.Number("listen", 0) ? 0x10 : 0));
  std::vector<uint8_t> body = {0, flags};
  unsigned a = 127, b = 0, c = 0, e = 1;
  // Parts missing from address= keep their defaults, so "10.0" gives 10.0.0.1.
  std::sscanf(step.Text("address", "127.0.0.1").c_str(), "%u.%u.%u.%u", &a, &b, &c, &e);
  body.insert(body.end(), {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                           static_cast<uint8_t>(e)});
  common::PushWordMsb(body, static_cast<uint16_t>(step.Number("port", 0)));
  common::PushDwordMsb(body, static_cast<uint32_t>(step.Number("connect-wait", 5000)));
  SimMessage reply;
  if (!Call(step, hostChannel_, 1, body, &reply, error)) return false;
  Log("host-open " + ToHex(reply.data.data(), reply.data.size()));
  return true;
}

bool ScenarioPlayer::StepHostWrite(const Step& step, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!StepBytes(step, true, bytes)) {
    *error = "bad hex";
    return false;
  }
  return Call(step, hostChannel_, 3, bytes, nullptr, error);
}

bool ScenarioPlayer::StepHostRead(const Step& step, std::string* error) {
  std::vector<uint8_t> body;
  common::PushWordMsb(body, static_cast<uint16_t>(step.Number("count", 1024)));
  common::PushDwordMsb(body, static_cast<uint32_t>(step.Number("wait", 3000)));
  // async=1: answered at once, the PC notifies when data arrive.
  body.push_back(step.Number("async", 0) ? 1 : 0);
  SimMessage reply;
  if (!Call(step, hostChannel_, 2, body, &reply, error)) return false;
  std::vector<uint8_t> got(reply.data.begin() + std::min<size_t>(5, reply.data.size()), reply.data.end());
  Log("host-read " + Abridged(got));
  if (step.Has("want") && got != Wanted(step)) {
    *error = "host sent " + Abridged(got);
    return false;
  }
  return true;
}

bool ScenarioPlayer::StepHostClose(const Step& step, std::string* error) {
  return Call(step, hostChannel_, 4, {}, nullptr, error);
}

bool ScenarioPlayer::StepReboot(const Step& step, std::string* error) {
  std::vector<uint8_t> body(4, 0);
  // The wait in ms goes big-endian; the PC must answer with status 5, which is set on a copy of
  // the step so that want-status= cannot change it.
  common::DWORD_MSB(static_cast<uint32_t>(step.Number("ms", 20000)), body.data() + 0);
  Step want = step;
  want.args["want-status"] = "5";
  if (!Call(want, 41, 1, body, nullptr, error)) return false;
  Log("reboot");
  // After the call the PC must close and reopen its port within within= ms, 60 s by default.
  if (!AwaitReopen(static_cast<int>(step.Number("within", 60000)))) {
    *error = "the PC did not open its port again";
    return false;
  }
  Log("reopened");
  return true;
}

bool ScenarioPlayer::StepHeartbeat(const Step& step, std::string* error) {
  // A heartbeat is a device-3, op-45 call whose body is the seconds and a status byte; no reply is
  // awaited, and any reply that comes goes into the inbox like any other message.
  std::vector<uint8_t> body(5, 0);
  common::DWORD_MSB(static_cast<uint32_t>(step.Number("seconds", 5)), body.data() + 0);
  body[4] = static_cast<uint8_t>(step.Number("status", 1));
  std::vector<uint8_t> data = {3, 45, 0};
  common::PushWordMsb(data, 5);
  data.insert(data.end(), body.begin(), body.end());
  if (!sim_->Send(kMasterCall, nextId_++, data, Framing::kData)) {
    *error = "the PC did not take the heartbeat";
    return false;
  }
  Log("heartbeat");
  return true;
}

bool ScenarioPlayer::StepPause(const Step& step, std::string*) {
  // Keeps serving the PC for ms= (500 by default) and logs anything that reaches the inbox.
  const int64_t end = NowMs() + step.Number("ms", 500);
  SimMessage m;
  while (NowMs() < end) {
    if (Next(m, static_cast<int>(end - NowMs()))) LogUnexpected(m);
  }
  return true;
}

bool ScenarioPlayer::StepAnswerCode(const Step& step, std::string* error) {
  const uint32_t code = static_cast<uint32_t>(step.Number("code", 0));
  const uint8_t command = static_cast<uint8_t>(step.Number("command", 0));
  std::vector<uint8_t> d;
  // Command 14 carries the code as a big-endian word; any other command gets six bytes with the
  // code low byte first at offset 4.
  if (command == 14) {
    common::PushWordMsb(d, static_cast<uint16_t>(code));
  } else {
    d.assign(6, 0);
    d[4] = static_cast<uint8_t>(code);
    d[5] = static_cast<uint8_t>(code >> 8);
  }
  return SendAnswer(step, command, d, error);
}

bool ScenarioPlayer::StepAnswerRaw(const Step& step, std::string* error) {
  std::vector<uint8_t> d;
  if (!FromHex(step.Text("hex"), d)) {
    *error = "bad hex";
    return false;
  }
  return SendAnswer(step, static_cast<uint8_t>(step.Number("command", 0)), d, error);
}

bool ScenarioPlayer::StepPinpadFile(const Step& step, std::string* error) {
  std::vector<uint8_t> content;
  if (!StepContent(step, content)) return Malformed(error);
  // Holds the content under the step's letter:name key for the PC's fast file info call and for
  // want-file, replacing any earlier entry.
  pinpadFiles_[FileKey(step)] = content;
  return true;
}

bool ScenarioPlayer::StepFastLoad(const Step& step, std::string* error) {
  // With decline=1, fast file info is answered with an empty body and fast loads are refused with
  // a NAK.
  fastDeclined_ = step.Number("decline", 0) != 0;
  fastFaults_.nakPortions.clear();
  const std::string list = step.Text("nak");
  // nak= is a comma-separated list of portion numbers counted from 1, such as "2,5"; "2,,5" fails
  // because the empty item reads as 0.
  for (size_t at = 0; at < list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const long n = std::strtol(list.substr(at, comma - at).c_str(), nullptr, 10);
    if (n <= 0) {
      *error = "nak= takes portion numbers from 1";
      return false;
    }
    fastFaults_.nakPortions.push_back(static_cast<uint32_t>(n));
    at = comma + 1;
  }
  return true;
}

bool ScenarioPlayer::StepMerchantCheque(const Step& step, std::string*) {
  // refuse= names the cheque piece (counted from 1 after the open) that is answered with result=
  // (251 by default) instead of being kept; 0 refuses none.
  merchantRefusal_.piece = static_cast<uint32_t>(step.Number("refuse", 0));
  merchantRefusal_.result = static_cast<uint32_t>(step.Number("result", 251));
  return true;
}

bool ScenarioPlayer::StepFileRefuse(const Step& step, std::string*) {
  // The next file open from the PC gets this status once, and the refusal is then cleared.
  refuseFileOpen_ = static_cast<uint8_t>(step.Number("status", 251));
  return true;
}

bool ScenarioPlayer::StepBigdataClose(const Step& step, std::string* error) {
  // A close body is the 16-byte key, a zero dword, the file name's length as a word, another zero
  // dword and then the name.
  std::vector<uint8_t> body = BigDataHeader(step.Text("key"));
  const std::string file = step.Text("file");
  common::PushDwordMsb(body, 0);
  common::PushWordMsb(body, static_cast<uint16_t>(file.size()));
  common::PushDwordMsb(body, 0);
  body.insert(body.end(), file.begin(), file.end());
  return Call(step, 49, 4, body, nullptr, error);
}

bool ScenarioPlayer::StepScreen(const Step& step, std::string* error) {
  ScreenSteps::Link link;
  link.send = [this](uint8_t command, uint32_t id, const std::vector<uint8_t>& data) {
    return sim_->Send(command, id, data, Framing::kData);
  };
  link.next = [this](SimMessage& m, int timeoutMs) { return Next(m, timeoutMs); };
  link.log = [this](const std::string& line) { Log(line); };
  // The screen step gets a fresh identifier and reaches the link only through these three
  // callbacks.
  return screens_.Play(step, nextId_++, link, error);
}

bool ScenarioPlayer::StepFault(const Step& step, std::string* error) {
  Fault fault;
  if (!ParseFault(step.Text("kind"), &fault)) {
    *error = "no such fault: " + step.Text("kind");
    return false;
  }
  sim_->AddFault(fault);
  Log("fault " + step.Text("kind"));
  return true;
}

bool ScenarioPlayer::StepVanish(const Step&, std::string*) {
  Log("vanish");
  // After unplugging, Run returns without playing further steps.
  channel_.Unplug();
  return true;
}

void ScenarioPlayer::ServeMasterCall(const SimMessage& m, SimSession& session) {
  const std::vector<uint8_t>& d = m.data;
  // The PC's call carries the operation at 0, the device at 1, a byte echoed in the reply and a
  // length in bytes 3 and 4; the body is cut to that length or to what arrived, whichever is
  // shorter.
  const uint8_t op = d.size() > 0 ? d[0] : 0;
  const uint8_t dev = d.size() > 1 ? d[1] : 0;
  const size_t declared = d.size() >= 5 ? static_cast<size_t>(d[3] | (d[4] << 8)) : 0;
  const std::vector<uint8_t> body(d.size() >= 5 ? d.begin() + 5 : d.end(),
                                  d.size() >= 5 ? d.begin() + 5 + std::min(declared, d.size() - 5) : d.end());
  uint8_t status = 0;
  std::vector<uint8_t> out;
  char line[256];
  line[0] = 0;
  switch (dev) {
    case 38:
      // A pending refusal answers this one open with its status and is cleared, so only one open
      // is refused.
      if (op == 1 && body.size() >= 6 && refuseFileOpen_ != 0) {
        status = refuseFileOpen_;
        refuseFileOpen_ = 0;
        std::snprintf(line, sizeof line, "pc-file-open-refused %c:%s mode=%c status=%u", body[0],
                      ZeroEnded(body, 6, body.size()).c_str(), body[1], status);
      } else if (op == 1 && body.size() >= 6) {
        // The open file is keyed letter:name from the body; the lookup creates an empty entry when
        // none exists, and mode W empties it. The reply is the length as a big-endian dword
        // followed by the content's SHA-1.
        openFile_ = std::string(1, static_cast<char>(body[0])) + ":" + ZeroEnded(body, 6, body.size());
        std::vector<uint8_t>& f = pinpadFiles_[openFile_];
        if (body[1] == 'W') f.clear();
        common::PushDwordMsb(out, static_cast<uint32_t>(f.size()));
        TSha1 sha;
        const std::vector<uint8_t> digest = sha.HashData(f.data(), f.size());
        out.insert(out.end(), digest.begin(), digest.end());
        std::snprintf(line, sizeof line, "pc-file-open %s mode=%c length=%zu at=%lld", openFile_.c_str(), body[1],
                      f.size(), static_cast<long long>(NowMs()));
      } else if (op == 3 && body.size() >= 4) {
        std::vector<uint8_t>& f = pinpadFiles_[openFile_];
        // A write may start anywhere up to the current end and can grow the file; starting past
        // the end gives status 251 and writes nothing, so a 10-byte file takes a write at 10 but
        // not at 11. The reply is the new end offset.
        const uint32_t offset = common::MsbDwordAt(body, 0);
        const size_t n = body.size() - 4;
        if (offset > f.size()) {
          status = 251;
        } else {
          if (f.size() < offset + n) f.resize(offset + n);
          std::copy(body.begin() + 4, body.end(), f.begin() + offset);
          common::PushDwordMsb(out, static_cast<uint32_t>(offset + n));
        }
        std::snprintf(line, sizeof line, "pc-file-write %s offset=%u count=%zu", openFile_.c_str(), offset, n);
      } else if (op == 4) {
        const std::vector<uint8_t>& f = pinpadFiles_[openFile_];
        std::snprintf(line, sizeof line, "pc-file-close %s length=%zu sha1=%s at=%lld", openFile_.c_str(), f.size(),
                      Sha1Hex(f).c_str(), static_cast<long long>(NowMs()));
        // Closing writes the file to the files folder when one is set; the entry stays in
        // pinpadFiles_ and openFile_ keeps its key.
        StoreFile(openFile_, f);
      }
      break;
    case 49: {
      // Big data is kept per 16-byte key, read up to its first zero.
      const std::string key = ZeroEnded(body, 0, 16);
      std::vector<uint8_t>& block = pinpadBigData_[key];
      if (op == 3 && body.size() >= 26) {
        const uint32_t offset = common::MsbDwordAt(body, 16);
        // A write carries the offset at 16, the count at 20 and 21, the total at 22 and the data
        // from 26; only a write at the current end is appended, so a repeated or skipped portion
        // is dropped but still answered.
        const size_t n = std::min<size_t>(static_cast<size_t>(body[20] | (body[21] << 8)), body.size() - 26);
        if (offset == block.size()) block.insert(block.end(), body.begin() + 26, body.begin() + 26 + n);
        std::snprintf(line, sizeof line, "bigdata-in %s offset=%u count=%zu total=%u", key.c_str(), offset, n,
                      common::MsbDwordAt(body, 22));
      } else if (op == 4 && body.size() == 80) {
        const std::string k = ZeroEnded(body, 64, 16);
        std::snprintf(line, sizeof line, "bigdata-closed %s length=%zu sha1=%s", k.c_str(), pinpadBigData_[k].size(),
                      Sha1Hex(pinpadBigData_[k]).c_str());
        pinpadBigData_.erase(k);
      }
      break;
    }
    case 44: {
      // The outcome travels in the body; the status stays 0.
      uint32_t result = 0;
      // Open clears the collected text and the piece count, and close logs the text; the announced
      // length is a big-endian dword at offset 4.
      if (op == 1 || op == 4) {
        const uint32_t announced = body.size() >= 8 ? common::MsbDwordAt(body, 4) : 0;
        if (op == 1) {
          merchantCheque_.clear();
          merchantPieces_ = 0;
          std::snprintf(line, sizeof line, "merchant-cheque-open length=%u", announced);
        } else {
          std::snprintf(line, sizeof line, "merchant-cheque length=%u got=%zu %s", announced, merchantCheque_.size(),
                        Shown(merchantCheque_).substr(0, 150).c_str());
        }
      } else if (op == 3) {
        ++merchantPieces_;
        if (merchantPieces_ == merchantRefusal_.piece) {
          result = merchantRefusal_.result;
        } else {
          merchantCheque_.insert(merchantCheque_.end(), body.begin(), body.end());
        }
        std::snprintf(line, sizeof line, "merchant-cheque-piece %u length=%zu result=%u", merchantPieces_, body.size(),
                      result);
      }
      // Every device-44 reply carries the result as a big-endian dword, with status 0.
      common::PushDwordMsb(out, result);
      break;
    }
    case 47:
      // Fast file calls reply on their own and may take over the port, so the common reply below
      // is skipped.
      ServeFastFile(m, op, body, session);
      return;
    default:
      // An unknown device gets status 252 and an empty reply.
      status = 252;
  }
  if (line[0] != 0) Log(line);
  std::vector<uint8_t> reply;
  // A non-zero status is sent with no data; status 0 echoes the op, the device and byte 2,
  // followed by the length as a big-endian word and the result.
  if (status == 0) {
    reply = {op, dev, d.size() > 2 ? d[2] : static_cast<uint8_t>(0)};
    common::PushWordMsb(reply, static_cast<uint16_t>(out.size()));
    reply.insert(reply.end(), out.begin(), out.end());
  }
  session.Reply(m, status, reply);
}

void ScenarioPlayer::ServeFastFile(const SimMessage& m, uint8_t op, const std::vector<uint8_t>& body,
                                   SimSession& session) {
  auto reply = [&](uint8_t status, const std::vector<uint8_t>& out) {
    std::vector<uint8_t> packet;
    if (status == 0) {
      packet = {op, 47, m.data.size() > 2 ? m.data[2] : static_cast<uint8_t>(0)};
      common::PushWordMsb(packet, static_cast<uint16_t>(out.size()));
      packet.insert(packet.end(), out.begin(), out.end());
    }
    session.Reply(m, status, packet);
  };
  if (op == 1) {
    // What the PIN pad holds under the name; a PIN pad without the fast
    // protocol answers nothing the PC can use.
    const std::string key = body.size() >= 2 ? std::string(1, static_cast<char>(body[1])) + ":" +
                                                   ZeroEnded(body, 2, kFastNameBytes)
                                             : std::string();
    // A declined fast file call, or a body under two bytes, gets an empty answer with status 0.
    if (fastDeclined_ || key.empty()) {
      Log("fast-file-info " + key + " declined");
      reply(0, {});
      return;
    }
    auto found = pinpadFiles_.find(key);
    const std::vector<uint8_t> held = found != pinpadFiles_.end() ? found->second : std::vector<uint8_t>();
    Log("fast-file-info " + key + " length=" + std::to_string(held.size()) + " at=" + std::to_string(NowMs()));
    // The 0x02 bit of the first body byte makes the info call remove the file after reporting it.
    if ((body[0] & 2) != 0) pinpadFiles_.erase(key);
    reply(0, FastFileAnswer(held));
    return;
  }
  if (op != 3) {
    reply(0, {});
    return;
  }
  // From here the port carries raw bytes until the last portion is in; the
  // announcement itself gets no framed reply.
  FastLoadRequest request;
  // A refusal is a single NAK byte written straight to the port, with no framed reply.
  if (fastDeclined_ || !ParseFastLoadRequest(body, &request)) {
    static const uint8_t kNak = 0x15;
    channel_.Write(&kNak, 1);
    Log("fast-load refused");
    return;
  }
  const std::string key = std::string(1, request.letter) + ":" + request.name;
  Log("fast-load " + key + " length=" + std::to_string(request.length) + " portion=" + std::to_string(request.portion));
  // Bytes already read past the announcement go to the raw receiver, so none of the first portion
  // is lost.
  const FastLoadResult got = ReceiveFastLoad(channel_, sim_->TakeUnread(), request, fastFaults_);
  fastFaults_.nakPortions.clear();  // each fault once per scenario
  Log("fast-load-end " + key + " status=" + std::to_string(got.status) + " length=" + std::to_string(got.content.size()) +
      " portions=" + std::to_string(got.portionsTaken) + " naks=" + std::to_string(got.naks) +
      " sha1=" + Sha1Hex(got.content) + " at=" + std::to_string(NowMs()));
  // Only a load that ends with status 0 replaces the held file and is written out.
  if (got.status == 0) {
    pinpadFiles_[key] = got.content;
    StoreFile(key, got.content);
  }
  reply(got.status, got.status == 0 ? FastFileAnswer(got.content) : std::vector<uint8_t>());
}

void ScenarioPlayer::StoreFile(const std::string& key, const std::vector<uint8_t>& content) {
  // Nothing is written without a files folder; the key's letter becomes a subfolder and the rest
  // becomes the file name, so "F:a.bin" goes to folder/F/a.bin.
  if (filesFolder_.empty() || key.size() < 3) return;
  const std::string name = key.substr(2);
  // The PC names the file: it stays in its folder.
  if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos || name.find('/') != std::string::npos) {
    Log("file name refused " + name);
    return;
  }
  const std::string folder = filesFolder_ + "/" + key.substr(0, 1);
  // mkdir errors are ignored because the folders may already exist.
  mkdir(filesFolder_.c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

bool ScenarioPlayer::FastUpload(const Step& step, std::string* error) {
  std::vector<uint8_t> content;
  if (!StepContent(step, content)) return Malformed(error);
  const std::string letter = step.Text("storage", "F");
  const std::string name = step.Text("name");
  // portion is cut to 16 bits, so 65536 becomes 0 and is refused.
  const auto portion = static_cast<uint16_t>(step.Number("portion", 2048));
  if (letter.size() != 1 || name.empty() || portion == 0) return Malformed(error);
  // The announced digest; a wrong one is that of the content with its last byte changed.
  std::vector<uint8_t> digested = content;
  if (step.Number("bad-digest", 0) != 0 && !digested.empty()) digested.back() ^= 0xFF;
  TSha1 sha;
  const std::vector<uint8_t> digest = sha.HashData(digested.data(), digested.size());
  // The announcement is byte 1, the portion as a big-endian word, the storage letter, the name in
  // a zero-padded field of kFastNameBytes (at most one byte less, so it stays zero-ended), the
  // length as a dword and the 20-byte SHA-1.
  std::vector<uint8_t> body{1};
  common::PushWordMsb(body, portion);
  body.push_back(static_cast<uint8_t>(letter[0]));
  std::vector<uint8_t> field(kFastNameBytes, 0);
  std::copy_n(name.begin(), std::min(name.size(), kFastNameBytes - 1), field.begin());
  body.insert(body.end(), field.begin(), field.end());
  common::PushDwordMsb(body, static_cast<uint32_t>(content.size()));
  body.insert(body.end(), digest.begin(), digest.end());
  FastUploadFaults faults;
  faults.shortPortion = static_cast<uint32_t>(step.Number("short", 0));
  faults.shortTimes = static_cast<int>(step.Number("short-times", 1));
  uint32_t id = 0;
  // The call goes out without waiting; the raw upload follows on the port at once, and the framed
  // reply is awaited only after it.
  if (!SendCall(47, 3, body, id, error)) return false;
  const FastUploadResult sent = SendFastUpload(channel_, sim_->TakeUnread(), content, portion, faults);
  Log("fast-upload " + letter + ":" + name + " start=" + (sent.started ? "ack" : "nak") +
      " acks=" + std::to_string(sent.acks) + " naks=" + std::to_string(sent.naks) +
      " complete=" + (sent.complete ? "1" : "0"));
  SimMessage reply;
  if (!AwaitReply(step, id, &reply, error)) return false;
  // The bytes after the reply's 5-byte head are counted as the answer.
  const size_t answer = reply.data.size() > 5 ? reply.data.size() - 5 : 0;
  Log("fast-upload-answer status=" + std::to_string(reply.command) + " length=" + std::to_string(answer));
  return true;
}

bool ScenarioPlayer::WantFile(const Step& step, std::string* error) {
  std::vector<uint8_t> want;
  if (!StepContent(step, want)) return Malformed(error);
  // The PC must have loaded or written the file under letter:name with exactly the step's content.
  auto found = pinpadFiles_.find(FileKey(step));
  if (found == pinpadFiles_.end()) {
    *error = "the PC loaded no " + FileKey(step);
    return false;
  }
  if (found->second != want) {
    *error = FileKey(step) + " holds " + std::to_string(found->second.size()) + " other bytes";
    return false;
  }
  return true;
}

bool ScenarioPlayer::BigDataSend(const Step& step, std::string* error) {
  std::vector<uint8_t> data;
  if (!StepContent(step, data)) return Malformed(error);
  const std::string key = step.Text("key");
  const size_t portion = static_cast<size_t>(step.Number("portion", 4000));
  if (portion == 0) {
    *error = "portion=0";
    return false;
  }
  // Sends the content in calls of at most portion= bytes, each with the key, offset, count and
  // total: 10000 bytes at portion=4000 go as 4000, 4000 and 2000 at offsets 0, 4000 and 8000.
  // Empty content sends nothing.
  for (size_t offset = 0; offset < data.size();) {
    const size_t n = std::min(portion, data.size() - offset);
    std::vector<uint8_t> body = BigDataHeader(key);
    common::PushDwordMsb(body, static_cast<uint32_t>(offset));
    common::PushWordMsb(body, static_cast<uint16_t>(n));
    common::PushDwordMsb(body, static_cast<uint32_t>(data.size()));
    body.insert(body.end(), data.begin() + offset, data.begin() + offset + n);
    if (!Call(step, 49, 3, body, nullptr, error)) return false;
    offset += n;
  }
  return true;
}

bool ScenarioPlayer::BigDataFetch(const Step& step, std::string* error) {
  std::vector<uint8_t> want;
  if (!StepContent(step, want)) return Malformed(error);
  const std::string key = step.Text("key");
  std::vector<uint8_t> got;
  // Asks for data from the end of what it already holds, at most 10000 times; each reply has a
  // 5-byte head and then a 26-byte header with the count at 20 and 21 and the total at 22.
  for (int guard = 0; guard < 10000; ++guard) {
    std::vector<uint8_t> body = BigDataHeader(key);
    common::PushDwordMsb(body, static_cast<uint32_t>(got.size()));
    common::PushWordMsb(body, 0);
    common::PushDwordMsb(body, 0);
    SimMessage reply;
    if (!Call(step, 49, 2, body, &reply, error)) return false;
    const std::vector<uint8_t>& r = reply.data;
    if (r.size() < 5 + 26) break;
    const size_t n = std::min<size_t>(static_cast<size_t>(r[5 + 20] | (r[5 + 21] << 8)), r.size() - 31);
    got.insert(got.end(), r.begin() + 31, r.begin() + 31 + n);
    // Stops on an empty portion or once the total announced in the reply is reached.
    if (n == 0 || got.size() >= common::MsbDwordAt(r, 5 + 22)) break;
  }
  Log("bigdata-fetched " + key + " length=" + std::to_string(got.size()) + " sha1=" + Sha1Hex(got));
  if (got != want) {
    *error = "big data " + key + ": " + std::to_string(got.size()) + " bytes, not the expected ones";
    return false;
  }
  return true;
}

bool ScenarioPlayer::Monitoring(const Step& step, std::string* error) {
  std::vector<uint8_t> body;
  common::PushDwordMsb(body, static_cast<uint32_t>(step.Number("container", 0)));
  SimMessage reply;
  if (!Call(step, 39, 2, body, &reply, error)) return false;
  // The block is the reply after its 5-byte head, searched as bytes.
  const std::string block = reply.data.size() > 5 ? std::string(reply.data.begin() + 5, reply.data.end()) : "";
  Log("monitoring length=" + std::to_string(block.size()) + " " +
      Shown(std::vector<uint8_t>(block.begin(), block.end())));
  // want= and want2= must each occur in the block, lacks= must not, and want-hex= is searched for
  // as raw bytes.
  for (const char* key : {"want", "want2"}) {
    if (step.Has(key) && block.find(step.Text(key)) == std::string::npos) {
      *error = "the block lacks \"" + step.Text(key) + "\"";
      return false;
    }
  }
  if (step.Has("lacks") && block.find(step.Text("lacks")) != std::string::npos) {
    *error = "the block holds \"" + step.Text("lacks") + "\"";
    return false;
  }
  if (step.Has("want-hex")) {
    std::vector<uint8_t> bytes;
    if (!FromHex(step.Text("want-hex"), bytes)) {
      *error = "want-hex is not hexadecimal";
      return false;
    }
    if (block.find(std::string(bytes.begin(), bytes.end())) == std::string::npos) {
      *error = "the block lacks the bytes " + step.Text("want-hex");
      return false;
    }
  }
  return true;
}

}  // namespace pinpadsim
