/*
 * Answers every question about an operation code from one constant table of 109 rows, indexed by
 * the code itself, so row n describes code n. Each accessor goes through davizGetOperation, which
 * sends every code above kMaxOperationCode to row 0, so no caller indexes the table or reaches
 * past its end. davizGetOperationLetters, davizGetKernelOperType and davizOperationDoes each read
 * one column of that row. davizGetOperationNote keeps its texts in a separate switch that is not
 * derived from the rows. There is no state beyond the constant data, so calls may come in any
 * order.
 */
#include "molvex/model/operation_table.h"

namespace {

// Indexed by the operation code; entry 0 stands for every unknown code.
constexpr T_DavizOperation kOperations[kMaxOperationCode + 1] = {
    {0x00, 0, 0, "", -1, -1, 0, OperClient::kPinpad},  // 0: every code above 108
    {0x04, 4000, 1, "", -1, -1, kOperClearsCheque | kOperKeepsSession, OperClient::kPinpad},  // 1
    {0x04, 4001, 1, "", -1, -1, kOperClearsCheque, OperClient::kPinpad},  // 2
    {0x04, 4002, 1, "", -1, -1, kOperClearsCheque | kOperKeepsSession, OperClient::kPinpad},  // 3
    {0x04, 5000, 1, "", -1, -1, kOperClearsCheque, OperClient::kPinpad},  // 4
    {0x04, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 5
    {0x04, 4004, 1, "", -1, -1, kOperClearsCheque | kOperKeepsSession, OperClient::kPinpad},  // 6
    {0x04, 6000, 1, "Acsr", -1, -1, kOperTotals | kOperRenewsFunctions | kOperSendsDeviceInfo, OperClient::kPinpad},  // 7
    {0x04, 4003, 1, "", -1, -1, kOperClearsCheque | kOperKeepsSession, OperClient::kPinpad},  // 8
    {0x04, 7000, 1, "ac", -1, -1, 0, OperClient::kPinpad},  // 9
    {0x00, 7007, 1, "asr", -1, -1, kOperRenewsFunctions, OperClient::kPinpad},  // 10
    {0x00, 10, 1, "", -1, -1, kOperRenewsFunctions | kOperSendsDeviceInfo, OperClient::kPinpad},  // 11
    {0x00, 7001, 1, "ac", -1, -1, 0, OperClient::kPinpad},  // 12
    {0x00, 6004, 1, "as", -1, -1, 0, OperClient::kPinpad},  // 13
    {0x00, 0, 2, "s", -1, -1, 0, OperClient::kReload},  // 14
    {0x00, 6003, 1, "as", -1, -1, 0, OperClient::kPinpad},  // 15
    {0x00, 6001, 1, "as", -1, -1, 0, OperClient::kPinpad},  // 16
    {0x04, 4009, 1, "", -1, -1, kOperClearsCheque, OperClient::kPinpad},  // 17
    {0x04, 4010, 1, "", -1, -1, kOperClearsCheque, OperClient::kPinpad},  // 18
    {0x00, 0, 2, "s", -1, -1, 0, OperClient::kFullReload},  // 19
    {0x00, 5002, 1, "", -1, -1, 0, OperClient::kPinpad},  // 20
    {0x00, 0, 1, "as", -1, -1, kOperSendsDeviceInfo, OperClient::kPinpad},  // 21
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 22
    {0x10, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 23
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 24
    {0x00, 5005, 1, "acs", -1, -1, 0, OperClient::kPinpad},  // 25
    {0x00, 13, 1, "A", -1, -1, kOperNoCheque | kOperChecksFunction, OperClient::kPinpadTest},  // 26
    {0x00, 5008, 2, "acS", -1, -1, 0, OperClient::kPinpad},  // 27
    {0x00, 5004, 1, "", -1, -1, 0, OperClient::kPinpad},  // 28
    {0x00, 4040, 1, "acS", -1, -1, kOperNoScreens, OperClient::kPinpad},  // 29
    {0x00, 4041, 1, "", -1, -1, kOperNoScreens, OperClient::kPinpad},  // 30
    {0x00, 4042, 1, "", -1, -1, kOperNoScreens, OperClient::kPinpad},  // 31
    {0x04, 4011, 1, "", -1, -1, 0, OperClient::kPinpad},  // 32
    {0x04, 4012, 1, "", -1, -1, kOperKeepsSession, OperClient::kPinpad},  // 33
    {0x04, 5003, 1, "", -1, -1, 0, OperClient::kPinpad},  // 34
    {0x04, 4014, 1, "", -1, -1, kOperKeepsSession, OperClient::kPinpad},  // 35
    {0x00, 0, 1, "", -1, -1, kOperSendsDeviceInfo, OperClient::kPinpad},  // 36
    {0x10, 0, 2, "actr", -1, -1, 0, OperClient::kPinpad},  // 37
    {0x04, 4021, 1, "", -1, -1, 0, OperClient::kPinpad},  // 38
    {0x04, 4032, 1, "", -1, -1, 0, OperClient::kPinpad},  // 39
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 40
    {0x04, 6006, 1, "", -1, -1, 0, OperClient::kPinpad},  // 41
    {0x04, 4009, 1, "", -1, -1, 0, OperClient::kPinpad},  // 42
    {0x04, 4010, 1, "", -1, -1, 0, OperClient::kPinpad},  // 43
    {0x04, 4016, 1, "", -1, -1, 0, OperClient::kPinpad},  // 44
    {0x04, 4017, 1, "", -1, -1, kOperKeepsSession, OperClient::kPinpad},  // 45
    {0x04, 4018, 1, "", -1, -1, 0, OperClient::kPinpad},  // 46
    {0x00, 0, 2, "actr", -1, -1, kOperNoScreens | kOperSendsDeviceInfo | kOperAnswersLater, OperClient::kPinpad},  // 47
    {0x00, 7006, 2, "actr", -1, -1, 0, OperClient::kPinpad},  // 48
    {0x00, 5007, 1, "S", -1, -1, 0, OperClient::kPinpad},  // 49
    {0x00, 6005, 1, "s", -1, -1, 0, OperClient::kPinpad},  // 50
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 51
    {0x04, 4052, 1, "s", -1, -1, kOperClearsCheque, OperClient::kPinpad},  // 52
    {0x00, 0, 1, "acS", -1, -1, kOperNoScreens, OperClient::kPolling},  // 53
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 54
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 55
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 56
    {0x00, 5010, 1, "Ec", -1, -1, 0, OperClient::kPinpad},  // 57
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 58
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 59
    {0x00, 4060, 1, "r", -1, -1, 0, OperClient::kPinpad},  // 60
    {0x04, 4027, 1, "", -1, -1, 0, OperClient::kPinpad},  // 61
    {0x04, 4028, 1, "", -1, -1, 0, OperClient::kPinpad},  // 62
    {0x00, 4029, 1, "", -1, -1, 0, OperClient::kLoan},  // 63
    {0x00, 4030, 1, "", -1, -1, 0, OperClient::kLoan},  // 64
    {0x00, 4031, 1, "", -1, -1, 0, OperClient::kLoan},  // 65
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 66
    {0x00, 5009, 1, "", -1, -1, 0, OperClient::kPinpad},  // 67
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 68
    {0x04, 4005, 1, "", -1, -1, kOperKeepsSession, OperClient::kPinpad},  // 69
    {0x04, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 70
    {0x04, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 71
    {0x04, 4013, 1, "", -1, -1, kOperKeepsSession, OperClient::kPinpad},  // 72
    {0x04, 4014, 1, "", -1, -1, 0, OperClient::kPinpad},  // 73
    {0x04, 4019, 1, "", -1, -1, kOperKeepsSession, OperClient::kPinpad},  // 74
    {0x04, 4020, 1, "", -1, -1, kOperKeepsSession, OperClient::kPinpad},  // 75
    {0x00, 4022, 1, "", -1, -1, 0, OperClient::kPinpad},  // 76
    {0x04, 4023, 1, "", -1, -1, kOperKeepsSession, OperClient::kPinpad},  // 77
    {0x00, 4043, 1, "", -1, -1, 0, OperClient::kPinpad},  // 78
    {0x00, 5006, 1, "", -1, -1, 0, OperClient::kPinpad},  // 79
    {0x00, 5009, 1, "", -1, -1, 0, OperClient::kPinpad},  // 80
    {0x00, 5099, 1, "", -1, -1, 0, OperClient::kPinpad},  // 81
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 82
    {0x00, 0, 1, "acsr", -1, -1, 0, OperClient::kPinpad},  // 83
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 84
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 85
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 86
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 87
    {0x04, 4050, 1, "", -1, -1, 0, OperClient::kPinpad},  // 88
    {0x04, 4051, 1, "", -1, -1, 0, OperClient::kPinpad},  // 89
    {0x04, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 90
    {0x04, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 91
    {0x04, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 92
    {0x04, 4044, 3, "actr", -1, -1, 0, OperClient::kPinpad},  // 93
    {0x04, 4045, 3, "actr", -1, -1, 0, OperClient::kPinpad},  // 94
    {0x04, 4046, 3, "actr", -1, -1, 0, OperClient::kPinpad},  // 95
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 96
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 97
    {0x04, 0, 1, "", -1, -1, kOperRequestIdAnyKernel, OperClient::kPinpad},  // 98
    {0x04, 0, 1, "", -1, -1, kOperRequestIdAnyKernel, OperClient::kPinpad},  // 99
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kNone},  // 100
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 101
    {0x00, 0, 1, "A", -1, -1, 0, OperClient::kPinpad},  // 102
    {0x00, 0, 1, "Atr", -1, -1, 0, OperClient::kPinpad},  // 103
    {0x00, 5012, 1, "", -1, -1, 0, OperClient::kPinpad},  // 104
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 105
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 106
    {0x00, 0, 1, "", -1, -1, 0, OperClient::kPinpad},  // 107
    {0x04, 4000, 1, "", -1, -1, 0, OperClient::kPinpad},  // 108
};

}  // namespace

// Row 0 also answers for unknown codes: its kernel type, argument count and handling are 0, its
// letters are empty and its client is OperClient::kPinpad. Because code is 32-bit, a value such as
// 365 stays out of range and gets row 0 instead of wrapping onto a real row.
const T_DavizOperation& davizGetOperation(uint32_t code) {
  return kOperations[code <= kMaxOperationCode ? code : 0];
}

// Rows with empty letters, row 0 for unknown codes among them, read as "actr": code 9 gives "ac",
// code 1 gives "actr" and code 500 gives "actr" as well.
const char* davizGetOperationLetters(uint32_t code) {
  const char* letters = davizGetOperation(code).letters;
  // Only the first character is tested, so an empty string is the one case that takes the default.
  return letters[0] != '\0' ? letters : "actr";
}

// The raw kernelType column: 0 both for rows without a kernel operation, such as 5, 14 and 19, and
// for every unknown code. Several codes share a value (1 and 108 both give 4000), so a kernel type
// cannot be mapped back to a single code.
uint16_t davizGetKernelOperType(uint32_t code) { return davizGetOperation(code).kernelType; }

// Requires all of the given bits, not just one of them. Code 1 carries kOperClearsCheque |
// kOperKeepsSession, so asking for kOperKeepsSession alone is true, while asking for
// kOperKeepsSession | kOperTotals is false. A mask of 0 is true for every code. Unknown codes
// answer false for any nonzero mask because row 0 has no bits.
bool davizOperationDoes(uint32_t code, uint16_t handling) {
  return (davizGetOperation(code).handling & handling) == handling;
}

// Returns text only and changes neither the code nor its row. Codes not listed here, unknown ones
// included, give the empty string.
const char* davizGetOperationNote(uint32_t code) {
  switch (code) {
    case 1: return "Purchase";
    case 3: return "Refund";
    // Row 7 is the one row carrying kOperTotals, together with kOperRenewsFunctions, the two bits
    // behind this text.
    case 7: return "Totals; clears the cache of supported functions after success";
    case 8: return "Cancellation";
    case 12: return "Asks for the result of an interrupted operation";
    // 14 and 19 share one text although their rows differ in client: kReload against kFullReload.
    case 14:
    case 19: return "Reloads the PIN pad's configuration";
    // The rows keep 17 and 18 as they are. Their kernel types, 4009 and 4010, match those of rows
    // 42 and 43.
    case 17: return "Becomes 42 when an RRN is given";
    case 18: return "Becomes 43 when the amount is 0";
    // Row 26 is the only row with kOperChecksFunction. It also has kOperNoCheque, and its client
    // is kPinpadTest.
    case 26: return "Asks whether the function of /x= is supported; answers 252 when it is not";
    // 29 to 31 are the rows whose only handling bit is kOperNoScreens. Rows 47 and 53 also have
    // that bit and carry their own texts.
    case 29:
    case 30:
    case 31: return "Shows no screens on the cash desk";
    // Row 47 is the only row with kOperAnswersLater. Request identifiers 3 and 4 are the values
    // returnErrCode tests together with that bit.
    case 47: return "Shows no screens on the cash desk; with /q=3 or /q=4 it writes no response file";
    case 52: return "Restores the last transaction";
    // Row 53 is the only row whose client is kPolling.
    case 53: return "Polling; shows no screens on the cash desk";
    // Rows 63 to 65 are the only rows whose client is kLoan.
    case 63:
    case 64:
    case 65: return "Loan operation";
    // Row 100 is the only row whose client is kNone.
    case 100: return "Refused over a serial PIN pad with 101";
    default: return "";
  }
}
