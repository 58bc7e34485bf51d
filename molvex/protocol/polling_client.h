// Operation 53: the POS polls the card readers. The PIN pad opens them
// (operation 29), is asked again and again while it reports that it is
// still waiting (operation 30 answering 3), and closes them (operation 31).
#pragma once

#include <cstdint>
#include <memory>

#include "molvex/protocol/daviz_command.h"

// Operation 30: the PIN pad is still waiting for a card.
inline constexpr uint16_t kPollStillWaiting = 3;
// Operation 30: the readers were closed on the PIN pad; polling ended well.
inline constexpr uint16_t kPollReadersClosed = 4352;

class PollingCommandClient : public DavizCommand {
 public:
  // Makes the three parameter copies and the inner client; 0 or the factory's code.
  uint16_t Prepare(const DavizParams& params);
  uint16_t Perform(DavizParams& params, DavizResult& result) override;
  uint16_t WriteBigData(uint32_t, uint32_t) override { return 0; }
  // The POS stops polling by writing "POLLING.OFF", whatever its text.
  static bool ExternalStopActionDetected();

 private:
  DavizParams open_;
  DavizParams ask_;
  DavizParams close_;
  std::unique_ptr<DavizCommand> inner_;
};
