// What the command protocol adds to molvex's run: the link's devices, the
// PIN pad's heartbeat data, the idle work, and the command client factory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "molvex/model/daviz_params.h"
#include "molvex/protocol/operation_client.h"

// Call once at program start, before the platform starts.
void InstallOperationLayers();
