/*
 * Plays the terminal's side of a TTK exchange over a SimChannel. Pump reads raw bytes into the
 * queue in_ and tracks whether the peer is present. NextMessage cuts frames off that queue, each a
 * two-byte big-endian length and then the body. Next logs and skips disconnect messages and
 * answers the PC's own commands before any step sees a message. Run waits for the connection, then
 * hands each pinpad step of the scenario to Play, which dispatches through the keyword table to a
 * Step handler. Expect records the PC's request in request_, which Answer reads, and Command and
 * Call wrap data in a "CMD" TLV message and wait for the reply; every event passes through Log to
 * Hook and the transcript.
 */
#include "tools/pinpad-sim/ttk_player.h"
#include "tools/pinpad-sim/sim_clock.h"

#include "common/byte_order.h"
#include "common/tlv.h"
#include "molvex/link/readiness.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace pinpadsim {

namespace {

// The command word Call wraps every device operation in, and the one ServePcCommand looks for when
// it recognises a big data write.
constexpr uint16_t kMasterCall = 0xA0;
// Waits in milliseconds: for the PC's first connection in Run, for a request in Expect when the
// step gives no within, and for each reply to a command.
constexpr int kConnectWaitMs = 30000;
constexpr int kRequestWaitMs = 30000;
constexpr int kReplyWaitMs = 30000;
// Longest single Pump while waiting, so every deadline loop rechecks its deadline at least every
// 20 ms.
constexpr int kSliceMs = 20;

// One row of kNames: an operation number with the message name and service code that carry it.
// Many operations share SRV and differ only by code, and one pair may stand for two operations (14
// and 19 are both SRV/w).
struct OperationName {
  int operation;
  const char* name;
  char code;
};

// The terminal's own table of the requests it understands.
constexpr OperationName kNames[] = {
    {1, "PUR", 'C'},   {2, "CSH", 'C'},   {3, "REF", 'C'},   {7, "SRV", '2'},   {8, "VOI", 'C'},
    {9, "SRV", '6'},   {10, "SRV", 'r'},  {11, "SRV", '7'},  {12, "JRN", 'C'},  {13, "SRV", 'A'},
    {14, "SRV", 'w'},  {15, "SRV", 'D'},  {16, "SRV", 'E'},  {17, "AUT", 'C'},  {18, "TRX", 'C'},
    {19, "SRV", 'w'},  {20, "RDR", 'C'},  {21, "SRV", 'R'},  {22, "SRV", 'F'},  {25, "SRV", 'S'},
    {26, "CHK", 'C'},  {27, "SCR", 'C'},  {28, "RCP", 'C'},  {29, "SRV", 'o'},  {30, "SRV", 't'},
    {31, "ABR", 'e'},  {32, "OCF", 'C'},  {33, "OCS", 'C'},  {36, "SRV", 'H'},  {38, "CPC", 'C'},
    {39, "BIO", 'C'},  {42, "ADA", 'C'},  {43, "TRX", 'C'},  {47, "SRV", 'M'},  {49, "SRV", 'I'},
    {50, "SRV", 'V'},  {51, "SRV", '4'},  {52, "SRV", 'B'},  {55, "SBC", 'C'},  {57, "PQR", 'C'},
    {61, "CSB", 'C'},  {62, "CST", 'C'},  {63, "LRQ", 'C'},  {64, "LIN", 'C'},  {65, "LCN", 'C'},
    {67, "RCD", 'C'},  {81, "RDD", 'C'},  {83, "PAB", 'C'},  {88, "DCP", 'C'},  {89, "DCR", 'C'},
    {93, "SCO", 'C'},  {94, "SSO", 'C'},  {95, "SRO", 'C'},  {97, "PDN", 'C'},  {98, "BID", 'C'},
    {99, "PRN", 'C'},  {101, "SRV", 'b'}, {102, "OPA", 'C'}, {103, "OPE", 'C'}, {104, "HMC", 'C'},
};

// The operations a name and service code stand for ("14|19" where two share them).
std::string OperationsOf(const std::string& name, char code) {
  std::string out;
  for (const OperationName& n : kNames) {
    // Collects every matching operation in table order, so SRV/'w' gives "14|19"; a pair found in
    // no row yields "?".
    if (name != n.name || code != n.code) continue;
    if (!out.empty()) out += "|";
    out += std::to_string(n.operation);
  }
  return out.empty() ? "?" : out;
}

// A missing item reads as empty text, so callers can compare names such as "ABR" without a null
// check.
std::string Text(const TtkBytes* value) { return value != nullptr ? std::string(value->begin(), value->end()) : ""; }

// Uppercase hex, two characters per byte, e.g. {0x0A, 0xFF} gives "0AFF". Scenario values are
// compared with this text as plain strings, so expected hex must be written in uppercase to match.
std::string ToHex(const TtkBytes& v) {
  std::string s;
  char b[3];
  for (uint8_t c : v) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

// Parses through StepBytes with a temporary step whose only argument is hex, so hex text here
// follows the same rules as a step's own hex argument.
bool FromHex(const std::string& hex, TtkBytes& out) {
  Step step;
  step.args["hex"] = hex;
  return StepBytes(step, false, out);
}

// Whether the hexadecimal text holds the bytes of every comma-separated part
// (each at a byte's start).
bool HoldsBytes(const std::string& hex, const std::string& parts) {
  size_t from = 0;
  for (;;) {
    const size_t comma = parts.find(',', from);
    const std::string part = parts.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    bool held = false;
    // A part counts only at an even offset, that is at a byte's start. With hex "0A1B2C", part
    // "A1" is found at 1, which is rejected, and no later match exists, so the check fails; "1B"
    // is found at 2 and holds. An empty part, as from a trailing comma, matches at 0 and always
    // holds.
    for (size_t at = hex.find(part); at != std::string::npos && !held; at = hex.find(part, at + 1)) held = at % 2 == 0;
    if (!held) return false;
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

// Reads only the leading digits and stops at the first other character: "1200" gives 1200, "12.50"
// gives 12 and "" gives 0.
uint64_t Decimal(const std::string& text) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

// Operation numbers appear once each in kNames, so the first row found is the only one; on false,
// name and serviceCode are left untouched.
bool TtkOperationName(int operation, std::string* name, char* serviceCode) {
  for (const OperationName& n : kNames) {
    if (n.operation != operation) continue;
    *name = n.name;
    *serviceCode = n.code;
    return true;
  }
  return false;
}

std::vector<TtkItem> TtkItems(const TtkBytes& body) {
  std::vector<TtkItem> items;
  // The TLV reader works with 32-bit positions, so the end is clamped to UINT32_MAX. Items are
  // read with the file length rule until NextTlvItem returns false, and each value is copied out,
  // so the items outlive body.
  const auto end = static_cast<uint32_t>(std::min<size_t>(body.size(), UINT32_MAX));
  uint32_t pos = 0, tag = 0, start = 0, length = 0;
  while (common::NextTlvItem(body.data(), pos, end, tag, start, length, common::TlvLengthRule::kFile)) {
    items.push_back({tag, TtkBytes(body.begin() + start, body.begin() + start + length)});
  }
  return items;
}

// The pointer points into items and is valid only while that vector lives unchanged. With a
// repeated tag only the first item is found; Expect's tag2- keys reach the second one themselves.
const TtkBytes* TtkValue(const std::vector<TtkItem>& items, uint32_t tag) {
  for (const TtkItem& item : items) {
    if (item.tag == tag) return &item.value;
  }
  return nullptr;
}

void TtkAppend(TtkBytes& out, uint32_t tag, const TtkBytes& value) {
  common::AppendTlvItem(out, tag, value.data(), value.size());
}

// Copies the characters as raw bytes, with no terminating zero.
void TtkAppend(TtkBytes& out, uint32_t tag, const std::string& value) {
  TtkAppend(out, tag, TtkBytes(value.begin(), value.end()));
}

// Keeps references to channel and scenario, so both must outlive the player.
TtkPlayer::TtkPlayer(SimChannel& channel, const Scenario& scenario, std::string transcriptPath)
    : channel_(channel), scenario_(scenario), transcript_(std::move(transcriptPath)) {}

// The abort messages carry their time, so that their pace can be checked.
void TtkPlayer::LogAbort() { Log("abort at=" + std::to_string(NowMs())); }

// Every line goes to Hook first. With an empty transcript path nothing else happens; otherwise the
// file is opened in append mode and closed again for each line, so each line is flushed as soon as
// it is logged.
void TtkPlayer::Log(const std::string& line) {
  Hook(line);
  if (transcript_.empty()) return;
  std::ofstream out(transcript_, std::ios::app);
  out << line << "\n";
}

// Reads at most 4096 bytes per call, then samples PeerPresent. A change from absent to present
// clears in_, so each new connection starts framing from an empty queue, and it also counts
// connections for the log.
void TtkPlayer::Pump(int ms) {
  uint8_t buffer[4096];
  const int n = channel_.Read(buffer, sizeof buffer, ms);
  if (n > 0) in_.insert(in_.end(), buffer, buffer + n);
  const bool present = channel_.PeerPresent();
  if (present && !connected_) {
    connected_ = true;
    in_.clear();
    Log("connected " + std::to_string(++connections_));
  } else if (!present && connected_) {
    connected_ = false;
    Log("hung up");
  }
}

bool TtkPlayer::NextMessage(TtkBytes& body, int ms) {
  const int64_t end = NowMs() + ms;
  for (;;) {
    if (in_.size() >= 2) {
      // The length is big-endian: 00 05 followed by five bytes yields one body, and any bytes
      // after them stay queued for the next call.
      const size_t length = static_cast<size_t>(in_[0] << 8 | in_[1]);
      if (in_.size() >= 2 + length) {
        body.assign(in_.begin() + 2, in_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        in_.erase(in_.begin(), in_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        return true;
      }
    }
    // A frame that is already whole is returned without reading. Otherwise each pass pumps for at
    // most kSliceMs. Even with ms of zero or less, a frame already queued is still returned.
    const int64_t left = end - NowMs();
    if (left <= 0) return false;
    Pump(static_cast<int>(std::min<int64_t>(left, kSliceMs)));
  }
}

bool TtkPlayer::Next(TtkBytes& body, int ms) {
  // One deadline covers all the skipped messages, so a stream of DSC or CMD messages cannot
  // stretch the wait past ms.
  const int64_t end = NowMs() + ms;
  for (;;) {
    const int64_t left = end - NowMs();
    if (left <= 0 || !NextMessage(body, static_cast<int>(left))) return false;
    std::vector<TtkItem> items = TtkItems(body);
    const std::string name = Text(TtkValue(items, 0x01));
    // A DSC message is only counted and logged; connected_ stays as it is, because Pump alone
    // tracks whether the peer is present.
    if (name == "DSC") {
      Log("disconnect " + std::to_string(++disconnects_));
      continue;
    }
    // The PC's own commands are answered on the spot and never reach the step that is waiting.
    if (name == "CMD") {
      ServePcCommand(items);
      continue;
    }
    return true;
  }
}

bool TtkPlayer::Send(const TtkBytes& body) {
  // Builds the frame NextMessage reads: the high byte of the length, then the low byte, then the
  // body.
  TtkBytes frame = {static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  return channel_.Write(frame);
}

// A command of the PC (a big data block it hands over): taken and answered with status 0.
void TtkPlayer::ServePcCommand(const std::vector<TtkItem>& items) {
  const TtkBytes* command = TtkValue(items, 0x40);
  const TtkBytes* data = TtkValue(items, 0x41);
  // The command word in tag 0x40 is read low byte first, the order Command writes it in. A missing
  // or one-byte item gives 0.
  const uint16_t c = command != nullptr && command->size() >= 2 ? static_cast<uint16_t>((*command)[0] | (*command)[1] << 8)
                                                               : 0;
  TtkBytes d = data != nullptr ? *data : TtkBytes{};
  char line[160];
  // Logs the first two data bytes as op and dev, and the length past the five-byte header that
  // Call builds (operation, device, a zero byte, a two-byte length).
  std::snprintf(line, sizeof line, "pc-command 0x%02X op=%u dev=%u length=%zu", c, d.size() > 0 ? d[0] : 0,
                d.size() > 1 ? d[1] : 0, d.size() >= 5 ? d.size() - 5 : 0);
  Log(line);
  // A big data write (device 49, operation 3): key, offset, portion length, total, portion.
  if (c == kMasterCall && d.size() >= 5 + 26 && d[0] == 3 && d[1] == 49) {
    const TtkBytes body(d.begin() + 5, d.end());
    std::string key;
    // The key is at most 16 bytes and ends at the first zero byte, matching BigDataSend's
    // zero-padded key field.
    for (size_t i = 0; i < 16 && body[i] != 0; ++i) key += static_cast<char>(body[i]);
    const uint32_t offset = common::MsbDwordAt(body, 16);
    // The portion length is capped at the bytes that actually follow the 26-byte header.
    const size_t n = std::min<size_t>(static_cast<size_t>(body[20] | body[21] << 8), body.size() - 26);
    const uint32_t total = common::MsbDwordAt(body, 22);
    TtkBytes& block = pcBigData_[key];
    // An offset of 0 starts the block afresh. A portion is appended only when its offset equals
    // the length already held, so a repeated or out-of-order portion is ignored instead of being
    // spliced in.
    if (offset == 0) block.clear();
    if (offset == block.size()) block.insert(block.end(), body.begin() + 26, body.begin() + 26 + static_cast<std::ptrdiff_t>(n));
    // Once the block reaches the total it is logged, marked as-sent only when its bytes equal what
    // BigDataSend sent under the same key. This repeats for every later portion of a complete
    // block.
    if (block.size() >= total) {
      const auto sent = sentBigData_.find(key);
      Log("pc-bigdata " + key + " length=" + std::to_string(block.size()) +
          (sent != sentBigData_.end() && sent->second == block ? " as-sent" : " other"));
    }
  }
  TtkBytes reply;
  TtkAppend(reply, 0x01, std::string("CMD"));
  TtkAppend(reply, 0x40, TtkBytes{0, 0});
  // The reply has status 0 in tag 0x40. Its data echoes the first three data bytes, zero when the
  // data is shorter, followed by two zero bytes.
  TtkBytes out = {d.size() > 0 ? d[0] : static_cast<uint8_t>(0), d.size() > 1 ? d[1] : static_cast<uint8_t>(0),
                  d.size() > 2 ? d[2] : static_cast<uint8_t>(0), 0, 0};
  TtkAppend(reply, 0x41, out);
  Send(reply);
}

bool TtkPlayer::Run(std::string* error, int lingerMs) {
  // A case in which the PC has nothing to send begins with "unreached".
  const bool connects = scenario_.pinpad.empty() || scenario_.pinpad.front().keyword != "unreached";
  const int64_t connectEnd = NowMs() + kConnectWaitMs;
  while (connects && !connected_ && NowMs() < connectEnd) Pump(kSliceMs);
  if (connects && !connected_) {
    *error = "the PC did not connect";
    Log("failed: " + *error);
    return false;
  }
  for (const Step& step : scenario_.pinpad) {
    if (!Play(step, error)) {
      *error = "line " + std::to_string(step.line) + " (" + step.keyword + "): " + *error;
      Log("failed: " + *error);
      return false;
    }
  }
  // What the PC still sends: the abort after a silence, the disconnect.
  const int64_t end = NowMs() + lingerMs;
  while (connected_ && NowMs() < end) Idle(200);
  Log("done");
  return true;
}

void TtkPlayer::Idle(int ms) {
  TtkBytes body;
  if (!Next(body, ms)) return;
  // Anything other than an abort arriving between steps is logged as unexpected under its name,
  // which is empty when the message has no 0x01 item.
  const std::string name = Text(TtkValue(TtkItems(body), 0x01));
  if (name == "ABR") {
    LogAbort();
  } else {
    Log("unexpected " + name);
  }
}

bool TtkPlayer::Expect(const Step& step, std::string* error) {
  // Is -1 when op is absent. wantName and wantCode are filled and compared only when the step has
  // op.
  const int wantOp = static_cast<int>(step.Number("op", -1));
  std::string wantName;
  char wantCode = 0;
  if (step.Has("op") && !TtkOperationName(wantOp, &wantName, &wantCode)) {
    *error = "operation " + step.Text("op") + " has no TTK message";
    return false;
  }
  TtkBytes body;
  std::vector<TtkItem> items;
  std::string name;
  for (;;) {
    // Each pass after a skipped abort gets the full within time again, so repeated aborts lengthen
    // the total wait.
    if (!Next(body, static_cast<int>(step.Number("within", kRequestWaitMs)))) {
      *error = "no operation request";
      return false;
    }
    items = TtkItems(body);
    name = Text(TtkValue(items, 0x01));
    // The abort message is the request of operation 31: only a step that
    // waits for operation 31 takes it.
    if (name == "ABR" && wantOp != 31) {
      LogAbort();
      continue;
    }
    break;
  }
  // request_ is replaced before any check, so Answer can still reply to a request that failed this
  // step's expectations.
  request_ = Request{};
  request_.seen = true;
  request_.name = name;
  const std::string code = Text(TtkValue(items, 0x1A));
  // The service code is the first character of tag 0x1A, or 0 when that tag is absent or empty.
  request_.serviceCode = code.empty() ? 0 : code[0];
  request_.number3 = Text(TtkValue(items, 0x03));
  request_.items = items;
  const uint64_t amount = Decimal(Text(TtkValue(items, 0x04)));
  const std::string track2 = Text(TtkValue(items, 0x17));
  const TtkBytes* idItem = TtkValue(items, 0x5F0A);
  uint32_t requestId = 0;
  // The request id is read little-endian from at most four bytes: 01 02 gives 0x0201.
  for (size_t i = 0; idItem != nullptr && i < idItem->size() && i < 4; ++i) {
    requestId |= static_cast<uint32_t>((*idItem)[i]) << (8 * i);
  }
  char line[240];
  std::snprintf(line, sizeof line, "request ttk op=%s name=%s/%c amount=%llu track2=%s request-id=%X",
                OperationsOf(name, request_.serviceCode).c_str(), name.c_str(),
                request_.serviceCode != 0 ? request_.serviceCode : '-', static_cast<unsigned long long>(amount),
                track2.c_str(), static_cast<unsigned>(requestId));
  Log(line);

  auto mismatch = [&](const std::string& what, const std::string& got, const std::string& want) {
    *error = what + " is " + got + ", expected " + want;
    return false;
  };
  // Name and code must both match the op's row. The error shows the received code text, which may
  // be empty.
  if (step.Has("op") && (name != wantName || request_.serviceCode != wantCode)) {
    return mismatch("the request", name + "/" + code, wantName + "/" + std::string(1, wantCode));
  }
  if (step.Has("amount") && amount != static_cast<uint64_t>(step.Number("amount", -1))) {
    return mismatch("amount", std::to_string(amount), step.Text("amount"));
  }
  if (step.Has("track2") && track2 != step.Text("track2")) return mismatch("track 2", track2, step.Text("track2"));
  if (step.Has("request-id") && requestId != static_cast<uint32_t>(step.Number("request-id", -1))) {
    return mismatch("request id", std::to_string(requestId), step.Text("request-id"));
  }
  for (const auto& [key, value] : step.args) {
    // tag-XXXX: the first item of the tag is this; tag2-XXXX: the second
    // one is; has-XXXX: the first one holds these bytes (comma-separated
    // pieces: each of them) somewhere.
    const size_t dash = key.find('-');
    const std::string kind = key.substr(0, dash);
    if (dash == std::string::npos || (kind != "tag" && kind != "tag2" && kind != "has")) continue;
    // The tag after the dash is hex, e.g. tag-1F70 compares the first 0x1F70 item; strtoul stops
    // at the first character that is not hex.
    const uint32_t tag = static_cast<uint32_t>(std::strtoul(key.c_str() + dash + 1, nullptr, 16));
    const TtkBytes* v = nullptr;
    // skip counts down over matching items, so tag2 takes the second item with that tag and tag
    // and has take the first.
    int skip = kind == "tag2" ? 1 : 0;
    for (const TtkItem& item : items) {
      if (item.tag != tag || skip-- > 0) continue;
      v = &item.value;
      break;
    }
    // A missing item compares as the text "missing", so tag-XXXX=missing passes exactly when the
    // item is absent.
    const std::string got = v != nullptr ? ToHex(*v) : "missing";
    if (kind == "has" ? !HoldsBytes(got, value) : got != value) {
      return mismatch(key, got, kind == "has" ? "to hold " + value : value);
    }
  }
  return true;
}

bool TtkPlayer::Command(const Step& step, uint16_t command, const TtkBytes& data, TtkBytes* replyData,
                        std::string* error) {
  TtkBytes message;
  TtkAppend(message, 0x01, std::string("CMD"));
  // The command word goes low byte first, the order ServePcCommand reads from the PC.
  TtkAppend(message, 0x40, TtkBytes{static_cast<uint8_t>(command), static_cast<uint8_t>(command >> 8)});
  TtkAppend(message, 0x41, data);
  if (!Send(message)) {
    *error = "the PC did not take the command";
    return false;
  }
  // With no-reply the player waits a fixed 500 ms and fails on any whole message, DSC or ABR
  // included, because NextMessage does no filtering.
  if (step.Number("no-reply", 0) != 0) {
    // Nothing may come back: anything the PC sends meanwhile is logged.
    TtkBytes body;
    const int64_t end = NowMs() + 500;
    while (NowMs() < end) {
      if (NextMessage(body, static_cast<int>(end - NowMs()))) {
        *error = "the PC answered a command that wants no reply";
        return false;
      }
    }
    return true;
  }
  TtkBytes body;
  std::vector<TtkItem> items;
  for (;;) {
    // Each message skipped here restarts the full 30 s wait for the reply.
    if (!NextMessage(body, kReplyWaitMs)) {
      *error = "no reply from the PC";
      return false;
    }
    items = TtkItems(body);
    const std::string name = Text(TtkValue(items, 0x01));
    if (name == "CMD") break;
    if (name == "ABR") {
      LogAbort();
    } else {
      Log(name == "DSC" ? "disconnect " + std::to_string(++disconnects_)
                        : "unexpected " + name + " while waiting for a reply");
    }
  }
  const TtkBytes* status = TtkValue(items, 0x40);
  const TtkBytes* out = TtkValue(items, 0x41);
  // Status is little-endian from up to two bytes. A missing or empty item gives -1, which fails
  // unless the step asks for want-status -1.
  const int got = status != nullptr && !status->empty() ? (*status)[0] | (status->size() > 1 ? (*status)[1] << 8 : 0)
                                                        : -1;
  char line[96];
  std::snprintf(line, sizeof line, "reply 0x%02X status=%d length=%zu", command, got,
                out != nullptr ? out->size() : static_cast<size_t>(0));
  Log(line);
  // The reply must carry tags 0x02 and 0x03. This is checked after logging, so the log shows the
  // reply either way.
  if (TtkValue(items, 0x02) == nullptr || TtkValue(items, 0x03) == nullptr) {
    *error = "the reply lacks the serial number or the random number";
    return false;
  }
  const int64_t want = step.Number("want-status", 0);
  if (got != want) {
    *error = "status " + std::to_string(got) + ", expected " + std::to_string(want);
    return false;
  }
  for (const auto& [key, value] : step.args) {
    // reply-tag-XXXX compares the first item of that hex tag as uppercase hex, or as "missing"
    // when there is none.
    if (key.rfind("reply-tag-", 0) != 0) continue;
    const TtkBytes* v = TtkValue(items, static_cast<uint32_t>(std::strtoul(key.c_str() + 10, nullptr, 16)));
    const std::string hex = v != nullptr ? ToHex(*v) : "missing";
    if (hex != value) {
      *error = key + " is " + hex + ", expected " + value;
      return false;
    }
  }
  // replyData receives the whole 0x41 value, header included; StepCall strips the first five bytes
  // itself.
  if (replyData != nullptr) *replyData = out != nullptr ? *out : TtkBytes{};
  return true;
}

bool TtkPlayer::Call(const Step& step, uint8_t device, uint8_t operation, const TtkBytes& body, TtkBytes* replyData,
                     std::string* error) {
  // The data is the operation, the device, a zero byte, the body length big-endian, then the body.
  // Device 3, operation 1 and body {0} give 01 03 00 00 01 00.
  TtkBytes data = {operation, device, 0};
  common::PushWordMsb(data, static_cast<uint16_t>(body.size()));
  data.insert(data.end(), body.begin(), body.end());
  return Command(step, kMasterCall, data, replyData, error);
}

bool TtkPlayer::Answer(const Step& step, std::string* error) {
  if (!request_.seen) {
    *error = "no request to answer";
    return false;
  }
  std::string number3 = request_.number3;
  // id=foreign changes the first character of the request's 0x03 text so the answer names a number
  // the PC did not send: '9' becomes '8' and anything else becomes '9'. So "12" gives "92", "95"
  // gives "85", and an empty number gives "9".
  if (step.Text("id") == "foreign") {
    if (number3.empty()) number3 = "0";
    number3[0] = number3[0] == '9' ? '8' : '9';
  }
  TtkBytes body;
  // The answer repeats the request's name under tag 0x81 and its number under 0x83.
  TtkAppend(body, 0x81, request_.name);
  TtkAppend(body, 0x83, number3);
  for (const auto& [key, value] : step.args) {
    TtkBytes bytes;
    if (key.rfind("tag-", 0) == 0) {
      const std::string t = ToPinpadText(value);
      bytes.assign(t.begin(), t.end());
    } else if (key.rfind("hex-", 0) == 0) {
      if (!FromHex(value, bytes)) {
        *error = "bad hex in " + key;
        return false;
      }
    } else {
      continue;
    }
    // Both prefixes, tag- and hex-, are four characters long, so the hex tag number starts at the
    // same offset. tag- values go through ToPinpadText, while hex- values are raw bytes.
    TtkAppend(body, static_cast<uint32_t>(std::strtoul(key.c_str() + 4, nullptr, 16)), bytes);
  }
  if (!Send(body)) {
    *error = "the PC did not take the answer";
    return false;
  }
  Log("answer");
  return true;
}

// Writes a block into the PC's big data store (device 49), portion by portion.
bool TtkPlayer::BigDataSend(const Step& step, std::string* error) {
  TtkBytes data;
  if (!StepBytes(step, false, data)) {
    *error = "malformed hex";
    return false;
  }
  const std::string key = step.Text("key");
  // Portion defaults to 4000 bytes. Anything outside 1 to 60000 is refused, which keeps each
  // portion within the 16-bit length field.
  const size_t portion = static_cast<size_t>(step.Number("portion", 4000));
  if (portion == 0 || portion > 60000) {
    *error = "portion is 1 to 60000";
    return false;
  }
  // Each portion is one Call to device 49, operation 3, with a 26-byte header: the key zero-padded
  // or cut to 16 bytes, then offset, portion length and total, all big-endian. 10000 bytes with
  // portion 4000 go as 4000, 4000 and 2000.
  for (size_t offset = 0; offset < data.size();) {
    const size_t n = std::min(portion, data.size() - offset);
    TtkBytes body(16, 0);
    std::memcpy(body.data(), key.data(), std::min<size_t>(16, key.size()));
    common::PushDwordMsb(body, static_cast<uint32_t>(offset));
    common::PushWordMsb(body, static_cast<uint16_t>(n));
    common::PushDwordMsb(body, static_cast<uint32_t>(data.size()));
    body.insert(body.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                data.begin() + static_cast<std::ptrdiff_t>(offset + n));
    if (!Call(step, 49, 3, body, nullptr, error)) return false;
    offset += n;
  }
  // Recorded only after every portion was accepted, so ServePcCommand can mark an equal block from
  // the PC as-sent. Empty data sends nothing but still records an empty block.
  sentBigData_[key] = data;
  return true;
}

// The PC's own readiness record, read as the PC reads a PIN pad's.
void TtkPlayer::LogReadiness(const TtkBytes& record) {
  T_PinpadProperties p;
  ParsePinpadReadiness(record.data(), record.size(), &p);
  char line[200];
  // The serial is logged only as its length, bounded by the size of its field.
  std::snprintf(line, sizeof line,
                "pc-readiness letter=%c version=%02d.%02d.%02d serial=%zu name=%s timeout=%d caps=%u functions=%d "
                "numbers=%d,%d block=%s",
                p.modelLetter != 0 ? p.modelLetter : '-', p.versionMajor, p.versionMinor, p.versionBuild,
                strnlen(p.serial, sizeof p.serial), p.modelName, p.statusTimeoutSeconds,
                static_cast<unsigned>(p.capabilities), p.answersFunctionQuestions ? 1 : 0, p.number4a, p.number4b,
                p.hasBlock ? "64" : "none");
  Log(line);
}

bool TtkPlayer::Play(const Step& step, std::string* error) {
  // Looks the keyword up in the pinpad section and calls its terminal handler through a member
  // pointer. A keyword without such a handler is an error, not skipped.
  const KeywordForm* spec = FindKeyword(Section::kPinpad, step.keyword);
  if (spec == nullptr || spec->handlers.terminal == nullptr) {
    *error = "not a step of the terminal";
    return false;
  }
  return (this->*spec->handlers.terminal)(step, error);
}

bool TtkPlayer::StepCall(const Step& step, std::string* error) {
  TtkBytes body;
  if (!FromHex(step.Text("body"), body)) {
    *error = "bad body";
    return false;
  }
  TtkBytes reply;
  // dev and op are cut to a byte each by the casts.
  if (!Call(step, static_cast<uint8_t>(step.Number("dev")), static_cast<uint8_t>(step.Number("op")), body, &reply,
            error)) {
    return false;
  }
  // The first five bytes of the reply, the header Call's layout puts there, are dropped before
  // comparing with want-body; a shorter reply leaves nothing.
  const TtkBytes got(reply.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(5, reply.size())), reply.end());
  if (step.Has("want-body") && ToHex(got) != step.Text("want-body")) {
    *error = "reply body " + ToHex(got) + ", expected " + step.Text("want-body");
    return false;
  }
  return true;
}

bool TtkPlayer::StepPrintBegin(const Step& step, std::string* error) {
  return Call(step, 3, 1, {0}, nullptr, error);
}

bool TtkPlayer::StepPrintEnd(const Step& step, std::string* error) {
  return Call(step, 3, 4, {}, nullptr, error);
}

bool TtkPlayer::StepPrint(const Step& step, std::string* error) {
  // The body is the attr byte, then the text through ToPinpadText with a newline unless raw is
  // set, then a terminating zero byte.
  TtkBytes body = {static_cast<uint8_t>(step.Number("attr", 0))};
  const std::string t = ToPinpadText(step.Text("text")) + (step.Number("raw", 0) ? "" : "\n");
  body.insert(body.end(), t.begin(), t.end());
  body.push_back(0);
  return Call(step, 3, 3, body, nullptr, error);
}

bool TtkPlayer::StepTtkCommand(const Step& step, std::string* error) {
  TtkBytes data;
  if (!FromHex(step.Text("hex"), data)) {
    *error = "bad hex";
    return false;
  }
  TtkBytes reply;
  const uint16_t command = static_cast<uint16_t>(step.Number("command"));
  if (!Command(step, command, data, &reply, error)) return false;
  // Readiness replies are logged field by field before any check, so they appear in the log even
  // when the step fails.
  if (command == kReadinessCommand) LogReadiness(reply);
  // want-length is a minimum, not an exact size. want is searched for as a substring of the reply
  // bytes.
  if (step.Has("want-length") && reply.size() < static_cast<size_t>(step.Number("want-length"))) {
    *error = "the reply holds " + std::to_string(reply.size()) + " bytes";
    return false;
  }
  if (step.Has("want")) {
    const std::string want = step.Text("want");
    if (std::string(reply.begin(), reply.end()).find(want) == std::string::npos) {
      *error = "the reply lacks \"" + want + "\"";
      return false;
    }
  }
  return true;
}

bool TtkPlayer::StepTtkStatus(const Step& step, std::string* error) {
  // An INF message with the optional state and interval items as text; it is sent unasked and no
  // reply is awaited.
  TtkBytes body;
  TtkAppend(body, 0x01, std::string("INF"));
  if (step.Has("state")) TtkAppend(body, 0x1F70, step.Text("state"));
  if (step.Has("interval")) TtkAppend(body, 0x1F7C, step.Text("interval"));
  if (!Send(body)) {
    *error = "the PC did not take the status";
    return false;
  }
  Log("status " + step.Text("state", "-"));
  return true;
}

bool TtkPlayer::StepTtkRaw(const Step& step, std::string* error) {
  TtkBytes bytes;
  if (!FromHex(step.Text("hex"), bytes)) {
    *error = "bad hex";
    return false;
  }
  // Writes the bytes with no length prefix, so a scenario can send a frame with a wrong length or
  // one cut short.
  if (!channel_.Write(bytes)) {
    *error = "the PC did not take the bytes";
    return false;
  }
  Log("raw " + ToHex(bytes));
  if (step.Number("close", 0) != 0) {
    channel_.Unplug();
    // Clearing connected_ here means Pump reports the next peer it sees as a new connection.
    connected_ = false;
    Log("closed");
  }
  return true;
}

bool TtkPlayer::StepPause(const Step& step, std::string*) {
  // Always waits the full time, 500 ms by default, even after messages arrive; each message read
  // is logged, and aborts are logged with their time.
  const int64_t end = NowMs() + step.Number("ms", 500);
  TtkBytes body;
  while (NowMs() < end) {
    if (!Next(body, static_cast<int>(end - NowMs()))) continue;
    const std::string name = Text(TtkValue(TtkItems(body), 0x01));
    if (name == "ABR") {
      LogAbort();
    } else {
      Log("unexpected " + name);
    }
  }
  return true;
}

bool TtkPlayer::StepUnreached(const Step& step, std::string* error) {
  // The PC must not even connect: it has nothing to send.
  const int64_t end = NowMs() + step.Number("ms", 1000);
  while (NowMs() < end) {
    Pump(kSliceMs);
    if (connected_) {
      *error = "the PC connected";
      return false;
    }
  }
  return true;
}

bool TtkPlayer::StepVanish(const Step&, std::string*) {
  // Drops the connection without sending any bytes; connected_ is cleared as in ttk-raw with
  // close.
  channel_.Unplug();
  connected_ = false;
  Log("closed");
  return true;
}

}  // namespace pinpadsim
