// What the command clients take from the parameter store and the device
// information: the parameter files of operations 14 and 19 (loaded into a
// PIN pad, into the PC's own store, or sent to a terminal whole), the device
// information block of a TTK request, and the host information an answer leaves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "molvex/model/daviz_params.h"
#include "molvex/protocol/ttk_wire.h"

// Loads a batch of parameter items into the PC's own store.
uint16_t LoadParamsIntoPc(const uint8_t* batch, uint32_t length);

void TtkCollectExtras(const DavizParams& params, TtkRequestExtras& extras);
// Keeps the host message numbers of the answer.
void TtkKeepHostInformation(const uint8_t* body, size_t length);
