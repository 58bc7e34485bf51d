// The response file "e" that molvex leaves for the POS: 33 lines joined by
// CR LF, no line break after the last. One index per line, counted from 0,
// for every program that writes or reads the file (molvex writes it; the
// plug-in, the update client and the case checks read it). Where a reader
// numbers lines from 1 (a case file, the manual), line n is index n - 1.
#pragma once

enum ResponseLine : int {
  kRespResult = 0,          // "code,message"
  kRespCardNumber = 1,
  kRespSixCharText = 2,
  kRespAuthCode = 3,
  kRespSlipNumber = 4,      // right-aligned in 4 characters
  kRespCardName = 5,
  kRespFlagByte = 6,        // decimal; 1: the bank's own card
  kRespTerminalId = 7,
  kRespDateTime = 8,        // YYYYMMDDhhmmss
  kRespRrn = 9,
  kRespCardHash = 10,
  kRespTag5F32 = 11,
  kRespNumberA = 12,
  kRespTextB = 13,
  kRespHostNumber1 = 14,
  kRespHostNumber2 = 15,
  kRespHostText = 16,
  kRespNumberE = 17,        // second byte of number E
  kRespTag5F09 = 18,
  kRespRequestId = 19,      // 8 upper-case hexadecimal digits
  kRespOperationFlags = 20, // 8 upper-case hexadecimal digits
  kRespCardUid = 21,
  kRespHasVas = 22,         // "1" or "0"
  kRespSecondHashType = 23, // "H", "h", "N" or "0"
  kRespSecondHash = 24,
  kRespPar = 25,            // payment account reference
  kRespPosCardType = 26,
  kRespEntryMode = 27,      // one character
  kRespUrl = 28,            // URL or order identifier
  kRespHashType = 29,
  kRespTypedHash = 30,
  kRespExtLoyalty = 31,     // external loyalty identifier
  kRespTag5F74 = 32,
  kResponseLines = 33,
};
