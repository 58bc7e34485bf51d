// The session file "SESS.D": amount, request identifier and operation code of
// the operation in progress, so that the result of an operation cut off by a
// crash or a power loss can be fetched from the PIN pad on the next run.
#pragma once

#include <cstdint>

#include "molvex/model/daviz_params.h"

inline constexpr const char* kSessionFileName = "SESS.D";

struct SessionRecord {
  uint32_t amount = 0;
  uint32_t requestId = 0;  // 0: no operation in progress
  uint32_t operation = 0;
};

// The codes with which the PIN pad says that the host's answer was lost: the
// outcome stays unknown until operation 52 has fetched it.
bool IsLostAnswerCode(uint16_t code);

// Whether the operation keeps a session (an amount and one of the payment operations).
bool tspNeedSaveSessionStatus(const DavizParams& params);
// Marks the operation as started (finished false) or finished. An operation
// that keeps no session writes an empty record either way, except over the
// record of another operation still in progress (which stays) and over an
// empty one (nothing is written). A finished mark that cannot be written
// removes the file: missing reads as nothing in progress.
void tspMarkSessionStatus(const DavizParams& params, bool finished);
// An empty record: nothing in progress.
void tspResetSessionStatus();
// The same two, held back until the result has been delivered: they reach the
// file only through tspCommitSessionStatus, which the run calls once the
// response file is in place. A run that ends before (a crash, a failed write of
// the response file) leaves the operation marked as started, so the next run
// fetches its result from the PIN pad instead of charging again. Marking as
// started drops what is held back.
void tspMarkSessionFinishedAfterResult(const DavizParams& params);
// A final answer gave the operation's result code: finished (after the
// result), unless the code says that the answer was lost.
void tspMarkSessionAnswered(const DavizParams& params, uint16_t code);
void tspResetSessionStatusAfterResult();
bool tspSessionStatusPending();
// Writes what was held back (if anything); false when that write failed.
bool tspCommitSessionStatus();
// Forgets what was held back (the record on disk stays as it is).
void tspDropSessionStatus();
// The record on disk; all zero when the file is missing or short.
SessionRecord tspReadSessionStatus();
// The request identifier of an aborted session of this very operation (same
// amount, not 0, and same operation code); 0 when there is none.
uint32_t tspReadRequestIDAbortedSession(const DavizParams& params);

class DavizSessionWriter : public IDavizParamsWriter {
 public:
  void Write(const DavizParams& params) override { tspMarkSessionStatus(params, false); }
};

class DavizSessionSuccessWriter : public IDavizParamsWriter {
 public:
  void Write(const DavizParams& params) override { tspMarkSessionFinishedAfterResult(params); }
};
