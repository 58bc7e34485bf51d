/*
 * Keeps one SlaveState per run in its run slot and exposes the reboot wait and the cardholder
 * text.
 */
#include "molvex/services/slave_state.h"

#include "molvex/platform/file_handles.h"

SlaveState& slvState() { return RunPartOf<SlaveState>(); }

uint32_t slvGetRebootTimeout() { return slvState().rebootWaitMs; }

const std::string& slvGetCardholderText() { return slvState().cardholderText; }
