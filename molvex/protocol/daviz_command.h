// The command client of one operation and its lifecycle: the restore of an
// operation that a crash cut off, the session file around the run, and the
// restore of the last transaction after a lost answer.
#pragma once

#include <cstdint>

#include "molvex/model/daviz_params.h"
#include "molvex/model/daviz_result.h"
#include "molvex/model/operation_table.h"
#include "molvex/protocol/operation_client.h"

// The tag that tells operation 52 which operation it restores.
inline constexpr uint32_t kTagRestoredOperation = 0x5F41;

class DavizCommand : public IOperationClient {
 public:
  DavizCommand() = default;
  DavizCommand(const DavizCommand&) = delete;
  DavizCommand& operator=(const DavizCommand&) = delete;
  ~DavizCommand() override = default;

  virtual uint16_t Perform(DavizParams& params, DavizResult& result) = 0;
  // Puts one 32-bit value into the PIN pad's big-data store.
  virtual uint16_t WriteBigData(uint32_t tag, uint32_t value) = 0;
  void SetDontCloseTerminalConnection() override {}
  virtual uint16_t BeforeRunComand(DavizParams& params, DavizResult& result);
  virtual uint16_t AfterRunCommand(DavizParams& params, DavizResult& result, uint16_t code);
  virtual void WaitForPinpad();
  virtual bool IsSessionRestoreSupported() { return true; }

  uint16_t Execute(DavizParams& params, DavizResult& result) override;

 protected:
  // True when the result of an operation cut off earlier was fetched into result.
  bool ResetAbortedSession(const DavizParams& params, DavizResult& result);
  // Operation 52 for the operation that has just ended with a lost answer.
  uint16_t RestoreLastTransaction(const DavizParams& params, DavizResult& result, uint16_t code);
};

// A client bound to the PIN pad's port.
class SerialPortPciDssClient : public DavizCommand {
 public:
  explicit SerialPortPciDssClient(uint8_t port) : port_(port) {}
  uint8_t port() const { return port_; }

 private:
  uint8_t port_;
};

