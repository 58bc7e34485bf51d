/*
 * Runs one payment operation through a set of pluggable steps. RunOperation stamps the request
 * identifier and extra tags, opens the cheque, removes the previous run's outputs and reloads the
 * optional parameters when needed. It can answer locally through CheckSupportedHandler; otherwise
 * it opens the PC screens if wanted, asks create_client for a command client and executes it.
 * Afterwards it closes the cheque and, for some failures, reopens it. DoRunStub runs the same path
 * with the steps installed by SetRunSteps, which sit in a required hook checked by
 * HasRequiredSteps.
 */
#include "molvex/run/operation_run.h"

#include <unistd.h>

#include "molvex/model/last_error.h"
#include "molvex/model/operation_table.h"
#include "common/result_codes.h"
#include "molvex/model/vas_xml.h"
#include "molvex/platform/hook.h"
#include "molvex/run/check_supported.h"
#include "molvex/ui/signature_image.h"
#include "pc/ini_access.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "pc/schedule.h"

namespace {

// The same canvas is passed when the cheque is first opened and when it is reopened after an
// error.
constexpr int kChequeCanvas = 2;

// The four mandatory steps must be set, and the two optional-parameter steps must be both set or
// both null. For example, only load_optional_params set gives false.
bool HasRequiredSteps(const OperationRunSteps* const& steps) {
  return steps->open_printer != nullptr && steps->done_new_check != nullptr &&
         steps->open_console_display != nullptr && steps->create_client != nullptr &&
         (steps->has_no_indexed_optional_params == nullptr) == (steps->load_optional_params == nullptr);
}

// DoRunStub refuses to run while this hook is empty.
Hook<const OperationRunSteps*> g_runSteps{"run: operation steps", HookNeed::kRequired, HasRequiredSteps};

// What the previous run left for the POS must not be taken for this run's.
void RemovePreviousResults() {
  // The unlink result is ignored, so a response file that is already gone is no error.
  unlink(pcc_MakeFullPath("e", PathToResult).c_str());
  termDeleteDefaultSignatures();
  ClearVasXmlFile();
}

}  // namespace

// Only the listed failure codes can discard the cheque, and only for operations the table marks
// kOperClearsCheque. Success and every other code keep it.
bool ClearChequeOnError(const DavizParams& params, uint16_t code) {
  switch (code) {
    case kResultFailure:
    case kResultInterrupted:
    case kResultCancelledAtPinpad:
    case kResultPinpadSilent:
    case kResultHostLost:
    case kResultAnswerIncomplete:
    case kResultRestoreNeeded:
    case kResultNoAnswerLeft: return davizOperationDoes(params.GetOperType(), kOperClearsCheque);
    default: return false;
  }
}

uint16_t RunOperation(DavizParams& params, DavizResult& result, const OperationRunSteps& steps) {
  const uint8_t operation = params.GetOperType();
  params.GenerateRequestID();
  // The currency goes in little-endian: 643 (0x0283) is stored as "8302". Zero adds no tag.
  if (params.GetCurrencyType() != 0) params.AddWordToExtraData(0x5F2A, params.GetCurrencyType());
  // Outside the scheduled time the totals run without the parameter download.
  if (davizOperationDoes(operation, kOperTotals) && !pcc_IsTimeForRDL()) params.AddByteToExtraData(0xDF45, 1);

  // Decided once, so the cheque is closed only if this run opened it.
  const bool prints = !davizOperationDoes(operation, kOperNoCheque);
  if (prints) steps.open_printer(kChequeCanvas);
  RemovePreviousResults();
  // Both pointers are checked here because tests pass their own steps straight to RunOperation,
  // bypassing the hook's validator.
  if (steps.has_no_indexed_optional_params != nullptr && steps.load_optional_params != nullptr &&
      steps.has_no_indexed_optional_params()) {
    steps.load_optional_params();
  }

  CheckSupportedHandler check_supported(params, result);
  // A local answer returns at once. The screens, the client, done_new_check and the LastError
  // update are all skipped.
  if (check_supported.FillFromLocalCash()) return kResultOk;

  if (!davizOperationDoes(operation, kOperNoScreens) && Ini_IsShowScreens() != 0) {
    params.AddFlags(kDavizFlagShowScreens);
    steps.open_console_display();
  }

  // Starts as not-supported, so a create_client that returns nothing without setting code still
  // yields a failure code.
  uint16_t code = kResultNotSupported;
  std::unique_ptr<IOperationClient> client = steps.create_client(params, code);
  // A client that comes back with a non-zero code is dropped without being executed, and that code
  // is returned.
  if (client != nullptr && code == kResultOk) {
    client->SetDontCloseTerminalConnection();
    params.AddFlags(kDavizFlagExecuting);
    code = client->Execute(params, result);
  }
  if (prints) {
    steps.done_new_check();
    // Reopening the printer after closing the cheque starts a fresh one, which discards the failed
    // operation's cheque.
    if (ClearChequeOnError(params, code)) {
      ReportString("Clear cheque on error %d", code);
      steps.open_printer(kChequeCanvas);
    }
  }
  // The client is destroyed here, before the code is recorded and returned.
  client.reset();
  LastError() = code;
  return code;
}

void SetRunSteps(const OperationRunSteps* steps) { g_runSteps.Set(steps); }

// Without installed steps the run fails with kResultFailure, which is also stored as the last
// error.
uint16_t DoRunStub(DavizParams& params, DavizResult& result) {
  if (!g_runSteps) {
    ReportString("The operation's steps are not installed");
    LastError() = kResultFailure;
    return kResultFailure;
  }
  return RunOperation(params, result, *g_runSteps.get());
}
