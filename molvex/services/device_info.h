// The device information block: the PC's and the cash desk's identity and
// state as one TLV list of one-byte private tags, read by the PIN pad through
// the monitoring device and sent by the TTK session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/tlv.h"

// The block into output (never more than size bytes), wrapped in one item of
// containerTag unless it is 0; the length written.
uint32_t monGetInfoAsController(uint8_t* output, uint32_t size, uint32_t containerTag);
// The first part alone, with the kind byte 1 (at most 2,048 bytes).
uint32_t monGetInfoAsPinpad(uint8_t* output, uint32_t size, uint32_t containerTag);
// The cash register and fiscal groups alone.
uint32_t monGetCashRegisterAndFiscalInfo(uint8_t* output, uint32_t size);
// Wraps the whole list into one item of the tag; nothing when its length
// plus 5 is not below size. The new length.
uint32_t AddContainerTag(uint8_t* buffer, uint32_t length, uint32_t size, uint32_t tag);
// "P" and the last 11 characters of the serial field, upper case, padded on
// the left with "0"; 12 characters and a zero.
void devGetSerialNumber(char out[13]);

// The host message kept in "hmsg.d": the numbers and the text with carriage
// returns and line feeds replaced by the separator (output holds 196 bytes).
// False when there is none; erase deletes the file.
bool monGetHostMessage(uint32_t& number1, uint32_t& number2, char* output, bool erase, char separator);
// Keeps the host message numbers of a TLV answer (0xD2 and 0xD3); 0, or 251
// when the file cannot be written. Nothing without both numbers.
uint16_t monGetInfoFromTlv(common::T_TLV_Buffer& answer);
