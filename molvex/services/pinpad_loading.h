// Files between the PC and the PIN pad: loading a PC file into the PIN pad
// (the framed standard protocol with resume, or the raw fast protocol on a
// 115,200 bit/s link), the PIN pad uploading a file to the PC (device 47),
// and the two loading jobs of the operation start.
#pragma once

#include <cstdint>

#include "molvex/services/command_packet.h"

inline constexpr uint32_t kFastPortion = 2048;
inline constexpr uint32_t kFastAnswerSize = 25;

using LoadProgress = void (*)(void* context, uint32_t percent, const char* pinpadName);

// Loads the PC file (storage letter and name in the current folder) into the
// PIN pad on port under its letter and name. 0 on success.
uint16_t termDoUpdatePinpadFile(char localLetter, const char* localName, int8_t port, char pinpadLetter,
                                const char* pinpadName, LoadProgress progress, void* context);
uint16_t termUpdatePinpadFile(char localLetter, const char* localName, int8_t port, char pinpadLetter,
                              const char* pinpadName);
// The fast protocol alone: 252 when the link is not at 115,200 bit/s or the
// PIN pad does not answer it.
uint16_t termUpdatePinpadFileFastProto(char localLetter, const char* localName, int8_t port, char pinpadLetter,
                                       const char* pinpadName, LoadProgress progress, void* context);

// The loading jobs of the operation start: 1 when something was loaded.
uint16_t termUpdatePinpadLogo();
uint16_t termUpdatePinpadSoft(char pinpadType);

// Device 47, the PIN pad uploading to the PC.
uint16_t slvFastFileDevice(uint8_t operation, const CmdPacketView& request, LongMessageCmdPacketShell& reply,
                           uint16_t* status);
