/*
 * Builds run-screen requests from parameters that earlier steps collected, sends them over the
 * Link that ScenarioSteps is given, and checks the PC's reply against the step's expectations.
 * Play stores each screen-param step in params_ until a screen step arrives; that step runs the
 * request through Run and then empties params_, so the next screen starts with no parameters. Run
 * sends with BuildScreenRequest, skips and logs other messages until the reply with the same
 * identifier comes back, then decodes it with ParseScreenReply. It then compares the status, the
 * result, the record count, each record's id and flags, and any text-N edits.
 */
#include "tools/pinpad-sim/screen_steps.h"
#include "tools/pinpad-sim/sim_clock.h"

#include <chrono>
#include <cstdio>

#include "common/byte_order.h"
#include "molvex/link/link_results.h"

namespace pinpadsim {

namespace {

constexpr uint32_t kEditable = 0x1F00;
constexpr uint32_t kBackground = 0x01000000;
// A cashier may take a while: the reply to a modal screen is awaited long.
constexpr int kScreenReplyWaitMs = 120000;
// Each reply record opens with 16 bytes: the id and flags dwords, then 8 bytes that must all be
// zero.
constexpr size_t kReplyRecordHead = 16;
constexpr uint32_t kOperationRecord = 254;

// Printable bytes as they are, others as "\xNN" (the transcript is one line per event).
std::string Shown(const std::string& bytes) {
  std::string s;
  char b[8];
  for (unsigned char c : bytes) {
    // A backslash is escaped too, so a literal "\x" in the data can't be mistaken for an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      std::snprintf(b, sizeof b, "\\x%02X", c);
      s += b;
    }
  }
  return s;
}

}  // namespace

// Layout: number, watched and timeoutWord as three dwords (12 bytes), then for each parameter 16
// bytes of id, flags, base and mask, then text and text2, each ended by a zero byte. Example: one
// parameter with text "ab" and no text2 gives 12 + 16 + 3 + 1 = 32 bytes.
std::vector<uint8_t> BuildScreenRequest(uint32_t number, uint32_t watched, uint32_t timeoutWord,
                                        const std::vector<ScreenParam>& params) {
  std::vector<uint8_t> out;
  common::PushDwordHsbB(out, number);
  common::PushDwordHsbB(out, watched);
  common::PushDwordHsbB(out, timeoutWord);
  for (const ScreenParam& p : params) {
    common::PushDwordHsbB(out, p.id);
    common::PushDwordHsbB(out, p.flags);
    common::PushDwordHsbB(out, p.base);
    common::PushDwordHsbB(out, p.mask);
    out.insert(out.end(), p.text.begin(), p.text.end());
    out.push_back(0);
    out.insert(out.end(), p.text2.begin(), p.text2.end());
    out.push_back(0);
  }
  return out;
}

bool ParseScreenReply(const std::vector<uint8_t>& data, ScreenReply& out) {
  // The output is reset first, so on a false return it holds a partial parse and nothing from an
  // earlier call.
  out = ScreenReply{};
  if (data.size() < 4) return false;
  out.result = common::HsbDwordBAt(data, 0);
  size_t at = 4;
  while (at < data.size()) {
    // The 16-byte head plus at least the zero byte that closes every record must fit. Example: 4
    // result bytes plus 17 bytes make exactly one record that carries no text.
    if (data.size() - at < kReplyRecordHead + 1) return false;
    ScreenReplyRecord r;
    r.id = common::HsbDwordBAt(data, at);
    r.flags = common::HsbDwordBAt(data, at + 4);
    for (size_t i = 8; i < kReplyRecordHead; ++i) {
      if (data[at + i] != 0) return false;
    }
    at += kReplyRecordHead;
    // The screen-operation record never carries a text, whatever its flag bytes.
    r.editable = (r.flags & kEditable) != 0 && r.id != kOperationRecord;
    if (r.editable) {
      // An editable record is head, text, zero, zero: the text's own terminator is followed by the
      // record's closing zero, which is checked below.
      size_t end = at;
      while (end < data.size() && data[end] != 0) ++end;
      if (end >= data.size()) return false;
      r.text.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(end));
      at = end + 1;
    }
    if (at >= data.size() || data[at] != 0) return false;
    ++at;
    out.records.push_back(std::move(r));
  }
  return true;
}

bool ScreenSteps::Handles(const std::string& keyword) { return keyword == "screen-param" || keyword == "screen"; }

bool ScreenSteps::Play(const Step& step, uint32_t id, const Link& link, std::string* error) {
  // A screen-param step only queues a parameter, in order; the params_ it builds up belong to the
  // next screen step.
  if (step.keyword == "screen-param") {
    ScreenParam p;
    p.id = static_cast<uint32_t>(step.Number("id", 0));
    p.flags = static_cast<uint32_t>(step.Number("flags", 0));
    p.base = static_cast<uint32_t>(step.Number("base", 0));
    p.mask = static_cast<uint32_t>(step.Number("mask", 0));
    if (step.Has("repeat-item")) {
      // A long list without a long line: "\<item> 1\<item> 2..." repeat times.
      const std::string item = ToPinpadText(step.Text("repeat-item"));
      // Example: repeat-item="X" repeat=3 gives "\X 1\X 2\X 3". A repeat below 1 leaves the text
      // empty.
      for (int64_t i = 1; i <= step.Number("repeat", 1); ++i) p.text += "\\" + item + " " + std::to_string(i);
    } else {
      p.text = ToPinpadText(step.Text("text"));
    }
    p.text2 = ToPinpadText(step.Text("text2"));
    params_.push_back(std::move(p));
    return true;
  }
  // params_ is cleared whatever Run returns, so a failed screen does not pass its parameters on to
  // the next one.
  const bool ok = Run(step, id, link, error);
  params_.clear();
  return ok;
}

bool ScreenSteps::Run(const Step& step, uint32_t id, const Link& link, std::string* error) {
  const uint32_t number = static_cast<uint32_t>(step.Number("number", 0));
  // Only the low 16 bits of timeout are kept. timeout-word replaces the whole word, and background
  // still ORs its bit into either one.
  uint32_t word = static_cast<uint32_t>(step.Number("timeout", 0)) & 0xFFFF;
  if (step.Has("timeout-word")) word = static_cast<uint32_t>(step.Number("timeout-word", 0));
  const bool background = step.Number("background", 0) != 0;
  if (background) word |= kBackground;
  const std::vector<uint8_t> request =
      BuildScreenRequest(number, static_cast<uint32_t>(step.Number("watched", 0)), word, params_);
  const int64_t sent = NowMs();
  if (!link.send(kScreenCommand, id, request)) {
    *error = "the PC did not take the screen request";
    return false;
  }
  link.log("screen " + std::to_string(number) + " sent params=" + std::to_string(params_.size()));
  SimMessage reply;
  // The deadline counts from the send, so time spent skipping unrelated messages is deducted from
  // within (default two minutes).
  const int64_t end = sent + step.Number("within", kScreenReplyWaitMs);
  for (;;) {
    const int64_t left = end - NowMs();
    if (left <= 0 || !link.next(reply, static_cast<int>(left))) {
      *error = "no reply to the screen request";
      return false;
    }
    // Only the reply to this request ends the wait. Any other message is used up here and only
    // logged, so it never reaches the caller.
    if (reply.id == (id | pplink::kReplyIdBit)) break;
    char line[80];
    std::snprintf(line, sizeof line, "unexpected 0x%02X while waiting for the screen", reply.command);
    link.log(line);
  }
  // want-status defaults to 0. When a nonzero status is expected and arrives, the step succeeds
  // with no body to parse.
  if (reply.command != step.Number("want-status", 0)) {
    *error = "status " + std::to_string(reply.command) + ", expected " + step.Text("want-status", "0");
    return false;
  }
  if (reply.command != 0) {
    link.log("screen " + std::to_string(number) + " status=" + std::to_string(reply.command));
    return true;
  }
  ScreenReply parsed;
  if (!ParseScreenReply(reply.data, parsed)) {
    *error = "malformed screen reply (" + std::to_string(reply.data.size()) + " bytes)";
    return false;
  }
  // at: the monotonic clock in microseconds, for timing a key against it.
  const int64_t at = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  link.log("screen " + std::to_string(number) + " result=" + std::to_string(parsed.result) +
           " records=" + std::to_string(parsed.records.size()) + " after=" + std::to_string(NowMs() - sent) +
           " at=" + std::to_string(at));
  for (const ScreenReplyRecord& r : parsed.records) {
    char head[64];
    std::snprintf(head, sizeof head, "screen-record id=%u flags=0x%X", r.id, r.flags);
    link.log(std::string(head) + (r.editable ? " text=" + Shown(r.text) : ""));
  }
  // The result is checked only when the step gives want-result.
  if (step.Has("want-result") && parsed.result != static_cast<uint32_t>(step.Number("want-result", -1))) {
    *error = "result " + std::to_string(parsed.result) + ", expected " + step.Text("want-result");
    return false;
  }
  // Background requests are answered at once with no records.
  const size_t records = background ? 0 : params_.size();
  if (parsed.records.size() != records) {
    *error = std::to_string(parsed.records.size()) + " reply records for " + std::to_string(records) + " parameters";
    return false;
  }
  // Records are matched by position: record i must echo the id and flags of parameter i.
  for (size_t i = 0; i < parsed.records.size(); ++i) {
    if (parsed.records[i].id != params_[i].id || parsed.records[i].flags != params_[i].flags) {
      *error = "reply record " + std::to_string(i + 1) + " is not its parameter's";
      return false;
    }
  }
  for (const auto& [key, value] : step.args) {
    if (key.rfind("text-", 0) != 0) continue;
    // The control number is read after the "text-" prefix. A key such as "text-x" yields control
    // 0.
    const uint32_t wanted = static_cast<uint32_t>(std::strtoul(key.c_str() + 5, nullptr, 10));
    const ScreenReplyRecord* found = nullptr;
    for (const ScreenReplyRecord& r : parsed.records) {
      // If several records share the id, the last one wins.
      if (r.id == wanted) found = &r;
    }
    if (found == nullptr || !found->editable) {
      *error = "no edited text for control " + std::to_string(wanted);
      return false;
    }
    // The expected text goes through the same ToPinpadText conversion as the sent texts, so both
    // sides are in the PIN pad's code page.
    if (found->text != ToPinpadText(value)) {
      *error = "control " + std::to_string(wanted) + " came back as \"" + Shown(found->text) + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace pinpadsim
