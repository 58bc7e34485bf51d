// Operations 14 and 19: a parameter file of the PC is loaded into the PIN
// pad in batches; operation 19 begins with the marker of a full load.
#pragma once

#include <cstdint>

#include "molvex/protocol/daviz_command.h"

class ReloadCfgMsbClient : public SerialPortPciDssClient {
 public:
  ReloadCfgMsbClient(uint8_t port, bool fullReload) : SerialPortPciDssClient(port), fullReload_(fullReload) {}

  // 0, or 41 when the file is missing or empty or the PIN pad refused a batch.
  uint16_t Perform(DavizParams& params, DavizResult& result) override;
  uint16_t WriteBigData(uint32_t, uint32_t) override { return 0; }

 private:
  bool fullReload_;
};

// Where a batch of parameter items goes: mode 0 into the PC's own store,
// any other mode to the PIN pad (command 0xEA).
inline constexpr uint8_t kLoadIntoPc = 0;
inline constexpr uint8_t kLoadIntoPinpad = 2;
inline constexpr uint8_t kLoadParamsCommand = 0xEA;
inline constexpr uint32_t kLoadParamsReplyMs = 45000;
inline constexpr uint16_t kResultParamsNotLoaded = 41;

// Reads the parameter file in batches and hands each to
// termRemoteLoadParamsWithContext; the file's length when every batch was
// taken, 0 when the file is missing or empty or a batch failed.
uint32_t tspDoLoadParamsFile(const char* fileName, bool withoutStartMarker, uint8_t mode,
                             void (*progress)(uint32_t stage, uint32_t stages, uint32_t percent), void* context);
uint16_t termRemoteLoadParamsWithContext(const uint8_t* batch, uint32_t length, uint8_t mode);
// The progress of a parameter load: the PIN pad shows its own.
void tspShowGauge(uint32_t stage, uint32_t stages, uint32_t percent);
