// Before an operation: the PIN pad's detail information and the daily
// report that goes with the totals.
#pragma once

#include <cstdint>

// Operation 36 through a temporary session; on success the cheque file is
// renamed after the answer's terminal identifier with nameFormat.
uint16_t GetPinpadDetailInfo(const char* nameFormat, char modelLetter, uint8_t capabilities);
// Before the totals: the daily report, when "DailyReport" names one.
uint16_t DoSpecificProcessingForTotals(char modelLetter, uint8_t capabilities);
