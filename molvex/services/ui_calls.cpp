/*
 * Keeps the one table of UI functions that the slave services call, in a RunPart slot initialised
 * from kDefaultCalls.
 */
#include "molvex/services/ui_calls.h"

#include "molvex/ui/cheque_spool.h"
#include "molvex/ui/display_adapter.h"
#include "molvex/ui/key_tables.h"
#include "molvex/ui/printer_driver.h"
#include "molvex/ui/watched_state.h"
#include "molvex/platform/run_state.h"

namespace {

// Positional initialisation: the order must follow the members of SlvUiCalls.
constexpr SlvUiCalls kDefaultCalls = {
    termInitNewCheck, termReprintLastCheck, drvOpenPrinter, termWriteSpoolAndPrint,
    termDoneNewCheck, termSetPrintCounter,  drvGetKey,      auxGetStdKey,
    termSetCardState,
};

struct UiCallsPart {
  static constexpr RunPart kSlot = RunPart::kUiCalls;
  SlvUiCalls calls = kDefaultCalls;
};

}  // namespace

SlvUiCalls& slvUi() { return RunPartOf<UiCallsPart>().calls; }

// Tests call this to undo entries they replaced.
void slvUiResetForTests() { slvUi() = kDefaultCalls; }
