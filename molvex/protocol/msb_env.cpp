/*
 * Environment of an MSB session. It owns the host relay and, through it, the notifications. It
 * sends messages to the PIN pad port and passes PIN pad requests to slvMasterCall. Terminate
 * requests, from the controller or the polling-off file, become abort notification handlers. Run
 * sets up screens and the link speed, then passes this object to tspRunDavizCommandMsb, which
 * receives it as its environment.
 */
#include "molvex/protocol/msb_env.h"

#include <cstdio>
#include <memory>
#include <string>

#include "molvex/link/message_link.h"
#include "molvex/link/port_service.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/platform/system.h"
#include "molvex/protocol/msb_session.h"
#include "molvex/protocol/terminating.h"
#include "molvex/services/slave_dispatcher.h"
#include "molvex/ui/console_display.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"

namespace {

// These operation types never have screens added.
bool OperationHidesScreens(uint8_t op) { return op == 29 || op == 30 || op == 31 || op == 47 || op == 53; }

void OpenConsoleDisplay() {
  ISystem* system = ISystem::Instance();
  if (system == nullptr) return;
  if (auto* display = dynamic_cast<TLinConsoleDisplay*>(system->GetDevice(DEVICE_DISPLAY))) display->Open();
}

void PauseWithIdle(uint32_t ms) {
  drv_deadline_t deadline = drvSetTimer(ms);
  while (!drvCheckTimer(deadline)) drvIdleWait(nullptr, 0, 10);
}

}  // namespace

MsbDavizEnv::MsbDavizEnv(char modelLetter, uint8_t capabilities)
    : modelLetter_(modelLetter), capabilities_(capabilities) {
  // Only the notifications bit of the capabilities reaches the relay's session flags.
  relay_.SetSessionFlags(capabilities & kCapNotifications);
}

void MsbDavizEnv::Send(LongMessage& message) {
  // The message id is set before every send.
  tspFixLongMessageID(message.msg());
  tspSendInfoMessage(static_cast<int8_t>(PINPAD_PORT()), &message);
}

uint16_t MsbDavizEnv::MasterCall(const LongMessage& request, LongMessage& reply) {
  return slvMasterCall(relay_, reply, request);
}

uint16_t MsbDavizEnv::MasterCallComms(const LongMessage& request, LongMessage& reply) {
  return relay_.MasterCallComms(reply, request);
}

void MsbDavizEnv::MasterCallReturnError(uint16_t code, LongMessage& reply) {
  reply.msg()->command = static_cast<uint8_t>(code);
  // A zero code leaves the length alone, so a success reply keeps its data.
  if (code != 0) reply.msg()->length = 0;
}

uint16_t MsbDavizEnv::Run(DavizParams& params, DavizResult& result) {
  // Screens are added only when not already requested, allowed for the operation and enabled in
  // the INI; the console display opens only then.
  if ((params.GetFlags() & kDavizFlagShowScreens) == 0 && !OperationHidesScreens(params.GetOperType()) &&
      Ini_IsShowScreens()) {
    params.AddFlags(kDavizFlagShowScreens);
    OpenConsoleDisplay();
  }
  relay_.SetHighSpeedLink(drvIsHighSpeedConnection(static_cast<int8_t>(PINPAD_PORT())));
  return tspRunDavizCommandMsb(params, result, *this);
}

void MsbDavizEnv::ProcessTerminatingFlag(uint8_t flag) {
  const TerminatingKind* kind = GetTerminatingKind(flag);
  if (kind == nullptr) return;
  ReportString("Run %s notify (retry %d times)", kind->name, static_cast<int>(kind->tries));
  notifications().SetHandler(std::make_unique<AbortNotifyHandler>(*kind));
}

void MsbDavizEnv::ProcessTerminatingFlags() {
  TerminatingController& controller = TerminatingController::instance();
  const uint8_t current = controller.getCurrentOperation();
  // A controller flag in this range is handled and the controller reset, and the polling-off file
  // is not read.
  if (current >= kTerminateCancel && current <= kTerminateLoan) {
    ProcessTerminatingFlag(current);
    controller.reset();
    return;
  }
  const std::string off = pcc_MakeFullPath(kPollingOffFile, PathToCurrent);
  const TerminatingFile file = ReadTerminatingFile(off.c_str());
  if (!file.present) {
    // Gone: a new invalid text is worth a new warning.
    warnedInvalidText_ = false;
    return;
  }
  if (!file.readable) {
    // An unreadable file costs a 100 ms idle pause and a log line; nothing else is done with it.
    PauseWithIdle(100);
    ReportString("Error reading file %s", kPollingOffFile);
    return;
  }
  // A file whose text gives no flag is warned about once, until it disappears.
  if (file.flag == kTerminateNone) {
    if (!warnedInvalidText_) {
      ReportString("WARNING! Invalid text in %s: '%s'", kPollingOffFile, file.text.c_str());
      warnedInvalidText_ = true;
    }
    return;
  }
  ProcessTerminatingFlag(file.flag);
  // TakeUpPollingOff runs only after the handler for the file's flag is set.
  TakeUpPollingOff(off);
}

void MsbDavizEnv::EndSession() {
  // Closes the relay's channels and clears the notification handlers, so the next session starts
  // with none.
  relay_.CloseAll();
  notifications().Clear();
}
