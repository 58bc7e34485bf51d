#include "molvex/protocol/session_file.h"

#include <cstring>
#include <optional>
#include <string>

#include "common/byte_order.h"
#include "common/raw_file.h"
#include "src/pc/paths.h"
#include "src/pc/report.h"

namespace {

std::string SessionPath() { return pcc_MakeFullPath(kSessionFileName, PathToCurrent); }

// The end of the session waits for the response file: until "e" is in
// place, the record on disk keeps saying that the operation is in progress,
// so a run cut off in between asks the PIN pad for the result again.
std::optional<SessionRecord> g_pending;

bool Save(const SessionRecord& record) {
  uint8_t bytes[12];
  common::DWORD_MSB(record.amount, bytes);
  common::DWORD_MSB(record.requestId, bytes + 4);
  common::DWORD_MSB(record.operation, bytes + 8);
  // Never delete-then-create: a crash in between would lose the request
  // identifier that the next run needs to fetch the result.
  const std::string path = SessionPath();
  const int error = common::auxReplaceFileDurably(path.c_str(), bytes, sizeof bytes);
  if (error != 0) ReportString("Failed to write session file %s: %s", path.c_str(), std::strerror(error));
  return error == 0;
}

SessionRecord RecordOf(const DavizParams& params, bool finished) {
  SessionRecord record;
  if (tspNeedSaveSessionStatus(params)) {
    record.amount = params.GetAmount();
    record.requestId = finished ? 0 : params.GetRequestID();
    record.operation = params.GetOperType();
  }
  return record;
}

}  // namespace

bool tspNeedSaveSessionStatus(const DavizParams& params) {
  if (params.GetAmount() == 0) return false;
  switch (params.GetOperType()) {
    case 1: case 3: case 6: case 8: case 33: case 35: case 45: case 69: case 72: case 74: case 75: case 77:
      return true;
    default:
      return false;
  }
}

void tspMarkSessionStatus(const DavizParams& params, bool finished) {
  g_pending.reset();
  Save(RecordOf(params, finished));
}

void tspResetSessionStatus() {
  g_pending.reset();
  Save(SessionRecord{});
}

void tspMarkSessionFinishedAfterResult(const DavizParams& params) { g_pending = RecordOf(params, true); }

void tspResetSessionStatusAfterResult() { g_pending = SessionRecord{}; }

bool tspSessionStatusPending() { return g_pending.has_value(); }

bool tspCommitSessionStatus() {
  if (!g_pending) return true;
  const SessionRecord record = *g_pending;
  g_pending.reset();
  return Save(record);
}

void tspDropSessionStatus() { g_pending.reset(); }

SessionRecord tspReadSessionStatus() {
  uint8_t bytes[12] = {};
  SessionRecord record;
  if (common::auxLoadParamsByName(SessionPath().c_str(), sizeof bytes, bytes) != sizeof bytes) return record;
  record.amount = common::MSB_DWORD(bytes);
  record.requestId = common::MSB_DWORD(bytes + 4);
  record.operation = common::MSB_DWORD(bytes + 8);
  return record;
}

uint32_t tspReadRequestIDAbortedSession(const DavizParams& params) {
  SessionRecord record = tspReadSessionStatus();
  if (record.requestId == 0 || record.amount == 0) return 0;
  if (record.amount != params.GetAmount() || record.operation != params.GetOperType()) return 0;
  return record.requestId;
}
