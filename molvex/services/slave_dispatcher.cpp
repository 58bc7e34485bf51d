/*
 * Serves slave requests. slvDoCommand walks the command packets of a request and lets the reply
 * shell prepare for each one. It sends each packet's operation through slvDoOpen, slvDoRead,
 * slvDoWrite or slvDoClose to Run, which takes the device handler from slvDeviceHandler.
 * slvMasterCall passes host channel packets to the relay and everything else to slvDoCommand. An
 * empty request only resets the per-run state through slvInternalInit, and slvDone ends the run's
 * check and closes the file service.
 */
#include "molvex/services/slave_dispatcher.h"

#include "molvex/services/file_service.h"
#include "molvex/services/host_relay.h"
#include "molvex/services/slave_devices.h"
#include "molvex/services/slave_state.h"
#include "molvex/services/ui_calls.h"
#include "common/result_codes.h"

namespace {

// Presets refused so that a handler which declines leaves that status; a device with no handler is
// answered ok with an empty body instead of being refused.
uint16_t Run(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  *status = kResultRefused;
  SlvDeviceHandler handler = slvDeviceHandler(request.device());
  if (handler == nullptr) {
    *status = kResultOk;
    return 0;
  }
  return handler(operation, request, reply, status);
}

}  // namespace

// Host channels 20 to 25 and unlisted codes get nullptr here, so a packet for them that reaches
// Run is accepted with no body.
SlvDeviceHandler slvDeviceHandler(uint8_t device) {
  switch (device) {
    case kSlvKeyboard: return slvKeyboardDevice;
    case kSlvPrinter: return slvPrinterDevice;
    case kSlvMagneticReader: return slvMagneticReaderDevice;
    case kSlvClock: return slvClockDevice;
    case kSlvBeeper: return slvBeeperDevice;
    case kSlvOperationData: return slvOperationDataDevice;
    case kSlvPcFile: return slvPcFileDevice;
    case kSlvMonitoring: return slvMonitoringDevice;
    case kSlvSignature: return slvSignatureDevice;
    case kSlvRebootNotice: return slvRebootNoticeDevice;
    case kSlvCardholderAnswer: return slvCardholderAnswerDevice;
    case kSlvMerchantCheque: return slvMerchantChequeDevice;
    case kSlvHeartBeat: return slvHeartBeatDevice;
    case kSlvFastFile: return slvFastFileDevice;
    case kSlvBigData: return slvBigDataDevice;
    default: return nullptr;
  }
}

uint16_t slvDoOpen(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  return Run(kSlvOpen, request, reply, status);
}
uint16_t slvDoRead(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  return Run(kSlvRead, request, reply, status);
}
uint16_t slvDoWrite(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  return Run(kSlvWrite, request, reply, status);
}
uint16_t slvDoClose(const CmdPacketView& request, LongMessageCmdPacketShell& reply, uint16_t* status) {
  return Run(kSlvClose, request, reply, status);
}

// Clears the reply's command and length first, so every exit after the null check leaves an empty
// reply; with no reply buffer nothing is written and the request is refused.
uint16_t slvDoCommand(LongMessage& reply, const LongMessage& request) {
  if (reply.msg() == nullptr) return kResultRefused;
  reply.msg()->command = 0;
  reply.msg()->length = 0;
  const uint32_t size = MessageDataSize(request);
  if (size == 0) {
    slvInternalInit();
    return kResultOk;
  }
  LongMessageCmdPacketShell shell(reply);
  uint16_t status = kResultOk;
  // A request may carry several packets one after the other: each is served
  // in turn, and the reply answers the last one served.
  uint32_t offset = 0;
  // For example, a first packet declaring 10 body bytes moves offset by the header size plus 10,
  // to where the next packet starts.
  while (offset < size) {
    CmdPacketView packet = CmdPacketView::OfMessage(request, offset);
    if (!packet.complete()) {
      // A request too short for a packet is refused; a few stray bytes
      // after a served packet are left alone.
      if (offset == 0) status = kResultRefused;
      break;
    }
    if (!shell.Prepare(packet)) {
      status = kResultBadData;
      break;
    }
    uint16_t body = 0;
    status = kResultOk;
    // An unknown operation keeps body 0 and status ok, so the walk goes on to the next packet.
    switch (packet.operation()) {
      case kSlvOpen: body = slvDoOpen(packet, shell, &status); break;
      case kSlvRead: body = slvDoRead(packet, shell, &status); break;
      case kSlvWrite: body = slvDoWrite(packet, shell, &status); break;
      case kSlvClose: body = slvDoClose(packet, shell, &status); break;
      default: break;
    }
    // The body length is set before the status check, so a failing handler's body still goes out;
    // the first failing packet ends the walk and its status becomes the reply's.
    shell.SetBodyLength(body);
    if (status != kResultOk) break;
    offset += kCmdPacketHeader + packet.declaredLength();
  }
  shell.Finish(status);
  return status;
}

// An incomplete packet is never relayed; it falls to slvDoCommand, which refuses it when it is the
// first packet of the request.
uint16_t slvMasterCall(HostRelay& relay, LongMessage& reply, const LongMessage& request) {
  CmdPacketView packet = CmdPacketView::OfMessage(request);
  if (packet.complete() && packet.device() >= kSlvFirstHostChannel && packet.device() <= kSlvLastHostChannel) {
    return relay.MasterCallComms(reply, request);
  }
  return slvDoCommand(reply, request);
}

// Resets only the card, the UI's card state and the printing flags; the file service, captures,
// cardholder text and reboot wait keep their values.
extern "C" void slvInternalInit() {
  SlaveState& state = slvState();
  state.card = SlaveMagneticCard{};
  slvUi().setCardState(0);
  state.realPrinting = true;
  state.printingError = false;
}

extern "C" void slvInit() { slvInternalInit(); }

extern "C" void slvDone() {
  slvUi().doneNewCheck();
  slvCloseFileService();
}
