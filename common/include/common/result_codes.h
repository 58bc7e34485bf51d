// The 16-bit result codes of the payment program: the code of an operation,
// of a link call, of a platform call and the status of a master call served
// for the PIN pad. A value has one name here; where the same value means
// different things to different callers, the comment says so. Host response
// codes are kResultHostResponseBase + n.
#pragma once

#include <cstdint>

inline constexpr uint16_t kResultOk = 0;
inline constexpr uint16_t kResultRebooting = 5;       // master call: the PIN pad is restarting
inline constexpr uint16_t kResultNoReply = 6;         // master call: served, no reply is sent
inline constexpr uint16_t kResultRestoreNeeded = 12;  // the PIN pad lost the answer; the last transaction is restored
inline constexpr uint16_t kResultRefused = 13;        // master call: refused request
inline constexpr uint16_t kResultFailure = 99;        // generic failure; exit code of every failed operation
inline constexpr uint16_t kResultNoClient = 101;      // no command client; a signature step out of order
inline constexpr uint16_t kResultLinkRefused = 238;   // the PIN pad refused a frame three times
inline constexpr uint16_t kResultBadOption = 249;
inline constexpr uint16_t kResultNotCompleted = 251;  // a message begun and not continued; a file that cannot be opened
inline constexpr uint16_t kResultNotSupported = 252;
inline constexpr uint16_t kResultBadData = 253;       // failed or malformed data; a port error; no disk space
inline constexpr uint16_t kResultPortBusy = 254;

inline constexpr uint16_t kResultInterrupted = 2000;  // the POS asked to stop; a screen cancelled (Escape)
inline constexpr uint16_t kResultCancelledAtPinpad = 2002;  // among the codes that discard the cheque; a screen timed out
inline constexpr uint16_t kResultPinpadSilent = 2004; // no heartbeat from the PIN pad
inline constexpr uint16_t kResultMalformedAnswer = 4104;
// The terminal's letter response codes (tag 0x9B of its answer).
inline constexpr uint16_t kResultTtkCodeB4 = 4118;
inline constexpr uint16_t kResultTtkCodeCE = 4119;
inline constexpr uint16_t kResultTtkCode1F = 4134;
inline constexpr uint16_t kResultTtkCodeUnavailable = 4172;  // "UN" and "FD"
inline constexpr uint16_t kResultNoAnswerLeft = 4140;  // among the codes that discard the cheque
inline constexpr uint16_t kResultPcFileMissing = 4174;  // a file to load into the PIN pad is missing or empty
inline constexpr uint16_t kResultReadinessWarning = 4181;
inline constexpr uint16_t kResultFastLoadNotAcknowledged = 4957;  // a fast load not acknowledged to the end

// Command-line and parameter errors.
inline constexpr uint16_t kCmdNoOperation = 4300;  // also: too few positional arguments
inline constexpr uint16_t kCmdBadOperation = 4301;
inline constexpr uint16_t kCmdBadCardType = 4302;
inline constexpr uint16_t kCmdBadAmount = 4319;
inline constexpr uint16_t kResultCardLeftInPinpad = 4321;  // the cardholder is to take the card out
inline constexpr uint16_t kResultHostLost = 4322;
inline constexpr uint16_t kCmdBadGoods = 4328;
inline constexpr uint16_t kCmdBadArgument = 4332;
inline constexpr uint16_t kResultAnswerIncomplete = 4338;
inline constexpr uint16_t kResultRetryWithCardHash = 4353;  // run the sale again with the card's hash
inline constexpr uint16_t kResultChequeIncomplete = 4384;
inline constexpr uint16_t kCmdBadOtherAmount = 4394;
inline constexpr uint16_t kResultHostResponseBase = 4400;
// Host response codes the POS side treats on their own (base + n).
inline constexpr uint16_t kHostInvalidCard = 14;
inline constexpr uint16_t kHostWrongPin = 55;
inline constexpr uint16_t kHostNotPermitted = 57;

// Screen results: what a screen answers the PIN pad, and the internal
// answers of its controls.
inline constexpr uint16_t kScrInputDone = 8000;        // Enter in the last editor
inline constexpr uint16_t kScrCheckboxToggled = 8001;  // internal
inline constexpr uint16_t kScrKeepRunning = 8201;      // nothing happened yet
inline constexpr uint16_t kScrNotFound = 8213;         // no such screen in the parameter data
inline constexpr uint16_t kScrRedraw = 8214;           // internal
inline constexpr uint16_t kScrRescan = 8215;           // internal
inline constexpr uint16_t kScrKeyPressed = 8222;       // restarts the time-out
inline constexpr uint16_t kScrAnimationEnded = 8223;
inline constexpr uint16_t kScrMenuItemBase = 8300;     // + n: menu item n without a code of its own
