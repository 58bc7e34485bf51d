// Turning a logged session back into a case pinpad-sim can play: a fault seen
// at a cash desk becomes a test that runs the same exchange against a fresh
// molvex. Only the PIN pad's part is written as steps; what the PC sends
// (readiness tests, speed changes, uploads) the simulator serves by itself.
#include <cstdio>
#include <map>
#include <string>

#include "trace.h"

namespace pptrace {

namespace {

constexpr uint32_t kReplyBit = 0x80000000u;
constexpr uint8_t kOperationRequest = 0x6D, kStatusRequest = 0xA6, kTextRequest = 0x24, kMasterCall = 0xA0;
constexpr uint8_t kHeartbeatDevice = 45;

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}


// The command line from molvex's "start with arguments '...'" line.
bool CommandLine(const Event& e, std::string* args) {
  static const std::string kHead = "start with arguments '";
  if (e.kind != EventKind::kLog) return false;
  const size_t at = e.summary.find(kHead);
  if (at == std::string::npos) return false;
  const size_t begin = at + kHead.size();
  const size_t end = e.summary.rfind('\'');
  if (end == std::string::npos || end < begin) return false;
  std::string text = e.summary.substr(begin, end - begin);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  *args = text;
  return true;
}

bool IsPortMessage(const Event& e) {
  return e.kind == EventKind::kMessage && !e.damaged && e.message.name.rfind("TCP", 0) != 0;
}

// The answer-code step's bytes for a code, or no step when these bytes are
// not of that form.
bool AsAnswerCode(uint8_t command, const std::vector<uint8_t>& d, unsigned* code) {
  if (command == 14) {
    if (d.size() != 2) return false;
    *code = static_cast<unsigned>(d[0] | (d[1] << 8));
    return true;
  }
  if (d.size() != 6 || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0) return false;
  *code = static_cast<unsigned>(d[4] | (d[5] << 8));
  return true;
}

}  // namespace

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string FormatScenario(const Trace& trace) {
  std::string args;
  bool haveArgs = false;
  for (const Event& e : trace.events) {
    if (!haveArgs && CommandLine(e, &args)) haveArgs = true;
  }

  std::vector<std::string> steps;
  std::vector<std::string> notes;
  // The master calls still waiting for the PC's reply: id to their step.
  std::map<uint32_t, size_t> calls;
  bool requested = false, answered = false;
  const Event* first = nullptr;
  for (const Event& e : trace.events) {
    if (answered) break;  // one operation per run: the session ends with its answer
    if (!IsPortMessage(e)) continue;
    if (first == nullptr) first = &e;
    const Message& m = e.message;
    if (e.from == Party::kPc && !m.isReply) {
      if (m.command == kOperationRequest && !requested) {
        int operation = -1;
        long long amount = -1;
        ReadOperationRequest(m.data, &operation, &amount);
        std::string step = "expect";
        if (operation >= 0) step += " op=" + std::to_string(operation);
        if (amount >= 0) step += " amount=" + std::to_string(amount);
        steps.push_back(step);
        requested = true;
      } else if (m.command == kTextRequest && !requested) {
        steps.push_back("expect form=text");
        requested = true;
      } else if (m.command == kStatusRequest && !requested) {
        notes.push_back("# " + e.source + ": a status request, which this file does not replay");
      }
      continue;
    }
    if (e.from == Party::kPc && m.isReply && m.requestCommand == kMasterCall) {
      auto it = calls.find(m.id & ~kReplyBit);
      if (it != calls.end()) {
        if (m.command != 0) steps[it->second] += " want-status=" + std::to_string(m.command);
        calls.erase(it);
      }
      continue;
    }
    if (e.from != Party::kPinpad) continue;
    if (!m.isReply && m.command == kMasterCall) {
      const Packet& p = m.packet;
      if (!p.present || p.body.size() != p.bodyLength) {
        steps.push_back("# " + e.source + ": a master call without a whole packet, left out");
        continue;
      }
      if (p.device == kHeartbeatDevice && p.operation == 3 && p.body.size() == 5 && !m.answered) {
        // Heartbeat data go unanswered: played as such, not as a call waiting for a reply.
        const uint32_t seconds = static_cast<uint32_t>(p.body[0] | (p.body[1] << 8) | (p.body[2] << 16)) |
                                 (static_cast<uint32_t>(p.body[3]) << 24);
        steps.push_back("heartbeat seconds=" + std::to_string(seconds) + " status=" + std::to_string(p.body[4]));
        continue;
      }
      std::string step = "call dev=" + std::to_string(p.device) + " op=" + std::to_string(p.operation) +
                         " body=" + HexOf(p.body);
      calls[m.id] = steps.size();
      steps.push_back(step);
      continue;
    }
    if (m.isReply && (m.requestCommand == kOperationRequest || m.requestCommand == kTextRequest ||
                      m.requestCommand == kStatusRequest)) {
      unsigned code = 0;
      if (AsAnswerCode(m.command, m.data, &code)) {
        steps.push_back("answer-code code=" + std::to_string(code) + " command=" + std::to_string(m.command));
      } else {
        steps.push_back("answer-raw command=" + std::to_string(m.command) + " hex=" + HexOf(m.data));
      }
      answered = true;
    }
  }

  std::string out = "name text=" + Quoted(first != nullptr ? "session of " + first->time.Text() : "logged session") +
                    "\n# Written by pinpad-trace from molvex's logs: the PIN pad's side of the session.\n";
  if (!requested) out += "# No operation request was found in the logs.\n";
  if (!answered) out += "# The PIN pad's final answer was not found in the logs.\n";
  for (const std::string& n : notes) out += n + "\n";
  out += "\n[pos]\n";
  if (haveArgs) out += "molvex args=" + Quoted(args) + "\n";
  out += "\n[pinpad]\n";
  for (const std::string& s : steps) out += s + "\n";
  return out;
}

}  // namespace pptrace
