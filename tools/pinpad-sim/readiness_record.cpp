#include "tools/pinpad-sim/readiness_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "molvex/link/readiness.h"

namespace pinpadsim {

std::string BuildReadinessRecord(const ReadinessRecord& r) {
  // The layout is the PC's own; what a PIN pad may send beyond its
  // properties (any capability digit, a record that ends early) is put on top.
  T_PinpadProperties p;
  std::snprintf(p.identifier, sizeof p.identifier, "%s", r.identifier.c_str());
  p.modelLetter = r.modelLetter;
  std::copy(r.flags, r.flags + 3, p.flags);
  p.versionMajor = r.versionMajor;
  p.versionMinor = r.versionMinor;
  p.versionBuild = r.versionBuild;
  p.number5 = r.fiveDigit;
  std::snprintf(p.serial, sizeof p.serial, "%s", r.serial.c_str());
  std::snprintf(p.modelName, sizeof p.modelName, "%s", r.modelName.c_str());
  p.statusTimeoutSeconds = r.statusTimeoutSeconds;
  p.number4a = r.number4a;
  p.number4b = r.number4b;
  std::memset(p.block, '0', sizeof p.block);
  std::string record = BuildPinpadReadiness(p);
  // Behind the name's "=*=" and the three digits of the status time-out.
  const size_t digits = 66 + std::strlen(p.modelName) + 3 + 3;
  record[digits] = r.capabilityDigit;
  record[digits + 1] = r.functionDigit;
  if (!r.extended) record.resize(digits + 2);
  return record;
}

}  // namespace pinpadsim
