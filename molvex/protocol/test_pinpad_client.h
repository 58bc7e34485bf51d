// Operation 26: finds and tests the PIN pad, brings its software up to date
// and reports what it is and whether it supports the function asked about.
#pragma once

#include <cstdint>

#include "molvex/protocol/daviz_command.h"

class TestPinpadClient : public SerialPortPciDssClient {
 public:
  explicit TestPinpadClient(uint8_t port) : SerialPortPciDssClient(port) {}

  // 0, the test's failure code, or 4181.
  uint16_t Perform(DavizParams& params, DavizResult& result) override;
  uint16_t WriteBigData(uint32_t, uint32_t) override { return 0; }
  // A test leaves no session behind and restores nothing.
  uint16_t BeforeRunComand(DavizParams&, DavizResult&) override { return 0; }
  uint16_t AfterRunCommand(DavizParams&, DavizResult&, uint16_t code) override { return code; }
  bool IsSessionRestoreSupported() override { return false; }
};
