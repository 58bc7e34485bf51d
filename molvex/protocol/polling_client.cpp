#include "molvex/protocol/polling_client.h"

#include <cstdio>

#include "molvex/protocol/client_factory.h"
#include "molvex/protocol/terminating.h"
#include "pc/paths.h"
#include "pc/report.h"
#include "common/result_codes.h"

bool PollingCommandClient::ExternalStopActionDetected() {
  const std::string path = pcc_MakeFullPath(kPollingOffFile, PathToCurrent);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

uint16_t PollingCommandClient::Prepare(const DavizParams& params) {
  open_ = params;
  ask_ = params;
  close_ = params;
  open_.SetOperType(kOpPollOpen);
  ask_.SetOperType(kOpPollAsk);
  close_.SetOperType(kOpPollClose);
  inner_.reset();
  uint16_t code = kResultOk;
  inner_ = CreatePciDssClient(open_, code);
  if (inner_ == nullptr) return code != kResultOk ? code : kResultFailure;
  // A terminal on TCP keeps one connection for the three operations.
  inner_->SetDontCloseTerminalConnection();
  return code;
}

uint16_t PollingCommandClient::Perform(DavizParams& params, DavizResult& result) {
  uint16_t code = Prepare(params);
  if (code != kResultOk) return code;
  code = inner_->Execute(open_, result);
  if (code != kResultOk) return code;

  for (;;) {
    // The identifier the POS gave operation 53 stays with each of its
    // operations; one is made only where none was given and the operation takes one.
    ask_.GenerateRequestID();
    code = inner_->Execute(ask_, result);
    if (ExternalStopActionDetected()) {
      code = kResultInterrupted;
      break;
    }
    if (code == kPollStillWaiting) continue;
    if (code == kPollReadersClosed) code = kResultOk;
    break;
  }

  close_.GenerateRequestID();
  DavizResult closing;
  uint16_t closed = inner_->Execute(close_, closing);
  if (closed != kResultOk) ReportString("Error %d detected when closing readers", closed);
  return code;
}
