// The protocol trace of one or more logged sessions: what the PC, the PIN pad
// and the bank host said to each other, read back from the logs that molvex
// leaves at a cash desk (the port logs "comPP-DD.log", the TCP session dump
// "TTKL.R" and the monthly main log).
//
// Reading never fails: a log cut in the middle of a line, a frame cut in the
// middle, bytes that belong to nothing, all become events that say so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pptrace {

enum class Party : uint8_t { kPc, kPinpad, kHost, kNone };
const char* PartyName(Party party);

// A time stamp as the logs write it: day and month, no year.
struct Stamp {
  int day = 0, month = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // Milliseconds on one scale for ordering and gaps within a year.
  int64_t Millis() const;
  std::string Text() const;  // "DD.MM HH:MM:SS.mmm"
};

enum class EventKind : uint8_t {
  kPort,     // port opened, closed or an error of the port
  kFrame,    // one frame of the link
  kControl,  // one acknowledgement byte (ACK, BEL, EOT, NAK, SYN) or a legacy simple code
  kNoise,    // bytes outside any frame that mean nothing
  kMessage,  // one whole message, reassembled from its frames
  kHost,     // the PC's traffic with the bank host on the PIN pad's behalf
  kLog,      // a line of the main log
};
const char* EventKindName(EventKind kind);

// A master-call packet: the PIN pad using one of the PC's devices.
struct Packet {
  bool present = false;
  uint8_t operation = 0;  // 1 open, 2 read, 3 write, 4 close
  uint8_t device = 0;
  uint8_t extra = 0;
  uint16_t bodyLength = 0;
  std::vector<uint8_t> body;  // as much of the body as the message holds
};

// One message of the link, whole.
struct Message {
  uint8_t command = 0;
  uint32_t id = 0;
  uint16_t length = 0;     // as the message says
  std::vector<uint8_t> data;
  bool lengthOk = true;    // the image held exactly the length it announced
  bool isReply = false;    // id carries the reply bit
  std::string name;        // "operation request", "master call", "final answer"...
  uint8_t requestCommand = 0;  // for a reply: the command of the request it answers
  bool answered = false;       // for a request: a reply was seen
  Packet packet;               // master call or its reply
  int frames = 0;              // frames it took (0 for a TCP session message)
  int resends = 0;             // frames sent again while it went out
};

struct Event {
  Stamp time;
  int64_t ms = 0;
  int64_t gapMs = -1;  // since the event before it (-1 for the first)
  EventKind kind = EventKind::kLog;
  Party from = Party::kNone;
  Party to = Party::kNone;
  bool damaged = false;   // a frame that failed its checks, a message cut or malformed
  bool resend = false;    // a frame sent again
  bool longWait = false;  // gapMs above the long-wait threshold
  std::string source;     // file and record number, for going back to the log
  std::string summary;    // what happened, one line, no line breaks
  // Frames
  char frameType = 0;     // '#', '!', '?', 'H' (legacy hex)
  int sequence = -1;
  int payloadLength = 0;
  // Messages
  Message message;
  // The raw bytes of a frame, control byte or noise (for the scenario writer
  // and for the detail view).
  std::vector<uint8_t> raw;
};

struct Trace {
  std::vector<Event> events;  // in time order
  int64_t longWaitMs = 2000;
};

// What kind of log a file is, judged by its name and, failing that, its first bytes.
enum class LogKind : uint8_t { kPort, kTcpSession, kMain, kUnknown };
LogKind GuessLogKind(const std::string& path, std::string_view head);

// Adds the events of one log to the trace. port is the PIN pad port for a
// port log (from its name "comPP-DD.log"), 0 when unknown.
void AddPortLog(Trace& trace, std::string_view text, const std::string& name, int port);
void AddTcpSessionLog(Trace& trace, std::string_view text, const std::string& name);
void AddMainLog(Trace& trace, std::string_view text, const std::string& name);
// Puts the events in time order, pairs replies with requests, names the
// messages and works out gaps and long waits. Call once after adding logs.
void Finish(Trace& trace);

// Port number from a port log's file name ("com09-12.log" gives 9), 0 when none.
int PortFromName(const std::string& path);

// Names used in the output.
const char* DeviceName(uint8_t device);
const char* OperationName(uint8_t operation);
const char* ControlName(uint8_t byte);
// What an operation code asks for ("purchase", "refund"; "operation" when unnamed).
const char* OperationCodeName(int code);

// One line per event, grep-able: date, time, gap, parties, kind, what happened.
std::string FormatLine(const Event& event);
std::string FormatText(const Trace& trace);
// One self-contained page with the sequence diagram PC - PIN pad - bank host.
std::string FormatHtml(const Trace& trace, const std::string& title);

// One row of the sequence diagram, as the page draws it: whether the event
// gets a row at all (good frames and acknowledgements stay in the text), the
// row's class, the x of the sender's and the receiver's lifeline (-1: none;
// equal or no receiver: a dot on the sender's line), the arrow's label and
// its stroke ("arrow", "hostline", "bad").
struct DiagramRow {
  bool shown = false;
  std::string rowClass;
  int fromX = -1, toX = -1;
  std::string label;
  std::string stroke;
};
constexpr int kDiagramWidth = 480;
constexpr int kDiagramHeight = 30;
DiagramRow DiagramRowOf(const Event& event);
// The x of a party's lifeline (-1 for none).
int DiagramLane(Party party);
// Text for a page: & < > " as entities.
std::string EscapeHtml(const std::string& text);
// The styles of the diagram's rows and arrows (classes of DiagramRow).
const char* DiagramCss();

// The PIN pad's side of the first session in the trace as a scenario file
// for pinpad-sim: molvex's command line, the operation request it waits for,
// every master call the PIN pad made (raw, with the status the PC replied)
// and the final answer byte for byte, so that the session can be replayed
// against a fresh molvex.
std::string FormatScenario(const Trace& trace);
// A value in a scenario file's quoted form ("..." with \" \\ \n \r \t).
std::string Quoted(const std::string& text);

// A BER-TLV item of a message, and the items of a list read as molvex reads
// them; the list stops at the first item that does not fit.
struct Tlv {
  uint32_t tag = 0;
  std::vector<uint8_t> value;
};
std::vector<Tlv> ParseTlv(const uint8_t* bytes, size_t count);

// The operation code and amount of an operation request, -1 where the
// request does not say.
void ReadOperationRequest(const std::vector<uint8_t>& data, int* operation, long long* amount);

// Bytes for a person: printable ASCII kept, cp866 letters as UTF-8, the rest as ".".
std::string Printable(const uint8_t* bytes, size_t count);
std::string Hex(const uint8_t* bytes, size_t count, size_t limit);

}  // namespace pptrace
