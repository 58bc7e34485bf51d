// What a TTK request carries from the PC's own stores: the parameter file
// of operations 14 and 19 and the device information block; and what the
// final answer leaves in them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "molvex/front/model/daviz_params.h"
#include "molvex/protocol/ttk_wire.h"

void TtkCollectExtras(const DavizParams& params, TtkRequestExtras& extras);
// Keeps the host message numbers of the answer.
void TtkKeepHostInformation(const uint8_t* body, size_t length);
