/*
 * Runs one operation through Perform and handles the steps around it. Execute first tries to fetch
 * the result of a session cut off earlier. Otherwise it writes the session file and performs the
 * operation. After a lost answer it runs a restore operation (kOpRestoreLast) for the last
 * transaction. ResetAbortedSession and RestoreLastTransaction both call the virtual Perform, so a
 * subclass sets the transport, and its WaitForPinpad sets the pause before a restore.
 */
#include "molvex/protocol/daviz_command.h"

#include <cstdio>

#include "molvex/link/message_link.h"
#include "molvex/link/port_service.h"
#include "molvex/platform/idle.h"
#include "molvex/platform/msec_counter.h"
#include "molvex/protocol/session_file.h"
#include "molvex/ui/cheque_spool.h"
#include "molvex/ui/printer_driver.h"
#include "pc/report.h"
#include "common/result_codes.h"

namespace {
constexpr int kChequeCanvas = 2;
}

uint16_t DavizCommand::BeforeRunComand(DavizParams& params, DavizResult&) {
  // Only operations that keep a session write the session file; this step always returns
  // kResultOk.
  if (params.GetOperType() != kOpNoSession) {
    DavizSessionWriter writer;
    params.Write(writer);
  }
  return kResultOk;
}

uint16_t DavizCommand::AfterRunCommand(DavizParams& params, DavizResult& result, uint16_t code) {
  // The code passes through unchanged unless the session status must be saved and the code marks a
  // lost answer; only then does the restore's code replace it.
  if (!tspNeedSaveSessionStatus(params) || !IsLostAnswerCode(code)) return code;
  ReportString("Result:%d. Try to restore transaction", code);
  return RestoreLastTransaction(params, result, code);
}

uint16_t DavizCommand::RestoreLastTransaction(const DavizParams& params, DavizResult& result, uint16_t) {
  // The PIN pad port is closed before WaitForPinpad pauses and the restore runs.
  drvCloseComPort(static_cast<int8_t>(PINPAD_PORT()));
  // The cheque of the lost operation is discarded: operation 52 prints its own.
  termDoneNewCheck();
  drvOpenPrinter(kChequeCanvas);

  DavizParams restore;
  restore.SetOperType(kOpRestoreLast);
  restore.SetRequestID(params.GetRequestID());
  restore.AddFlags(kDavizFlagExecuting);
  char track2[16];
  // The request id goes into track2 as lowercase hex, e.g. 0x12AB gives "12ab" with n = 4; a
  // 32-bit id needs at most 8 digits, so 16 bytes suffice, and a failed snprintf gives an empty
  // track.
  int n = std::snprintf(track2, sizeof track2, "%x", static_cast<unsigned>(params.GetRequestID()));
  restore.SetTrack2(track2, n > 0 ? static_cast<size_t>(n) : 0);
  restore.AddByteToExtraData(kTagRestoredOperation, params.GetOperType());
  // Anything the lost operation left in result is dropped, so only the restore's answer fills it.
  result.Clear();
  WaitForPinpad();
  // The purchase stays started until operation 52 has given its result: its
  // answer marks operation 52 (which keeps no session) as answered, and only
  // then is the purchase marked finished.
  tspDropSessionStatus();
  const uint16_t code = Perform(restore, result);
  // When no status is pending after the restore, the lost operation is not marked finished, but
  // the restore's code is still returned.
  if (tspSessionStatusPending()) {
    tspDropSessionStatus();
    tspMarkSessionFinishedAfterResult(params);
  } else {
    ReportString("The last transaction was not restored (%d): its session stays open", code);
  }
  return code;
}

void DavizCommand::WaitForPinpad() {
  // Fixed one-second pause taken in 20 ms idle waits instead of one blocking sleep.
  drv_deadline_t deadline = drvSetTimer(1000);
  while (!drvCheckTimer(deadline)) drvIdleWait(nullptr, 0, 20);
}

bool DavizCommand::ResetAbortedSession(const DavizParams& params, DavizResult& result) {
  if (!IsSessionRestoreSupported()) return false;
  uint32_t id = tspReadRequestIDAbortedSession(params);
  // An id of 0 means there is no aborted session to recover.
  if (id == 0) return false;
  ReportString("Session %d was aborted. Try to restore last session result.", static_cast<int>(id));
  // The status request copies the caller's params and changes only the operation type and request
  // id.
  DavizParams status(params);
  status.SetOperType(kOpStatus);
  status.SetRequestID(id);
  uint16_t code = Perform(status, result);
  if (code == kResultOk) {
    tspResetSessionStatusAfterResult();
    ReportString("Result of the session %d was restored succesfully.", static_cast<int>(id));
    return true;
  }
  ReportString("Found session %d with result %d will be cancelled.", static_cast<int>(id), code);
  // Whatever the status request left in the result belongs to no operation.
  result.Clear();
  return false;
}

uint16_t DavizCommand::Execute(DavizParams& params, DavizResult& result) {
  // When an aborted session's result is recovered, that result is returned as success and the
  // requested operation is not run in this call.
  if (ResetAbortedSession(params, result)) return kResultOk;
  uint16_t code = BeforeRunComand(params, result);
  // Perform runs only after a successful setup step, but AfterRunCommand always gets the final
  // code.
  if (code == kResultOk) code = Perform(params, result);
  return AfterRunCommand(params, result, code);
}
