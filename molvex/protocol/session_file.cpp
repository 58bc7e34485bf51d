#include "molvex/protocol/session_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/byte_order.h"
#include "common/raw_file.h"
#include "common/result_codes.h"
#include "molvex/model/operation_table.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "molvex/platform/run_state.h"

namespace {

std::string SessionPath() { return pcc_MakeFullPath(kSessionFileName, PathToCurrent); }

// A mark to be written: its record, and whether it belongs to the operation
// whose record it replaces (an operation that keeps a session, or the reset
// after a restored result) or comes from an operation that keeps none.
struct Mark {
  SessionRecord record;
  bool owned = true;
};

// The end of the session waits for the response file: until "e" is in
// place, the record on disk keeps saying that the operation is in progress,
// so a run cut off in between asks the PIN pad for the result again.
struct PendingMark {
  static constexpr RunPart kSlot = RunPart::kSessionMark;
  std::optional<Mark> mark;
};

std::optional<Mark>& Pending() { return RunPartOf<PendingMark>().mark; }

bool IsEmpty(const SessionRecord& r) { return r.amount == 0 && r.requestId == 0 && r.operation == 0; }

bool Save(const SessionRecord& record) {
  uint8_t bytes[12];
  common::DWORD_MSB(record.amount, bytes);
  common::DWORD_MSB(record.requestId, bytes + 4);
  common::DWORD_MSB(record.operation, bytes + 8);
  // Never delete-then-create: a crash in between would lose the request
  // identifier that the next run needs to fetch the result.
  const std::string path = SessionPath();
  const int error = common::auxReplaceFileDurably(path.c_str(), bytes, sizeof bytes);
  if (error == 0) return true;
  ReportString("Failed to write session file %s: %s", path.c_str(), std::strerror(error));
  if (record.requestId != 0) return false;
  // The record on disk may still name an operation in progress that has now
  // ended: the next run of the same amount would be answered with its result.
  // A missing file says that nothing is in progress.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) {
    ReportString("Session file %s removed: nothing is in progress", path.c_str());
  } else {
    ReportString("Failed to remove session file %s: %s", path.c_str(), std::strerror(errno));
  }
  return false;
}

bool Apply(const Mark& mark) {
  if (!mark.owned) {
    const SessionRecord onDisk = tspReadSessionStatus();
    // The record of another operation still in progress is the only trace
    // of a payment whose outcome the PIN pad may hold: it stays.
    if (onDisk.requestId != 0) return true;
    // Nothing would change: no flushed write (polling marks on every round).
    if (IsEmpty(onDisk)) return true;
  }
  return Save(mark.record);
}

Mark MarkOf(const DavizParams& params, bool finished) {
  Mark mark;
  mark.owned = tspNeedSaveSessionStatus(params);
  if (mark.owned) {
    mark.record.amount = params.GetAmount();
    mark.record.requestId = finished ? 0 : params.GetRequestID();
    mark.record.operation = params.GetOperType();
  }
  return mark;
}

}  // namespace

bool IsLostAnswerCode(uint16_t code) { return code == kResultHostLost || code == kResultAnswerIncomplete || code == 12; }

bool tspNeedSaveSessionStatus(const DavizParams& params) {
  return params.GetAmount() != 0 && davizOperationDoes(params.GetOperType(), kOperKeepsSession);
}

void tspMarkSessionStatus(const DavizParams& params, bool finished) {
  Pending().reset();
  Apply(MarkOf(params, finished));
}

void tspResetSessionStatus() {
  Pending().reset();
  Save(SessionRecord{});
}

void tspMarkSessionFinishedAfterResult(const DavizParams& params) { Pending() = MarkOf(params, true); }

void tspMarkSessionAnswered(const DavizParams& params, uint16_t code) {
  if (IsLostAnswerCode(code)) {
    ReportString("Result %d leaves the session open until the last transaction is restored", code);
    return;
  }
  tspMarkSessionFinishedAfterResult(params);
}

void tspResetSessionStatusAfterResult() { Pending() = Mark{}; }

bool tspSessionStatusPending() { return Pending().has_value(); }

bool tspCommitSessionStatus() {
  if (!Pending()) return true;
  const Mark mark = *Pending();
  Pending().reset();
  return Apply(mark);
}

void tspDropSessionStatus() { Pending().reset(); }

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
