/*
 * Runs one command session with the PIN pad. It sends the operation request, then loops receiving
 * messages, answering master calls and screen requests, until a final answer arrives, the
 * heartbeat expires, or reconnection fails. A master call reply announcing a reboot closes the
 * port and starts a reconnection deadline. Reconnect then reopens the port in timed slices, and
 * the first good message returns the session to normal. The session state, the shared
 * HeartBeatObject and the expected answer id tie these steps together; Run must be called once per
 * session.
 */
#include "molvex/protocol/msb_session.h"

#include <algorithm>

#include "molvex/link/link_results.h"
#include "molvex/link/message_link.h"
#include "molvex/link/pinpad_check.h"
#include "molvex/link/port_discovery.h"
#include "molvex/link/port_service.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/protocol/daviz_command.h"
#include "molvex/protocol/heartbeat.h"
#include "molvex/protocol/msb_answer.h"
#include "molvex/protocol/msb_env.h"
#include "molvex/protocol/msb_request.h"
#include "molvex/protocol/protocol_timings.h"
#include "molvex/protocol/screen_request.h"
#include "molvex/protocol/session_file.h"
#include "molvex/services/command_packet.h"
#include "molvex/services/file_service.h"
#include "molvex/services/notifications.h"
#include "molvex/services/slave_state.h"
#include "pc/report.h"
#include "common/result_codes.h"

namespace {

// The waits between reopening attempts are taken in pieces of at most this many milliseconds, each
// spent in drvIdleWait.
constexpr uint32_t kReconnectStepMs = 200;
// Appears only in the reboot log line.
constexpr int kRebootStatus = 10;

int8_t Port() { return static_cast<int8_t>(PINPAD_PORT()); }

class MsbSession {
 public:
  MsbSession(DavizParams& params, DavizResult& result, MsbDavizEnv& env)
      : params_(params), result_(result), env_(env), heartbeat_(HeartBeatObject::Instance()) {}

  uint16_t Run();

 private:
  // Each returns true when the session ends, with code_ set.
  bool Receive();
  bool Serve();
  bool CheckHeartbeat();
  bool Reconnect();
  void ServeMasterCall();
  void ServeScreen();
  bool FinalAnswer();
  void StartReboot();
  uint16_t AwaitWelcome();
  // Stores the session's result and returns true, so a handler can end the loop with return
  // End(code).
  bool End(uint16_t code) {
    code_ = code;
    return true;
  }

  DavizParams& params_;
  DavizResult& result_;
  MsbDavizEnv& env_;
  HeartBeatObject& heartbeat_;
  // Holds the sent request; its id gives answerId_ and appears in the mismatch log.
  LongMessageDynamic request_;
  LongMessageDynamic message_;
  // Reused for the reply to each master call and screen request.
  LongMessageDynamic reply_;
  // The request id with the top bit set: id 7 gives 0x80000007.
  uint32_t answerId_ = 0;
  int state_ = kSessionNormal;
  // Set by StartReboot; after it, the final answer is followed by the welcome screen test.
  bool rebooted_ = false;
  // The deadline for the whole reconnection after a reboot.
  drv_deadline_t reconnectTimer_ = 0;
  uint16_t code_ = kResultOk;
};

uint16_t MsbSession::Run() {
  // If sending fails, the session status is marked and the code returned before the loop starts,
  // so EndSession is not called.
  uint16_t sent = SendPinpadMMCommand(params_, request_, (env_.capabilities() & kCapTlvRequest) != 0);
  if (sent != kResultOk) {
    ReportString("Error start operation:%d. Clear session status", sent);
    tspMarkSessionStatus(params_, true);
    return sent;
  }
  answerId_ = request_.msg()->id | kFinalAnswerIdBit;

  const uint32_t lost = heartbeat_.lostLimitMs();
  // A dynamic heartbeat with a nonzero lost limit waits that limit; otherwise it waits heartbeatMs
  // (140000 by default).
  heartbeat_.SetTimeoutMs(heartbeat_.dynamic() && lost != 0 ? lost : ProtocolTiming().heartbeatMs);
  heartbeat_.Restart();
  ReportString("Start tmo %d", static_cast<int>(heartbeat_.timeoutMs() + HeartBeatObject::kSlackMs));

  // Each pass receives first, then runs terminating flags, notifications and idle work, then
  // checks the heartbeat. It tries to reconnect only while the port is closed for a reboot. Every
  // exit from the loop passes through EndSession and closes the file service.
  for (;;) {
    if (Receive()) break;
    env_.ProcessTerminatingFlags();
    env_.notifications().RefreshNotifications(nullptr);
    env_.notifications().SendNotifications(env_);
    drvIdleWait(nullptr, 0, 0);
    if (CheckHeartbeat()) break;
    if (state_ == kSessionRebooting && Reconnect()) break;
  }
  env_.EndSession();
  slvCloseFileService();
  return code_;
}

bool MsbSession::Receive() {
  uint16_t got = tspGetCommandFromController(&message_);
  // Bad data on the first message after reopening means the PIN pad is not ready yet. The port is
  // closed again and Reconnect retries within the same deadline. In any other state, bad data ends
  // the session.
  if (got == kResultBadData) {
    if (state_ == kSessionReconnected) {
      drvCloseComPort(Port());
      state_ = kSessionRebooting;
      return false;
    }
    ReportString("Error retrieving data from port: %d", got);
    return End(kResultFailure);
  }
  // An incomplete message ends the session only when it carries the final answer's id; otherwise
  // it is dropped.
  if (got == kResultNotCompleted) {
    if (message_.msg()->id == answerId_) {
      ReportString("Not all frames received from port: %d", got);
      return End(kResultAnswerIncomplete);
    }
    return false;
  }
  if (got != kResultOk) return false;
  // The first whole message after reopening returns the session to normal and the heartbeat wait
  // to heartbeatMs.
  if (state_ == kSessionReconnected) {
    state_ = kSessionNormal;
    heartbeat_.SetTimeoutMs(ProtocolTiming().heartbeatMs);
    ReportString("Set wait pinpad timeout to %d", static_cast<int>(heartbeat_.timeoutMs()));
  }
  env_.notifications().RefreshNotifications(&message_);
  bool ended = Serve();
  // Each message that is served counts as a sign of life.
  heartbeat_.Restart();
  return ended;
}

bool MsbSession::Serve() {
  switch (message_.msg()->command) {
    case kMasterCallCommand:
      ServeMasterCall();
      return false;
    case kScreenRequestCommand:
      ServeScreen();
      return false;
    // Every command other than a master call or screen request is taken as a candidate final
    // answer.
    default:
      return FinalAnswer();
  }
}

void MsbSession::ServeMasterCall() {
  reply_.clear();
  reply_.msg()->length = 0;
  env_.MasterCall(message_, reply_);
  const uint8_t command = reply_.msg()->command;
  // kReplyNone sends nothing. A reply goes back under the incoming message's id, and goes fast
  // only on a high-speed link with the capability and more than 2048 data bytes.
  if (command != kReplyNone) {
    const bool fast = drvIsHighSpeedConnection(Port()) && (env_.capabilities() & kCapFastReplies) != 0 &&
                      reply_.msg()->length > kFastReplyMinimum;
    uint32_t id = message_.msg()->id;
    tspReturnResultToControllerEx(reply_.msg(), &id, fast);
  }
  // The reboot starts after the reply is sent, so the reply goes out before the port is closed.
  if (command == kReplyRebooting) StartReboot();
}

void MsbSession::ServeScreen() {
  reply_.clear();
  reply_.msg()->length = 0;
  reply_.msg()->command = static_cast<uint8_t>(tspcmdRunScreen(message_, reply_));
  uint32_t id = message_.msg()->id;
  tspReturnResultToControllerEx(reply_.msg(), &id, false);
}

void MsbSession::StartReboot() {
  // The announced reboot time is at least kMinRebootWaitMs and is divided by rebootDivisor. For
  // example, 90000 gives a 90000 ms deadline with divisor 1, and 9000 with divisor 10.
  const uint32_t announced = std::max<uint32_t>(slvGetRebootTimeout(), kMinRebootWaitMs);
  const uint32_t rebootMs = announced / ProtocolTiming().rebootDivisor;
  reconnectTimer_ = drvSetTimer(rebootMs);
  drvCloseComPort(Port());
  state_ = kSessionRebooting;
  heartbeat_.TouchLast();
  // A dynamic heartbeat waits at least heartbeatMs during the reboot.
  if (heartbeat_.dynamic()) heartbeat_.SetTimeoutMs(std::max(rebootMs, ProtocolTiming().heartbeatMs));
  ReportString("Status %d. Timeout %d. Dynamic tmo:%s", kRebootStatus, static_cast<int>(heartbeat_.timeoutMs()),
               heartbeat_.dynamic() ? "on" : "off");
  heartbeat_.Restart();
  rebooted_ = true;
}

bool MsbSession::FinalAnswer() {
  const uint32_t id = message_.msg()->id;
  // Answers carrying another id are logged and ignored, and the session keeps waiting.
  if (id != answerId_ && id != kAnyRequestAnswerId && id != pplink::kLegacyMessageId) {
    ReportString("The response MsgId=%d does not match the request MsgId=%d. The response ignored",
                 static_cast<int>(id), static_cast<int>(request_.msg()->id));
    return false;
  }
  uint16_t code = RecvPinpadMMCommand(params_, result_, message_, rebooted_);
  // Without a reboot, or on an error, the answer's code ends the session directly.
  if (code != kResultOk || !rebooted_) return End(code);
  const uint16_t welcome = AwaitWelcome();
  if (MessageDataSize(message_) == 0) {
    // An empty answer: the welcome test is all there is to go by.
    if (welcome == kResultOk) tspMarkSessionAnswered(params_, welcome);
    return End(welcome);
  }
  // The answer that was read is the operation's result (the bank may have
  // approved it); the PIN pad's state afterwards does not change it.
  if (welcome != kResultOk) ReportString("Pinpad test after the answer failed: %d", welcome);
  return End(kResultOk);
}

uint16_t MsbSession::AwaitWelcome() {
  ReportString("Wait for pinpad welcome screen...");
  const ProtocolTimings& t = ProtocolTiming();
  // The welcome screen is first awaited for the full welcomeScreenMs. After that, TestPinpadOK is
  // repeated with pauses while it gives kResultFailure. Any other code returns at once, and the
  // last code returns when welcomeTestMs runs out.
  drv_deadline_t wait = drvSetTimer(t.welcomeScreenMs);
  while (!drvCheckTimer(wait)) drvIdleWait(nullptr, 0, 20);
  drv_deadline_t deadline = drvSetTimer(t.welcomeTestMs);
  T_PinpadProperties properties;
  uint16_t code = kResultFailure;
  for (;;) {
    code = TestPinpadOK(&properties, params_.GetCurrencyType(), params_.GetCardType(), nullptr);
    if (code != kResultFailure || drvCheckTimer(deadline)) return code;
    drv_deadline_t pause = drvSetTimer(t.welcomeTestPauseMs);
    while (!drvCheckTimer(pause)) drvIdleWait(nullptr, 0, 20);
  }
}

// Expiry ends the session as silent. The exception is a dynamic heartbeat with a lost limit:
// there, a PIN pad last heard from less than the limit ago gets a fresh wait. For example, with a
// 30000 ms limit and 20000 ms since the last sign, the heartbeat restarts.
bool MsbSession::CheckHeartbeat() {
  if (!heartbeat_.Expired()) return false;
  if (heartbeat_.dynamic() && heartbeat_.lostLimitMs() != 0) {
    ReportString("Lost packet!");
    if (heartbeat_.SinceLastMs() >= heartbeat_.lostLimitMs()) return End(kResultPinpadSilent);
    heartbeat_.Restart();
    return false;
  }
  return End(kResultPinpadSilent);
}

// A model letter of 0, 'q', 'j' or 'p' gives 40000 ms; 'k', 'g' or 'K' gives 30000 ms; any other
// gives 20000 ms.
uint32_t RebootSliceMs(char modelLetter) {
  switch (modelLetter) {
    case 0: case 'q': case 'j': case 'p': return 40000;
    case 'k': case 'g': case 'K': return 30000;
    default: return 20000;
  }
}

// Blocks without receiving messages until the port opens or the deadline passes. Each attempt
// first waits the smaller of the slice and the time left. For example, with a 20000 ms slice and
// 50000 ms left, the waits are 20000, 20000 and then 10000. When the last attempt fails, the time
// left is no more than the wait, and the session ends as a failure.
bool MsbSession::Reconnect() {
  const uint32_t slice = RebootSliceMs(env_.modelLetter()) / ProtocolTiming().rebootDivisor;
  for (;;) {
    if (drvCheckTimer(reconnectTimer_)) {
      ReportString("Error restoring connection after pinpad reboot.");
      return End(kResultFailure);
    }
    const uint64_t now = drvGetTimeMSec64();
    const uint64_t left = reconnectTimer_ > now ? reconnectTimer_ - now : 0;
    const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(slice, left));
    for (uint32_t waited = 0; waited < wait;) {
      const uint32_t step = std::min(kReconnectStepMs, wait - waited);
      drv_deadline_t pause = drvSetTimer(step);
      while (!drvCheckTimer(pause)) drvIdleWait(nullptr, 0, 20);
      waited += step;
    }
    // On success the loop resumes receiving; the first message then decides whether the PIN pad is
    // really back.
    if (drvOpenComPort(Port(), PORT_SPEED(), 0) == 0) {
      state_ = kSessionReconnected;
      return false;
    }
    // The port is closed after a failed open, before the next attempt.
    drvCloseComPort(Port());
    if (left <= wait) {
      ReportString("Error restoring connection after pinpad reboot.");
      return End(kResultFailure);
    }
  }
}

}  // namespace

uint16_t tspRunDavizCommandMsb(DavizParams& params, DavizResult& result, MsbDavizEnv& env) {
  MsbSession session(params, result, env);
  return session.Run();
}
