// What molvex knows about each operation code: which positional arguments it
// takes, whether the POS may start it, how the PIN pad's kernel names it and
// everything molvex does differently for it. A special behaviour of an
// operation is one column of its row, never a test of its code elsewhere.
#pragma once

#include <cstdint>

// The operation needs a request identifier (see DavizParams::GenerateRequestID).
inline constexpr uint8_t kOperNeedsRequestId = 0x04;
// The operation may not be started from the command line.
inline constexpr uint8_t kOperNotFromCommandLine = 0x10;

// What molvex does differently for the operation (the column "handling").
// The operation shows no screens on the cash desk.
inline constexpr uint16_t kOperNoScreens = 0x0001;
// The operation prints nothing: no cheque is opened or closed around it.
inline constexpr uint16_t kOperNoCheque = 0x0002;
// A failure that may have cut the payment off discards the cheque printed so far.
inline constexpr uint16_t kOperClearsCheque = 0x0004;
// With an amount, the operation keeps the session file while it runs, so
// that a crash can be restored.
inline constexpr uint16_t kOperKeepsSession = 0x0008;
// Totals processing: outside the scheduled time the parameter download is
// skipped (tag DF45), and the PIN pad's daily report is taken first.
inline constexpr uint16_t kOperTotals = 0x0010;
// The operation asks whether the function named by "/x=" is supported: the
// answer comes from the local cache when it can, and is cached.
inline constexpr uint16_t kOperChecksFunction = 0x0020;
// Success may bring new PIN pad software: the cache of supported functions is dropped.
inline constexpr uint16_t kOperRenewsFunctions = 0x0040;
// Over TCP the request carries the cash desk's device information.
inline constexpr uint16_t kOperSendsDeviceInfo = 0x0080;
// Asked with request identifier 3 or 4 ("/q="), the operation leaves its answer
// to the next run: no response file is written.
inline constexpr uint16_t kOperAnswersLater = 0x0100;
// The operation takes a request identifier whatever its kernel type (with
// kOperNeedsRequestId).
inline constexpr uint16_t kOperRequestIdAnyKernel = 0x0200;

// The command client that carries the operation out.
enum class OperClient : uint8_t {
  kPinpad,      // the payment client of the PIN pad's link (serial or TCP)
  kPolling,     // the card-reader polling of the POS, whatever the link
  kPinpadTest,  // a serial PIN pad is only tested
  kReload,      // a serial PIN pad reloads its configuration
  kFullReload,  // the same, everything reloaded
  kNone,        // refused over a serial PIN pad once it is tested
  kLoan,        // the loan client over a serial PIN pad
};

inline constexpr uint8_t kMaxOperationCode = 108;

// Operation codes molvex itself starts or names.
inline constexpr uint8_t kOpPurchase = 1;
inline constexpr uint8_t kOpStatus = 12;
inline constexpr uint8_t kOpPollOpen = 29;
inline constexpr uint8_t kOpPollAsk = 30;
inline constexpr uint8_t kOpPollClose = 31;
inline constexpr uint8_t kOpDetailInfo = 36;
inline constexpr uint8_t kOpNoSession = 40;
inline constexpr uint8_t kOpStatusCheck = 41;
inline constexpr uint8_t kOpRestoreLast = 52;
inline constexpr uint8_t kOpText = 56;

struct T_DavizOperation {
  uint8_t flags;
  uint16_t kernelType;  // the operation in the PIN pad's kernel, 0 = none
  uint8_t argCount;     // arguments needed at least, the operation code counted
  const char* letters;  // one letter per positional argument; "" means "actr"
  int8_t operType;      // carried for other users; -1 = any
  int8_t operSubtype;   // carried for other users; -1 = any
  uint16_t handling;    // kOper... bits: what molvex does differently
  OperClient client;    // the command client that carries it out
};

// The entry of an operation code; every code above 108 gets the all-zero entry 0.
const T_DavizOperation& davizGetOperation(uint32_t code);
// The argument letters of the code, with the default "actr" filled in.
const char* davizGetOperationLetters(uint32_t code);
uint16_t davizGetKernelOperType(uint32_t code);
// Whether the code's row has every bit of the kOper... handling bits given.
bool davizOperationDoes(uint32_t code, uint16_t handling);
// What molvex itself does differently for the code, for the manual page;
// "" when it only passes the operation on to the PIN pad.
const char* davizGetOperationNote(uint32_t code);
