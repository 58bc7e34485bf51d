/*
 * The MSB client's steps around an operation. Before the run it extends the base session write by
 * sending the merchant cheque and storing the request id in the PIN pad's big-data store. Before a
 * restore it waits for the PIN pad using the configured timings.
 */
#include "molvex/protocol/msb_client.h"

#include "molvex/link/message_link.h"
#include "molvex/link/pinpad_check.h"
#include "molvex/link/port_discovery.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/services/big_data.h"
#include "molvex/protocol/protocol_timings.h"
#include "molvex/services/capture_services.h"
#include "pc/report.h"
#include "common/result_codes.h"

uint16_t MsbPciDssClient::WriteBigData(uint32_t tag, uint32_t value) { return termWriteBigData(tag, value); }

uint16_t MsbPciDssClient::BeforeRunComand(DavizParams& params, DavizResult& result) {
  uint16_t code = DavizCommand::BeforeRunComand(params, result);
  if (code != kResultOk) return code;
  if ((params.GetFlags() & kDavizFlagMerchantCheque) != 0 && params.GetMerchantCheque() != nullptr) {
    const char* text = params.GetMerchantCheque();
    uint32_t length = slvGetMerchantChequeLength(text);
    uint16_t sent = masterMerchantChequeSend(static_cast<int8_t>(PINPAD_PORT()), params.GetRequestID(), text, length);
    // A failed cheque send is only logged; the operation goes ahead.
    if (sent != kResultOk) ReportString("Merchant cheque not sent: %d", sent);
  }
  uint16_t stored = WriteBigData(RequestIdTag(), params.GetRequestID());
  // kResultNotSupported is expected when no big-data sender is installed, so only other failures
  // are logged.
  if (stored != kResultOk && stored != kResultNotSupported) ReportString("Request id not stored: %d", stored);
  // Returns success even when the cheque or request id could not be sent.
  return kResultOk;
}

void MsbPciDssClient::WaitForPinpad() {
  const ProtocolTimings& t = ProtocolTiming();
  drv_deadline_t pause = drvSetTimer(t.pinpadRecoveryPauseMs);
  while (!drvCheckTimer(pause)) drvIdleWait(nullptr, 0, 20);
  T_PinpadProperties properties;
  uint8_t speed = PORT_SPEED();
  stubWaitForPinpad(t.pinpadRecoveryTestMs, 1000, &speed, &properties, 0, 0, nullptr);
  // The port speed found while waiting is kept for later exchanges.
  PORT_SPEED() = speed;
}

// Session restore is offered only when NextMessageId is not 0.
bool MsbPciDssClient::IsSessionRestoreSupported() { return NextMessageId() != 0; }
