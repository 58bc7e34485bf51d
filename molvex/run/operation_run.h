// The run of one operation against the PIN pad, and the seams through which
// the printer, console and command-client layers take part in it.
#pragma once

#include <cstdint>
#include <memory>

#include "molvex/model/daviz_params.h"
#include "molvex/model/daviz_result.h"
#include "molvex/protocol/operation_client.h"

// The steps of a run that belong to the layers below the run. The program
// installs its own (`SetRunSteps`, run by `DoRunStub`); tests of the run's
// order pass their own to RunOperation. Every step is required but the
// optional parameter load (both of its steps or neither).
struct OperationRunSteps {
  void (*open_printer)(int canvas);  // starts a new cheque file
  void (*done_new_check)();          // closes the cheque
  void (*open_console_display)();    // screens on the PC
  bool (*has_no_indexed_optional_params)();  // optional
  void (*load_optional_params)();            // optional
  // The command client for the operation; code says why when there is none,
  // and a client with a non-zero code is discarded unused.
  std::unique_ptr<IOperationClient> (*create_client)(DavizParams& params, uint16_t& code);
};

// Runs the operation with the given steps; its 16-bit result code.
uint16_t RunOperation(DavizParams& params, DavizResult& result, const OperationRunSteps& steps);

// The program's own steps, run by DoRunStub.
void SetRunSteps(const OperationRunSteps* steps);
// Runs the operation with the installed steps; its 16-bit result code (0 = success).
uint16_t DoRunStub(DavizParams& params, DavizResult& result);

// Whether the cheque printed so far must be discarded after this code.
bool ClearChequeOnError(const DavizParams& params, uint16_t code);
