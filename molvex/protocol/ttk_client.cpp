/*
 * Runs one operation against a terminal over a TCP connection. Perform builds the request from the
 * parameters, pending INI values and extras, connects if needed and sends it as one
 * length-prefixed message. Receive then reads messages in a loop and passes each to
 * TtkHandleReply, which sorts them by kind. Terminal commands are served and answered with a "CMD"
 * message. Status messages drive the terminating controller and the cash desk screen. The final
 * answer is matched to the request by number and read into the result. Big data goes to the
 * terminal as master calls, each waiting for a "CMD" reply. INI values are marked uploaded only
 * after a successful operation.
 */
#include "molvex/protocol/ttk_client.h"

#include <arpa/inet.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/byte_order.h"
#include "common/raw_file.h"
#include "molvex/link/numbered_connections.h"
#include "molvex/link/readiness.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/serial_number.h"
#include "molvex/platform/system.h"
#include "molvex/protocol/ini_upload.h"
#include "molvex/protocol/protocol_timings.h"
#include "molvex/protocol/screen_request.h"
#include "molvex/protocol/session_file.h"
#include "molvex/protocol/terminating.h"
#include "molvex/protocol/param_sources.h"
#include "molvex/protocol/ttk_reader.h"
#include "molvex/protocol/ttk_wire.h"
#include "molvex/services/big_data.h"
#include "molvex/services/slave_dispatcher.h"
#include "molvex/services/ui_calls.h"
#include "molvex/ui/messages.h"
#include "molvex/ui/screens.h"
#include "molvex/ui/signature_image.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/pinpad_keys.h"
#include "pc/report.h"
#include "common/result_codes.h"
#include "molvex/platform/run_state.h"

namespace {

// Codes that a terminal's "CMD" message can carry, as read by TtkCommandCode; any other code is
// answered as not supported.
constexpr uint16_t kCmdRemoteLoad = 19;
constexpr uint16_t kCmdRemoteLoadRefused = 20;
constexpr uint16_t kCmdReadiness = 0x50;
constexpr uint16_t kCmdMasterCall = 0xA0;
constexpr uint16_t kCmdScreen = 0xC0;

// The program's own parameter record ("PARA.D") and its state byte.
constexpr size_t kParamsRecordSize = 92;
// Offset of the state byte in the 92-byte record: 254 after a remote load, 253 when one was
// refused.
constexpr size_t kParamsStateByte = 68;
constexpr uint8_t kStateRemoteLoadDone = 254;
constexpr uint8_t kStateRemoteLoadRefused = 253;
constexpr const char* kParamsFile = "PARA.D";
constexpr const char* kRemoteLoadResultFile = "RDLR.R";

// Terminal states of an "INF" message.
bool StateChangesNothing(uint32_t state) {
  // For these states HandleStatus returns without resetting the controller or changing the screen.
  return state == 4 || state == 6 || state == 7 || state == 9 || state == 15 || state == 18;
}
// Both states reset the terminating controller; state 14 also puts up the waiting wallpaper and
// message.
constexpr uint32_t kStateClearRequest = 11;
constexpr uint32_t kStateClearRequestAndWait = 14;
// What the cash desk shows while the terminal waits (state 14), with its message.
constexpr uint32_t kWaitWallpaper = 177;
constexpr uint32_t kWaitMessage = 200648;
constexpr uint32_t kNoWallpaper = 0;
constexpr uint32_t kTagSignature = 0x5F01;
constexpr uint32_t kTagReceipt = 0x9C;

// "PARA.D", read once per run.
struct TtkParams {
  // The RunPart slot under which RunPartOf keeps this record for the run.
  static constexpr RunPart kSlot = RunPart::kTtkParams;
  uint8_t record[kParamsRecordSize] = {};
  // Set before the load is tried, so a failed load is not retried during the run and the record
  // keeps what the load left, starting from zeros.
  bool loaded = false;
};

// Returns the cached record, loading it from the program's current folder on first use. Callers
// change it in place, and only SaveRecord writes changes to disk.
uint8_t* ParamsRecord() {
  TtkParams& params = RunPartOf<TtkParams>();
  if (!params.loaded) {
    params.loaded = true;
    const std::string path = pcc_MakeFullPath(kParamsFile, PathToCurrent);
    common::auxLoadParamsByName(path.c_str(), sizeof params.record, params.record);
  }
  return params.record;
}

// Writes a record file of the program's folder; a failed write is logged.
void SaveRecord(const char* name, const void* record, uint32_t size) {
  // Any count other than the full size counts as a failure, reported with errno as the failed
  // write left it.
  if (common::auxSaveParamsByName(pcc_MakeFullPath(name, PathToCurrent).c_str(), size, record) != size) {
    ReportString("Failed to write %s: %s", name, std::strerror(errno));
  }
}

// Records the remote load as done in PARA.D and saves it, writes the result file and then calls
// drvLaunch(98).
void RemoteLoadFinished() {
  uint8_t* record = ParamsRecord();
  record[kParamsStateByte] = kStateRemoteLoadDone;
  SaveRecord(kParamsFile, record, kParamsRecordSize);
  // A successful remote download: five numbers 1, 1, 2, 2, 1.
  const uint32_t values[5] = {1, 1, 2, 2, 1};
  uint8_t bytes[20];
  // Each value fills four bytes at offset 4*i, so the third value occupies bytes 8 to 11 and the
  // file is 20 bytes.
  for (int i = 0; i < 5; ++i) common::DWORD_MSB(values[i], bytes + 4 * i);
  SaveRecord(kRemoteLoadResultFile, bytes, sizeof bytes);
  drvLaunch(98);
}

// The PC's own answer to the readiness command, in the layout of a PIN pad's
// answer: the letter of its model, the version of its interface, its serial
// field and model name; it asks for no status time-out and answers no
// questions about functions.
constexpr char kPcModelLetter = 'T';

// If the reply cannot be allocated, it stays as HandleCommand preset it (command 0, length 0) and
// is still sent.
void ReadinessData(LongMessage& reply) {
  T_PinpadProperties pc;
  pc.modelLetter = kPcModelLetter;
  pc.versionMajor = kInterfaceVersion[0];
  pc.versionMinor = kInterfaceVersion[1];
  pc.versionBuild = kInterfaceVersion[2];
  drvGetSerialNumber(pc.serial);
  std::snprintf(pc.modelName, sizeof pc.modelName, "%s", drvGetModelName());
  const std::string record = BuildPinpadReadiness(pc);
  if (!reply.allocate(static_cast<int32_t>(record.size()), 0)) return;
  std::memcpy(reply.msg()->data(), record.data(), record.size());
  reply.msg()->length = static_cast<uint16_t>(record.size());
  reply.msg()->command = 0;
}

// Reads leading decimal digits and stops at a non-digit or after nine digits, so the value fits in
// 32 bits. "14A" gives 14; an empty text or "x" gives 0.
uint32_t DecimalText(const uint8_t* text, size_t n) {
  uint32_t value = 0;
  for (size_t i = 0; i < n && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Serves one terminal command by copying its data into a request, running the handler for its code
// and sending the reply as a "CMD" message. Every path returns kTtkContinue, so the wait for the
// final answer goes on.
int32_t HandleCommand(TtkSessionEnv& env, const uint8_t* body, size_t length) {
  uint16_t command = 0;
  // If no code can be read, command stays 0 and falls through to the not-supported answer.
  TtkCommandCode(body, length, &command);
  size_t dataLength = 0;
  const uint8_t* data = TtkFindTag(body, length, kTtkTagCommandData, &dataLength);
  // The request's length field is 16 bits, so longer data is cut to 65,535 bytes.
  if (dataLength > 0xFFFF) dataLength = 0xFFFF;

  LongMessageDynamic request;
  LongMessageDynamic reply;
  // If the request cannot be allocated, the command goes unanswered.
  if (!request.allocate(static_cast<int32_t>(dataLength), 0)) return kTtkContinue;
  // The message's command field is one byte, but the switch below uses the full 16-bit code.
  request.msg()->command = static_cast<uint8_t>(command);
  request.msg()->length = static_cast<uint16_t>(dataLength);
  if (dataLength != 0) std::memcpy(request.msg()->data(), data, dataLength);
  reply.msg()->command = 0;
  reply.msg()->length = 0;

  switch (command) {
    case kCmdRemoteLoad:
      RemoteLoadFinished();
      break;
    case kCmdRemoteLoadRefused:
      // Only the cached record changes, and no reply goes back to the terminal for this command.
      ParamsRecord()[kParamsStateByte] = kStateRemoteLoadRefused;
      return kTtkContinue;
    case kCmdReadiness:
      ReadinessData(reply);
      break;
    case kCmdMasterCall:
      slvMasterCall(env.relay(), reply, request);
      // A kResultNoReply from the master call means nothing is sent back.
      if (reply.msg()->command == kResultNoReply) return kTtkContinue;
      break;
    case kCmdScreen:
      // The screen handler's result goes back as the reply's command byte.
      reply.msg()->command = static_cast<uint8_t>(tspcmdRunScreen(request, reply));
      break;
    default:
      reply.msg()->command = static_cast<uint8_t>(kResultNotSupported);
      break;
  }
  env.SendCommandReply(reply);
  return kTtkContinue;
}

// Follows an "INF" status whose state arrives as decimal text. A missing state tag reads as 0,
// which falls through to clearing the screen.
int32_t HandleStatus(const uint8_t* body, size_t length) {
  size_t n = 0;
  const uint8_t* text = TtkFindTag(body, length, kTtkTagState, &n);
  const uint32_t state = text != nullptr ? DecimalText(text, n) : 0;
  TerminatingController& controller = TerminatingController::instance();
  // Every status records kTerminateRemoteState with the controller before its state is examined.
  controller.setCurrentOperation(kTerminateRemoteState, 0);
  if (StateChangesNothing(state)) return kTtkContinue;
  if (state == kStateClearRequest) {
    controller.reset();
    return kTtkContinue;
  }
  if (state == kStateClearRequestAndWait) {
    controller.reset();
    T_Screen_Options options;
    T_Param_Msg message;
    message.text = termLoadScreenMessage(kWaitMessage);
    options.params.push_back(std::move(message));
    termShowWallpaper(kWaitWallpaper, options);
    return kTtkContinue;
  }
  // Wallpaper 0 is no screen: whatever the terminal had up goes away.
  termShowWallpaper(kNoWallpaper, T_Screen_Options{});
  return kTtkContinue;
}

// The terminal's receipt is printed as the PIN pad's printer commands print
// a cheque: a new cheque, the text line by line (each with the line end it
// carries, the last one as it stands), the cheque closed. The cheque file and
// the spool for a reprint then hold it as they hold a cheque of the serial link.
void PrintReceipt(const uint8_t* text, size_t length) {
  std::string receipt(reinterpret_cast<const char*>(text), length);
  receipt.resize(std::strlen(receipt.c_str()));  // a text ends at its first zero byte
  const SlvUiCalls& ui = slvUi();
  ui.initNewCheck();
  for (size_t at = 0; at < receipt.size();) {
    const size_t lineEnd = receipt.find('\n', at);
    // Each piece keeps its '\n', and a last line without one runs to the end: "a\nb" prints "a\n"
    // and then "b".
    const size_t next = lineEnd == std::string::npos ? receipt.size() : lineEnd + 1;
    ui.writeSpoolAndPrint(receipt.substr(at, next - at).c_str(), 0);
    at = next;
  }
  ui.doneNewCheck();
}

// Reads the final answer only when its answer-number tag matches the request's number tag byte for
// byte; otherwise the result stays kResultMalformedAnswer. Either way the controller is reset, and
// the returned code, never kTtkContinue, ends the receive loop.
uint16_t HandleFinal(uint8_t operation, const std::vector<uint8_t>& request, const uint8_t* body, size_t length,
                     DavizResult& result, const DavizParams& params) {
  result.SetResultCode(kResultMalformedAnswer);
  result.answerOperation = operation;
  size_t sent = 0, got = 0;
  const uint8_t* mine = TtkFindTag(request.data(), request.size(), kTtkTagNumber3, &sent);
  const uint8_t* theirs = TtkFindTag(body, length, kTtkTagAnswerNumber3, &got);
  // Both tags must exist and have the same length, so an answer lacking its number never matches.
  if (mine != nullptr && theirs != nullptr && sent == got && std::memcmp(mine, theirs, sent) == 0) {
    DavizTtkReader reader(body, length);
    result.Read(reader);
    // The operation has ended with this result, as on the serial link.
    if (reader.ok()) tspMarkSessionAnswered(params, result.GetResultCode());
    // The signature, receipt and host information are handled even when the reader reported an
    // error.
    size_t signatureLength = 0;
    const uint8_t* signature = TtkFindTag(body, length, kTagSignature, &signatureLength);
    // A signature picture is saved only for a successful answer with a non-empty signature, and a
    // failed save is only logged.
    if (result.GetResultCode() == kResultOk && signature != nullptr && signatureLength != 0) {
      const uint16_t saved = SaveSignatureAsPicture(signature, static_cast<uint32_t>(signatureLength), result);
      if (saved != kResultOk) ReportString("The signature picture was not saved: %u", static_cast<unsigned>(saved));
    }
    size_t receiptLength = 0;
    const uint8_t* receipt = TtkFindTag(body, length, kTagReceipt, &receiptLength);
    // The receipt is printed whenever it is present, whatever the result code.
    if (receipt != nullptr && receiptLength != 0) PrintReceipt(receipt, receiptLength);
    TtkKeepHostInformation(body, length);
  } else {
    ReportString("The answer does not belong to the request");
  }
  TerminatingController::instance().reset();
  return result.GetResultCode();
}

}  // namespace

// Sorts each message by kind; anything that is neither a command nor a status, unknown kinds
// included, is handled as the final answer.
int32_t TtkHandleReply(TtkSessionEnv& env, uint8_t operation, const std::vector<uint8_t>& request,
                        const uint8_t* reply, size_t length, DavizResult& result, DavizParams& params) {
  switch (TtkMessageKind(reply, length)) {
    case TtkKind::kCommand:
      return HandleCommand(env, reply, length);
    case TtkKind::kStatus:
      return HandleStatus(reply, length);
    case TtkKind::kFinal:
    default:
      return HandleFinal(operation, request, reply, length, result, params);
  }
}

uint32_t ttkGetConnectTimeout() {
  const long ms = PinpadNumber(PinpadKey::kPinpadIPConnectTimeout);
  return ms > 0 ? static_cast<uint32_t>(ms) : kTtkDefaultConnectMs;
}

// Each dump is stamped with the local day, month (tm_mon counts from 0, hence +1), hour, minute
// and second. If the log cannot be opened, the message goes unlogged.
void ttkLogMessage(const uint8_t* bytes, size_t length, char direction) {
  if (Ini_IsPinpadLog() == 0) return;
  const time_t now = std::time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  const std::string dump = TtkHexDump(bytes, length, direction, parts.tm_mday, parts.tm_mon + 1, parts.tm_hour,
                                      parts.tm_min, parts.tm_sec);
  const std::string path = pcc_MakeFullPath(kTtkLogFile, PathToLog);
  if (FILE* file = std::fopen(path.c_str(), "ab")) {
    if (std::fwrite(dump.data(), 1, dump.size(), file) != dump.size()) ReportString("Error writing %s", kTtkLogFile);
    std::fclose(file);
  }
}

namespace {

// Lets TtkMessageReader read from the connection handle, with each receive waiting at most the
// given milliseconds.
class ConnectionSource : public ITtkByteSource {
 public:
  explicit ConnectionSource(uint32_t handle) : handle_(handle) {}
  int32_t Receive(uint8_t* buffer, uint32_t count, uint32_t ms) override {
    return tdrv_RecvTmo(handle_, buffer, count, ms);
  }

 private:
  uint32_t handle_;
};

// Parses a configured dotted IPv4 address into inet_pton's network byte order; empty or unparsable
// text gives 0.
uint32_t DottedAddress(PinpadServerKey key) {
  const std::string text = PinpadServerText(key);
  in_addr parsed{};
  return !text.empty() && inet_pton(AF_INET, text.c_str(), &parsed) == 1 ? parsed.s_addr : 0;
}

}  // namespace

TtkPciDssClient::TtkPciDssClient(uint32_t address, uint16_t port) : address_(address), port_(port) {
  // kCapabilities is 0x08, so masking with 0x02 gives 0 session flags.
  relay_.SetSessionFlags(kCapabilities & 0x02);
}

TtkPciDssClient::~TtkPciDssClient() {
  // Says goodbye and hangs up only while a connection is still held.
  if (handle_ != 0) Disconnect();
}

bool TtkPciDssClient::Connect() {
  T_Addr_Params peer;
  peer.type = 5;
  // address_ is split most significant byte first, so 0x0A000001 becomes 10.0.0.1.
  peer.address[0] = static_cast<uint8_t>(address_ >> 24);
  peer.address[1] = static_cast<uint8_t>(address_ >> 16);
  peer.address[2] = static_cast<uint8_t>(address_ >> 8);
  peer.address[3] = static_cast<uint8_t>(address_);
  peer.port = port_;
  peer.connectWaitMs = ttkGetConnectTimeout();
  T_Self_Params self;
  self.address = DottedAddress(PinpadServerKey::kIpAddrSelf);
  self.mask = DottedAddress(PinpadServerKey::kIpMaskSelf);
  const uint32_t gateway = DottedAddress(PinpadServerKey::kIpGateSelf);
  // The gateway's four bytes are copied as they are to the start of self.rest.
  std::memcpy(self.rest, &gateway, sizeof gateway);
  handle_ = tdrv_Call(&peer, &self);
  // A zero handle leaves the client unconnected, and SendMessage then refuses to send.
  if (handle_ == 0) {
    ReportString("Terminal %u.%u.%u.%u:%u does not answer", peer.address[0], peer.address[1], peer.address[2],
                 peer.address[3], static_cast<unsigned>(port_));
    return false;
  }
  // Marks this client as the one that opened the connection; Perform disconnects only then.
  opened_ = true;
  const uint8_t mark = '+';
  // A zero-length dump with direction '+' marks the start of a connection in the log.
  ttkLogMessage(&mark, 0, '+');
  return true;
}

void TtkPciDssClient::Disconnect() {
  const std::vector<uint8_t> bye = TtkDisconnectMessage();
  // The goodbye's send result is ignored; the line is hung up and the handle cleared regardless.
  SendMessage(bye);
  tdrv_Hangup(handle_);
  handle_ = 0;
  opened_ = false;
}

bool TtkPciDssClient::SendMessage(const std::vector<uint8_t>& body) {
  // Bodies above kTtkMaxBody are refused, as is any send without a connection.
  if (handle_ == 0 || body.size() > kTtkMaxBody) return false;
  std::vector<uint8_t> frame(2 + body.size());
  // The two-byte length goes high byte first: a 300-byte body starts with 0x01 0x2C.
  frame[0] = static_cast<uint8_t>(body.size() >> 8);
  frame[1] = static_cast<uint8_t>(body.size());
  std::memcpy(frame.data() + 2, body.data(), body.size());
  const int32_t sent = tdrv_Send(handle_, frame.data(), static_cast<uint32_t>(frame.size()));
  // A short send counts as a failure, and the message is not logged.
  if (sent < static_cast<int32_t>(frame.size())) return false;
  ttkLogMessage(body.data(), body.size(), '>');
  return true;
}

void TtkPciDssClient::SendCommandReply(const LongMessage& reply) {
  // Never sends more than the message buffer holds, whatever its length field says.
  const uint32_t length = std::min<uint32_t>(reply.msg()->length, reply.capacity());
  if (!SendCommand(reply.msg()->command, reply.msg()->data(), length)) {
    ReportString("The reply to the terminal was not sent");
  }
}

// Builds a "CMD" message from the name, the 12-character serial, a fresh random number, the
// two-byte command code, the configured terminal id if there is one, and the data.
bool TtkPciDssClient::SendCommand(uint16_t commandCode, const uint8_t* data, size_t length) {
  TtkTlvWriter tlv;
  tlv.Add(kTtkTagName, "CMD", 3);
  char serial[13] = {};
  drvGetSerialNumber(serial);
  tlv.Add(kTtkTagSerial, serial, 12);
  char number3[16];
  // Zero-padded to ten digits, so 42 becomes "0000000042"; a 32-bit value never needs more than
  // ten.
  std::snprintf(number3, sizeof number3, "%010u", static_cast<unsigned>(TtkRandom()));
  tlv.Add(kTtkTagNumber3, number3, 10);
  uint8_t command[2];
  common::WORD_MSB(commandCode, command);
  tlv.Add(kTtkTagCommand, command, sizeof command);
  char termId[64] = {};
  const std::string configured = PinpadServerText(PinpadServerKey::kTtkTermID);
  // Cut to 63 characters so termId stays zero-terminated; an empty setting leaves the tag out.
  std::memcpy(termId, configured.data(), std::min(configured.size(), sizeof termId - 1));
  if (termId[0] != '\0') tlv.AddText(kTtkTagTermId, termId, sizeof termId);
  tlv.Add(kTtkTagCommandData, data, length);
  return SendMessage(tlv.bytes());
}

uint16_t TtkPciDssClient::MasterCallToTerminal(uint8_t operation, uint8_t device, const std::vector<uint8_t>& body) {
  if (body.size() > 0xFFFF) return kResultBadData;
  // The header is the operation, the device, a zero byte and the body length low byte first: a
  // 300-byte body gives 0x2C 0x01.
  std::vector<uint8_t> packet = {operation, device, 0, static_cast<uint8_t>(body.size()),
                                 static_cast<uint8_t>(body.size() >> 8)};
  packet.insert(packet.end(), body.begin(), body.end());
  if (!SendCommand(kCmdMasterCall, packet.data(), packet.size())) return kResultFailure;
  // The terminal's reply is a "CMD" message whose command is its status.
  ConnectionSource source(handle_);
  TtkMessageReader reader;
  std::vector<uint8_t> message;
  const drv_deadline_t deadline = drvSetTimer(kTtkBigDataReplyMs);
  // Waits up to 12 s overall. Messages other than "CMD" are logged and skipped, and the first
  // "CMD" message's code is returned as the status.
  while (!drvCheckTimer(deadline)) {
    drvIdleWait(nullptr, 0, 0);
    const TtkRead read = reader.Next(source, kTtkSliceMs, deadline, message);
    // A read error or a message cut short ends the call at once.
    if (read == TtkRead::kFailed || read == TtkRead::kIncomplete) return kResultFailure;
    if (read != TtkRead::kMessage) continue;
    ttkLogMessage(message.data(), message.size(), '<');
    if (TtkMessageKind(message.data(), message.size()) != TtkKind::kCommand) continue;
    uint16_t status = 0;
    if (!TtkCommandCode(message.data(), message.size(), &status)) return kResultMalformedAnswer;
    return status;
  }
  ReportString("The terminal did not take the big data");
  return kResultFailure;
}

uint16_t TtkPciDssClient::BeforeRunComand(DavizParams& params, DavizResult& result) {
  uint16_t code = DavizCommand::BeforeRunComand(params, result);
  if (code != kResultOk) return code;
  // Sends the request id as big data under 0x5F62 once the base checks pass; the write's outcome
  // does not change the returned code.
  WriteBigData(0x5F62, params.GetRequestID());
  return kResultOk;
}

uint16_t TtkPciDssClient::WriteBigData(uint32_t tag, uint32_t value) {
  // The block goes to the terminal as master calls, each answered by a "CMD" message.
  return termWriteBigDataThrough(tag, value, [this](uint8_t operation, uint8_t device, const std::vector<uint8_t>& body) {
    return MasterCallToTerminal(operation, device, body);
  });
}

// While an abort is active, an abort message goes out at most every 400 ms, and because
// abortTimer_ starts expired the first goes at once. Otherwise a polling-off file asking for abort
// or cancel starts the abort.
void TtkPciDssClient::CheckAbort() {
  TerminatingController& controller = TerminatingController::instance();
  if (controller.isAbortActive()) {
    if (!drvCheckTimer(abortTimer_)) return;
    abortTimer_ = drvSetTimer(kTtkAbortSpacingMs);
    controller.nextTryNotificate();
    SendMessage(TtkAbortMessage());
    return;
  }
  const std::string off = pcc_MakeFullPath(kPollingOffFile, PathToCurrent);
  const uint8_t flag = GetTerminatingFlag(off.c_str());
  if (flag != kTerminateAbort && flag != kTerminateCancel) return;
  controller.setCurrentOperation(kTerminateAbort, 1);
  // Hands the flag file to TakeUpPollingOff once its request has been acted on.
  TakeUpPollingOff(off);
}

// Loops until a handler returns a result code. Each complete message restarts the answer timer, so
// commands and statuses keep the wait going.
uint16_t TtkPciDssClient::Receive(uint8_t operation, const std::vector<uint8_t>& request, DavizResult& result,
                                  DavizParams& params) {
  ConnectionSource source(handle_);
  TtkMessageReader reader;
  std::vector<uint8_t> body;
  const uint32_t waitMs = ProtocolTiming().terminalAnswerMs;
  drv_deadline_t timer = drvSetTimer(waitMs);
  for (;;) {
    drvIdleWait(nullptr, 0, 0);
    const TtkRead read = reader.Next(source, kTtkSliceMs, timer, body);
    if (read == TtkRead::kMessage) {
      ttkLogMessage(body.data(), body.size(), '<');
      const int32_t code = TtkHandleReply(*this, operation, request, body.data(), body.size(), result, params);
      if (code != kTtkContinue) return static_cast<uint16_t>(code);
      timer = drvSetTimer(waitMs);
      continue;
    }
    if (read == TtkRead::kFailed) {
      ReportString("Error reading from the terminal");
      return kResultFailure;
    }
    // A silent terminal or a half-received message gets an abort message and kResultPinpadSilent.
    if (read == TtkRead::kIncomplete || drvCheckTimer(timer)) {
      ReportString("No answer from the terminal");
      SendMessage(TtkAbortMessage());
      return kResultPinpadSilent;
    }
    // Abort checks run only on passes that brought no message.
    CheckAbort();
  }
}

uint16_t TtkPciDssClient::Perform(DavizParams& params, DavizResult& result) {
  TtkRequestExtras extras;
  // The INI chain is read before the request so that the same values can be marked after success.
  const IniUploadChain upload = ReadIniStringChainForUpload();
  extras.iniUpload = upload.tlv;
  TtkCollectExtras(params, extras);
  DavizParamsTtkWriter writer(&extras);
  params.Write(writer);
  // Errors in building or sizing the request return before any connection is made.
  if (!writer.ok()) return kCmdBadOperation;
  if (writer.bytes().size() > kTtkMaxBody) {
    ReportString("The request of %u bytes does not fit a message", static_cast<unsigned>(writer.bytes().size()));
    return kCmdBadArgument;
  }
  // Connects only if NewTtkPciDssClient did not already.
  if (handle_ == 0 && !Connect()) return kResultFailure;
  if (!SendMessage(writer.bytes())) {
    ReportString("The request was not sent to the terminal");
    // After a failed send the line is dropped without a goodbye.
    tdrv_Hangup(handle_);
    handle_ = 0;
    return kResultFailure;
  }
  const uint16_t code = Receive(params.GetOperType(), writer.bytes(), result, params);
  relay_.CloseAll();
  if (opened_ && !dontClose_) Disconnect();
  // Values are marked uploaded only on kResultOk, so a failed operation sends them again next
  // time.
  if (code == kResultOk) MarkIniChainUploaded(upload);
  return code;
}

std::unique_ptr<TtkPciDssClient> NewTtkPciDssClient(uint32_t address, uint16_t port, uint8_t operation) {
  auto client = std::make_unique<TtkPciDssClient>(address, port);
  char name[4];
  if (TtkMessageName(operation, name, nullptr)) client->Connect();
  return client;
}
