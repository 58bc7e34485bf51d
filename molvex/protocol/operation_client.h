// A command client as the run of an operation sees it: made for one
// operation, then executed once.
#pragma once

#include <cstdint>

#include "molvex/model/daviz_params.h"
#include "molvex/model/daviz_result.h"

class IOperationClient {
 public:
  virtual ~IOperationClient() = default;
  virtual void SetDontCloseTerminalConnection() = 0;
  // The operation's result code.
  virtual uint16_t Execute(DavizParams& params, DavizResult& result) = 0;
};
