// Screen requests of the PIN pad (command 0xC0): the screen layer runs them
// and the reply goes back to the PIN pad.
#pragma once

#include <cstdint>

#include "molvex/link/message.h"

inline constexpr uint8_t kScreenRequestCommand = 0xC0;

// Runs one screen request into reply; the status is the reply's command.
uint16_t tspcmdRunScreen(const LongMessage& request, LongMessage& reply);
