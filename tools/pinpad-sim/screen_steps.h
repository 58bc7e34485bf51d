// The PIN pad's screens on the PC: a scenario collects the parameters of a
// run-screen request (command 0xC0) step by step, sends the request, and
// checks the reply the cashier's keys produced:
//
//   screen-param id=2 flags=0x00060800
//   screen-param id=3 text="\\Покупка\\Возврат" text2=0
//   screen number=120 timeout=30 want-result=8000 text-2="1234"
//
// The request's numbers are most significant byte first; the reply is the
// screen's result and one record per parameter, in request order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/pinpad-sim/pinpad_sim.h"
#include "tools/pinpad-sim/scenario.h"

namespace pinpadsim {

inline constexpr uint8_t kScreenCommand = 0xC0;

struct ScreenParam {
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t base = 0;
  uint32_t mask = 0;
  std::string text;  // as sent (the PIN pad's code page)
  std::string text2;
};

struct ScreenReplyRecord {
  uint32_t id = 0;
  uint32_t flags = 0;
  bool editable = false;  // flags bits 0x1F00: the record carries the edited text
  std::string text;
};

struct ScreenReply {
  uint32_t result = 0;
  std::vector<ScreenReplyRecord> records;
};

std::vector<uint8_t> BuildScreenRequest(uint32_t number, uint32_t watched, uint32_t timeoutWord,
                                        const std::vector<ScreenParam>& params);
// False when the reply is cut short or a record is malformed.
bool ParseScreenReply(const std::vector<uint8_t>& data, ScreenReply& out);

// The screen steps of a scenario's PIN pad part.
class ScreenSteps {
 public:
  struct Link {
    // Sends the PIN pad's request with the message identifier given.
    std::function<bool(uint8_t command, uint32_t id, const std::vector<uint8_t>& data)> send;
    // The next message of the PC within timeoutMs; false when none came.
    std::function<bool(SimMessage& message, int timeoutMs)> next;
    std::function<void(const std::string& line)> log;
  };

  static bool Handles(const std::string& keyword);
  bool Play(const Step& step, uint32_t id, const Link& link, std::string* error);

 private:
  bool Run(const Step& step, uint32_t id, const Link& link, std::string* error);
  std::vector<ScreenParam> params_;
};

}  // namespace pinpadsim
