/*
 * Reads and evaluates the ini schedule of the one command that runs by itself. Times of day are
 * packed HHMMSS integers: they are turned into seconds for arithmetic and packed again afterwards.
 * The current time comes from the local clock unless a test source is set.
 * pcc_ReadIniScheduledCommand turns ScheduledTime into a delay in seconds, from either a period in
 * minutes or the distance to a daily time. pcc_IsTimeForRDL uses the same difference to decide
 * whether a run of command 7 falls inside the scheduled window.
 */
#include "pc/schedule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>

#include "pc/ini_access.h"
#include "pc/pinpad_keys.h"
#include "common/result_codes.h"

namespace {

// Capped so that the period multiplied by 60 still fits in int32_t.
constexpr int32_t kPeriodLimitMinutes = INT32_MAX / 60;

int32_t RealTimeOfDay() {
  time_t now = time(nullptr);
  tm parts {};
  localtime_r(&now, &parts);
  return parts.tm_hour * 10000 + parts.tm_min * 100 + parts.tm_sec;
}

PccTimeOfDaySource g_time_source = nullptr;

int32_t PackSeconds(int32_t seconds) {
  int32_t sign = seconds < 0 ? -1 : 1;
  int32_t s = seconds < 0 ? -seconds : seconds;
  // Works on the magnitude and puts the sign back afterwards, so -3725 s (1 h 2 min 5 s) packs to
  // -10205.
  return sign * ((s / 3600) * 10000 + ((s / 60) % 60) * 100 + s % 60);
}

}  // namespace

int32_t pcc_CurrentTimeOfDay() { return g_time_source != nullptr ? g_time_source() : RealTimeOfDay(); }

void pcc_SetTimeOfDaySourceForTests(PccTimeOfDaySource source) { g_time_source = source; }

extern "C" bool ParseAsPeriodInSeconds(const char* text, int32_t* out) {
  if (text == nullptr || *text == '\0') return false;
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Clamped rather than rejected, so an over-long digit string still parses, as the limit.
    if (value > kPeriodLimitMinutes) value = kPeriodLimitMinutes;  // the delay in seconds must not wrap
  }
  *out = static_cast<int32_t>(value);
  return true;
}

extern "C" bool ReadTimeAsSeconds(const char* text, int32_t* out) {
  if (text == nullptr) return false;
  int h = 0, m = 0, s = 0;
  if (std::sscanf(text, "%d:%d:%d", &h, &m, &s) != 3) return false;
  *out = static_cast<uint8_t>(h) * 10000 + static_cast<uint8_t>(m) * 100 + static_cast<uint8_t>(s);
  return true;
}

extern "C" int32_t auxTimeToSeconds(int32_t packed) {
  int32_t sign = packed < 0 ? -1 : 1;
  int32_t p = packed < 0 ? -packed : packed;
  return sign * ((p / 10000) * 3600 + ((p / 100) % 100) * 60 + p % 100);
}

extern "C" int32_t auxDiffTime(int32_t a, int32_t b) { return PackSeconds(auxTimeToSeconds(a) - auxTimeToSeconds(b)); }

extern "C" bool ParseAsCurrentTimeDifferenceInSeconds(const char* text, int32_t* out) {
  *out = 0;
  int32_t packed = 0;
  if (!ReadTimeAsSeconds(text, &packed)) return false;
  *out = auxTimeToSeconds(auxDiffTime(packed, pcc_CurrentTimeOfDay()));
  return true;
}

extern "C" int pcc_ReadIniScheduledCommand(char* command, size_t command_size, int32_t* delay) {
  const std::string time_text = PinpadText(PinpadKey::kScheduledTime);
  const std::string command_text = PinpadText(PinpadKey::kScheduledCommand);
  // The command is copied, cut to command_size, even when the function then fails.
  if (command != nullptr && command_size > 0) {
    std::snprintf(command, command_size, "%s", command_text.c_str());
  }
  if (time_text.empty() || command_text.empty()) return kPccNoScheduledCommand;
  int32_t minutes = 0;
  if (ParseAsPeriodInSeconds(time_text.c_str(), &minutes)) {
    *delay = (minutes == 0 ? 1 : minutes) * 60;
    return 0;
  }
  if (ParseAsCurrentTimeDifferenceInSeconds(time_text.c_str(), delay)) return 0;
  return kResultBadOption;
}

extern "C" bool pcc_IsScheduledRDLReqired(const char* command) { return command != nullptr && command[0] == '7'; }

extern "C" bool pcc_IsTimeForRDL() {
  const std::string time_text = PinpadText(PinpadKey::kScheduledTime);
  if (time_text.empty()) return true;
  const std::string command_text = PinpadText(PinpadKey::kScheduledCommand);
  if (!pcc_IsScheduledRDLReqired(command_text.c_str())) return true;
  int32_t difference = 0;
  if (!ParseAsCurrentTimeDifferenceInSeconds(time_text.c_str(), &difference)) return false;
  // The run counts as the scheduled one from 4 s before the set time up to 29 s after it; with no
  // time set, or a command other than 7, every run counts.
  return difference >= -29 && difference <= 4;
}

extern "C" bool IsSupportedCommand(const char* command) {
  // Only commands that start with 7 or with 47 are accepted.
  return command != nullptr && (command[0] == '7' || std::strncmp(command, "47", 2) == 0);
}
