// Naming what was read (which request a reply answers, what a master call
// asks of which device) and writing it out: one line per event, or one page
// with the sequence diagram.
#include <algorithm>
#include <cstdio>
#include <map>

#include "common/byte_order.h"
#include "common/codepage.h"
#include "common/result_codes.h"
#include "trace.h"

namespace pptrace {

namespace {

// Replies carry the id of the request they answer with this bit set. NameMessage masks it off to
// find the waiting request, and the header prints the masked number, so a request and its reply
// show the same "#n".
constexpr uint32_t kReplyBit = 0x80000000u;
// Messages with this id are never put in the pending map, so their replies cannot be matched.
// Their header reads "(legacy)" instead of "#n".
constexpr uint32_t kLegacyId = 0xFFFFFFFFu;
constexpr uint8_t kOperationRequest = 0x6D, kStatusRequest = 0xA6, kTextRequest = 0x24, kMasterCall = 0xA0,
                  kScreenRequest = 0xC0, kReadiness = 0x50, kTermination = 0x5B, kNotification = 0xA8;

std::string Num(long long v) { return std::to_string(v); }

// Always two uppercase hex digits after "0x", so 10 prints as "0x0A".
std::string Byte(uint8_t b) {
  char t[8];
  std::snprintf(t, sizeof t, "0x%02X", b);
  return t;
}

// Used for the status byte of master call replies and TCP CMD replies. Any code without a case
// here reads "device status".
const char* StatusMeaning(uint8_t status) {
  switch (status) {
    case kResultOk: return "done";
    case kResultRebooting: return "PIN pad will reboot";
    case kResultNoReply: return "no answer sent";
    case kResultRefused: return "refused";
    case kResultFailure: return "failed";
    case kResultNoClient: return "bad signature step";
    case kResultNotCompleted: return "file not opened or not written";
    case kResultBadData: return "failed or no free disk space";
    default: return "device status";
  }
}


// Layout: operation, device and extra bytes, a two-byte length read by common::MSB_WORD, then the
// body. Data shorter than these five bytes gives a packet with present false.
Packet ParsePacket(const std::vector<uint8_t>& data) {
  Packet p;
  if (data.size() < 5) return p;
  p.present = true;
  p.operation = data[0];
  p.device = data[1];
  p.extra = data[2];
  p.bodyLength = common::MSB_WORD(&data[3]);
  // The body keeps the smaller of what follows the header and the declared length. A length of
  // 0xFFFF keeps none. For example, 9 bytes of data declaring length 10 keep 4 body bytes, and the
  // same data declaring 2 keeps 2.
  const size_t held = std::min<size_t>(data.size() - 5, p.bodyLength == 0xFFFF ? 0 : p.bodyLength);
  p.body.assign(data.begin() + 5, data.begin() + 5 + static_cast<long>(held));
  return p;
}

// A text for a person: the line end and terminating zero that texts on the
// link carry are left out.
std::string Quoted(const std::vector<uint8_t>& v, size_t from, size_t limit) {
  // Trailing zeros, '\n' and '\r' are trimmed from the end of the whole vector, before from is
  // applied. So "AB\r\n\0" quoted from 0 gives "\"AB\"".
  size_t end = v.size();
  while (end > from && (v[end - 1] == 0 || v[end - 1] == '\n' || v[end - 1] == '\r')) --end;
  if (from >= end) return "\"\"";
  // Past limit the text is cut and "..." is put after the closing quote.
  size_t n = std::min(end - from, limit);
  return "\"" + Printable(v.data() + from, n) + (end - from > limit ? "\"..." : "\"");
}

// The result starts with ": " so that NameMessage appends it to a header without a second colon.
// An empty body adds nothing at all. At most 12 bytes are shown in hex and 40 as text.
std::string Preview(const std::vector<uint8_t>& v) {
  if (v.empty()) return "";
  return ": " + Hex(v.data(), v.size(), 12) + " " + Quoted(v, 0, 40);
}

// The channel number shown is device minus 20, so device 22 is channel 2.
bool IsHostChannel(uint8_t device) { return device >= 20 && device <= 25; }

std::string DescribePacket(const Packet& p, bool request) {
  std::string s = std::string(OperationName(p.operation)) + " " + DeviceName(p.device) + " (device " + Num(p.device);
  if (IsHostChannel(p.device)) s += ", bank host channel " + Num(p.device - 20);
  s += ")";
  // The 0xFFFF length is reported instead of a body size, and no preview follows.
  if (p.bodyLength == 0xFFFF) return s + ", body 0xFFFF (connection failed)";
  s += ", body " + Num(p.bodyLength) + " bytes";
  if (request && p.device == 3 && p.operation == 3 && !p.body.empty()) {
    return s + ", attribute " + Byte(p.body[0]) + ", text " + Quoted(p.body, 1, 80);
  }
  if (request && IsHostChannel(p.device) && p.operation == 1 && p.body.size() >= 8) {
    char a[64];
    std::snprintf(a, sizeof a, ", to %u.%u.%u.%u:%u", p.body[2], p.body[3], p.body[4], p.body[5], common::MSB_WORD(&p.body[6]));
    return s + a;
  }
  return s + Preview(p.body);
}

// The four-byte FA FA FF FF prefix marks the TLV form, the same test ReadOperationRequest makes.
// Fixed-form data is only previewed here.
std::string DescribeOperationRequest(const std::vector<uint8_t>& d) {
  if (d.size() >= 4 && d[0] == 0xFA && d[1] == 0xFA && d[2] == 0xFF && d[3] == 0xFF) {
    int operation = -1;
    long long amount = -1;
    ReadOperationRequest(d, &operation, &amount);
    std::string s;
    if (operation >= 0) s = std::string(OperationCodeName(operation)) + " (operation " + Num(operation) + ")";
    if (amount >= 0) {
      char a[48];
      // The amount is in hundredths: 12345 prints as "amount 123.45". The leading comma appears
      // only when an operation name came first.
      std::snprintf(a, sizeof a, "%s amount %lld.%02lld", s.empty() ? "" : ",", amount / 100, amount % 100);
      s += a;
    }
    // A TLV request without either tag is still labelled.
    return s.empty() ? "TLV form" : s;
  }
  return "fixed form" + Preview(d);
}

// A request waiting for its reply, keyed by sending party and id. index is the request's slot in
// Finish's output, so the reply can mark it answered. packet is the parsed master-call packet, and
// it is empty for other commands.
struct Pending {
  uint8_t command = 0;
  Packet packet;
  uint32_t id = 0;
  size_t index = 0;
};

// Time, ms and source are copied from the message the event is derived from, so its timestamp
// matches that message. Finish places it directly after that message.
Event Derived(const Event& from, Party a, Party b, std::string summary, bool damaged) {
  Event e;
  e.time = from.time;
  e.ms = from.ms;
  e.kind = EventKind::kHost;
  e.from = a;
  e.to = b;
  e.source = from.source;
  e.summary = std::move(summary);
  e.damaged = damaged;
  return e;
}

// The PC's traffic with the bank host that a host-channel master call or its reply stands for.
void HostEvents(const Event& e, const Packet& request, std::vector<Event>& out) {
  // Two cases. A PINPAD master call on a host channel stands for the PC's own open, write or close
  // toward the host. A reply to a host-channel request (the request packet comes from the caller)
  // stands for the host's answer or a failure.
  const Message& m = e.message;
  const bool fromPinpad = e.from == Party::kPinpad;
  if (fromPinpad && m.packet.present && IsHostChannel(m.packet.device)) {
    const Packet& p = m.packet;
    const std::string channel = "channel " + Num(p.device - 20) + ": ";
    if (p.operation == 1 && p.body.size() >= 8) {
      char a[64];
      std::snprintf(a, sizeof a, "connect to %u.%u.%u.%u:%u", p.body[2], p.body[3], p.body[4], p.body[5],
                    common::MSB_WORD(&p.body[6]));
      out.push_back(Derived(e, Party::kPc, Party::kHost, channel + a, false));
    } else if (p.operation == 3) {
      out.push_back(Derived(e, Party::kPc, Party::kHost,
                            channel + "send " + Num(p.bodyLength) + " bytes" + Preview(p.body), false));
    } else if (p.operation == 4) {
      out.push_back(Derived(e, Party::kPc, Party::kHost, channel + "close", false));
    }
    // Other operations from the PIN pad, such as a read, derive nothing.
    return;
  }
  if (fromPinpad || !request.present || !IsHostChannel(request.device)) return;
  const std::string channel = "channel " + Num(request.device - 20) + ": ";
  // For replies to an open or a write, a nonzero command byte is taken as failure.
  if (request.operation == 1 && m.command != 0) {
    out.push_back(Derived(e, Party::kHost, Party::kPc, channel + "no connection", true));
  } else if (request.operation == 2 && m.packet.present) {
    // A read answer of 0xFFFF means the connection failed. An empty read derives no event.
    if (m.packet.bodyLength == 0xFFFF) {
      out.push_back(Derived(e, Party::kHost, Party::kPc, channel + "connection failed", true));
    } else if (m.packet.bodyLength > 0) {
      out.push_back(Derived(e, Party::kHost, Party::kPc,
                            channel + "received " + Num(m.packet.bodyLength) + " bytes" + Preview(m.packet.body),
                            false));
    }
  } else if (request.operation == 3 && m.command != 0) {
    out.push_back(Derived(e, Party::kPc, Party::kHost, channel + "sending failed", true));
  }
}

// Names a message; out holds the events before it, the requests among them too.
void NameMessage(Event& e, std::map<std::pair<Party, uint32_t>, Pending>& pending, std::vector<Event>& out,
                 Packet* request) {
  // out holds only earlier events here. Finish pushes this event right after naming, so out.size()
  // is the slot it will take.
  Message& m = e.message;
  const bool fromPc = e.from == Party::kPc;
  std::string head;
  std::string detail;
  if (!m.isReply) {
    switch (m.command) {
      case kOperationRequest:
        m.name = fromPc ? "operation request" : "request";
        detail = fromPc ? DescribeOperationRequest(m.data) : Preview(m.data);
        break;
      case kStatusRequest: m.name = "status request"; break;
      case kTextRequest: m.name = "text request"; detail = Quoted(m.data, 0, 40); break;
      // A readiness command with no data is named as a termination notification.
      case kReadiness: m.name = m.data.empty() ? "termination notification" : "readiness test"; break;
      case kTermination: m.name = "termination notification"; break;
      case kNotification:
        m.name = "notification";
        m.packet = ParsePacket(m.data);
        if (m.packet.present) detail = DescribePacket(m.packet, false);
        break;
      case kMasterCall:
        m.name = "master call";
        m.packet = ParsePacket(m.data);
        detail = m.packet.present ? DescribePacket(m.packet, true) : "reset of the PC's devices";
        break;
      case kScreenRequest: m.name = "screen request"; detail = Preview(m.data); break;
      default:
        m.name = fromPc ? "command " + Byte(m.command) : "message " + Byte(m.command);
        detail = Preview(m.data);
    }
    // A new request with the same party and id replaces the older pending one.
    if (m.id != kLegacyId) {
      Pending p;
      p.command = m.command;
      p.packet = m.packet;
      p.id = m.id;
      p.index = out.size();
      pending[{e.from, m.id}] = p;
    }
  } else {
    // The lookup uses e.to, the party that sent the request. For example, reply id 0x80000005
    // finds request #5 sent by e.to.
    auto it = pending.find({e.to, m.id & ~kReplyBit});
    if (it == pending.end()) {
      m.name = "reply to an unknown request";
      detail = "code " + Num(m.command) + Preview(m.data);
    } else {
      m.requestCommand = it->second.command;
      // Marks the earlier request event, already stored in out, as answered.
      out[it->second.index].message.answered = true;
      *request = it->second.packet;
      switch (m.requestCommand) {
        case kOperationRequest:
        case kStatusRequest:
        case kTextRequest:
          m.name = "final answer";
          detail = "result code " + Num(m.command) + Preview(m.data);
          break;
        case kMasterCall:
          m.name = "master call reply";
          m.packet = ParsePacket(m.data);
          // In a master call reply the command byte is the status.
          detail = "status " + Num(m.command) + " (" + StatusMeaning(m.command) + ")";
          if (m.packet.present) {
            detail += ", " + DescribePacket(m.packet, false);
          } else if (request->present) {
            detail += ", " + std::string(OperationName(request->operation)) + " " + DeviceName(request->device);
          }
          break;
        case kScreenRequest:
          m.name = "screen reply";
          detail = "code " + Num(m.command) + Preview(m.data);
          break;
        case kReadiness:
          m.name = "readiness answer";
          detail = "code " + Num(m.command) + Preview(m.data);
          break;
        default:
          m.name = "reply to " + Byte(m.requestCommand);
          detail = "code " + Num(m.command) + Preview(m.data);
      }
      // Erased so that a second reply with the same id reads as a reply to an unknown request.
      pending.erase(it);
    }
  }
  head = m.name;
  if (m.id == kLegacyId) {
    head += " (legacy)";
  } else {
    head += " #" + Num(m.id & ~kReplyBit);
  }
  head += ", cmd " + Byte(m.command) + ", " + Num(m.length) + " bytes";
  if (m.frames > 1) head += " in " + Num(m.frames) + " frames";
  if (m.resends > 0) head += ", " + Num(m.resends) + " frames sent again";
  // A body whose held size differs from the declared length is flagged in the header.
  if (!m.lengthOk) head += ", LENGTH MISMATCH (" + Num(m.data.size()) + " bytes held)";
  // Details from Preview already begin with ':', and all others get ": ".
  if (!detail.empty()) head += detail[0] == ':' ? detail : ": " + detail;
  e.summary = head;
}

// Goes by m.name. A master call's packet is remembered in lastRequest so that Finish can pass it
// to HostEvents with the next TCP CMD reply. Any other command clears it. Messages with other TCP
// names keep their summary.
void NameTcpMessage(Event& e, std::vector<Event>& out, Packet* lastRequest) {
  Message& m = e.message;
  if (m.name == "TCP CMD") {
    std::string detail;
    if (m.command == kMasterCall) {
      m.packet = ParsePacket(m.data);
      detail = m.packet.present ? "master call: " + DescribePacket(m.packet, true) : "master call: reset";
      *lastRequest = m.packet;
    } else if (m.command == kScreenRequest) {
      detail = "screen request" + Preview(m.data);
      *lastRequest = Packet();
    } else {
      detail = "command " + Byte(m.command) + Preview(m.data);
      *lastRequest = Packet();
    }
    e.summary = "CMD " + detail;
  } else if (m.name == "TCP CMD reply") {
    m.packet = ParsePacket(m.data);
    e.summary = "CMD reply, status " + Num(m.command) + " (" + StatusMeaning(m.command) + ")" +
                (m.packet.present ? ", " + DescribePacket(m.packet, false) : "");
  }
  (void)out;
}

}  // namespace

// Codes without a case read "operation".
const char* OperationCodeName(int code) {
  switch (code) {
    case 1: return "purchase";
    case 2: return "cash";
    case 3: return "refund";
    case 7: return "totals";
    case 8: return "cancellation";
    case 9: return "report";
    case 12: return "result of an aborted operation";
    case 17: return "pre-authorisation";
    case 20: return "card reading";
    default: return "operation";
  }
}

const char* PartyName(Party party) {
  switch (party) {
    case Party::kPc: return "PC";
    case Party::kPinpad: return "PINPAD";
    case Party::kHost: return "HOST";
    default: return "-";
  }
}

const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::kPort: return "port";
    case EventKind::kFrame: return "frame";
    case EventKind::kControl: return "ack";
    case EventKind::kNoise: return "noise";
    case EventKind::kMessage: return "message";
    case EventKind::kHost: return "host";
    default: return "log";
  }
}

// Devices 20..25 all read "bank host". DescribePacket adds the channel number.
const char* DeviceName(uint8_t device) {
  switch (device) {
    case 2: return "keyboard";
    case 3: return "printer";
    case 4: return "card reader";
    case 5: return "clock";
    case 20: case 21: case 22: case 23: case 24: case 25: return "bank host";
    case 32: return "beeper";
    case 35: return "operation data";
    case 38: return "PC file";
    case 39: return "monitoring";
    case 40: return "signature";
    case 41: return "reboot notice";
    case 43: return "cardholder answer";
    case 44: return "merchant cheque";
    case 45: return "heartbeat";
    case 47: return "fast file";
    case 48: return "loan";
    case 49: return "big data";
    default: return "device";
  }
}

const char* OperationName(uint8_t operation) {
  switch (operation) {
    case 1: return "open";
    case 2: return "read";
    case 3: return "write";
    case 4: return "close";
    default: return "operation";
  }
}

const char* ControlName(uint8_t byte) {
  switch (byte) {
    case 0x04: return "EOT";
    case 0x06: return "ACK";
    case 0x07: return "BEL";
    case 0x15: return "NAK";
    case 0x16: return "SYN";
    default: return "?";
  }
}

// Printable ASCII is kept. Control bytes, 0x7F and 0xFF become dots. Other high bytes are
// translated from cp866 one at a time.
std::string Printable(const uint8_t* bytes, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
    } else if (b >= 0x80 && b != 0xFF) {
      char in[2] = {static_cast<char>(b), 0};
      char utf8[8];
      // n is the number of UTF-8 bytes written for this single byte.
      size_t n = common::cp866TranslateEx(utf8, sizeof utf8, in, 1, common::kCp866ToUtf8);
      // Box-drawing and other signs of cp866 read as dots: letters are what matter.
      if (n >= 2 && (static_cast<uint8_t>(utf8[0]) == 0xD0 || static_cast<uint8_t>(utf8[0]) == 0xD1)) {
        out.append(utf8, n);
      } else {
        out.push_back('.');
      }
    } else {
      out.push_back('.');
    }
  }
  return out;
}

// At most limit bytes are shown, space-separated. With count 15 and limit 12, twelve pairs are
// followed by " ...".
std::string Hex(const uint8_t* bytes, size_t count, size_t limit) {
  std::string out;
  char t[4];
  for (size_t i = 0; i < count && i < limit; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", bytes[i]);
    out += t;
  }
  if (count > limit) out += " ...";
  return out;
}

// -1 in either output means it was not found.
void ReadOperationRequest(const std::vector<uint8_t>& d, int* operation, long long* amount) {
  *operation = -1;
  *amount = -1;
  if (d.size() >= 4 && d[0] == 0xFA && d[1] == 0xFA && d[2] == 0xFF && d[3] == 0xFF) {
    // TLV form: look for the operation code and the amount.
    for (const Tlv& item : ParseTlv(d.data() + 4, d.size() - 4)) {
      // If a tag repeats, the last one wins. The amount counts only when its value is exactly four
      // bytes.
      if (item.tag == 0x5F07 && !item.value.empty()) *operation = item.value[0];
      if (item.tag == 0x5F34 && item.value.size() == 4) *amount = common::MSB_DWORD(item.value.data());
    }
  } else if (d.size() >= 69) {
    // Fixed form: the amount first, the operation code after the currency.
    *amount = common::MSB_DWORD(&d[0]);
    *operation = d[6];
  }
}

void Finish(Trace& trace) {
  // The stable sort keeps events with equal ms in their input order.
  std::stable_sort(trace.events.begin(), trace.events.end(),
                   [](const Event& a, const Event& b) { return a.ms < b.ms; });
  std::map<std::pair<Party, uint32_t>, Pending> pending;
  std::vector<Event> out;
  out.reserve(trace.events.size() + 16);
  Packet lastTcpRequest;
  // Every TCP message is named. Other messages are named only if their summary is still empty.
  // Derived host events are pushed right after the message they come from.
  for (size_t i = 0; i < trace.events.size(); ++i) {
    Event& e = trace.events[i];
    Packet request;
    std::vector<Event> derived;
    if (e.kind == EventKind::kMessage && e.message.name.rfind("TCP", 0) == 0) {
      NameTcpMessage(e, derived, &lastTcpRequest);
      request = e.message.name == "TCP CMD reply" ? lastTcpRequest : Packet();
      HostEvents(e, request, derived);
    } else if (e.kind == EventKind::kMessage && e.summary.empty()) {
      NameMessage(e, pending, out, &request);
      HostEvents(e, request, derived);
    }
    out.push_back(e);
    for (Event& d : derived) out.push_back(std::move(d));
  }
  trace.events.swap(out);
  for (size_t i = 0; i < trace.events.size(); ++i) {
    Event& e = trace.events[i];
    // Such events keep their previous gap and wait flag.
    if (e.time.month == 0 && e.time.day == 0 && e.ms == 0) continue;  // no time (an unreadable start)
    // The first event gets -1, and a negative difference is clamped to 0.
    e.gapMs = i == 0 ? -1 : std::max<int64_t>(0, e.ms - trace.events[i - 1].ms);
    // A gap of -1 never exceeds a threshold of zero or more.
    e.longWait = e.gapMs > trace.longWaitMs;
  }
}

std::string FormatLine(const Event& e) {
  char head[96];
  // Events with no receiver show only the sender.
  const std::string dir = e.to == Party::kNone ? std::string(PartyName(e.from))
                                               : std::string(PartyName(e.from)) + "->" + PartyName(e.to);
  // The gap is printed with its sign, and -1 is shown as "+0ms".
  std::snprintf(head, sizeof head, "%s %+8lldms %-10s %-7s ", e.time.Text().c_str(),
                static_cast<long long>(e.gapMs < 0 ? 0 : e.gapMs), dir.c_str(), EventKindName(e.kind));
  std::string line = head + e.summary;
  if (e.damaged) line += " [damaged]";
  if (e.resend) line += " [resend]";
  if (e.longWait) line += " [long-wait]";
  // Line breaks inside summaries become spaces, so each event stays on one line.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

std::string FormatText(const Trace& trace) {
  std::string out;
  // One line per event, in the order Finish left them.
  for (const Event& e : trace.events) out += FormatLine(e) + "\n";
  return out;
}

}  // namespace pptrace
