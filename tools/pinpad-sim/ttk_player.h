// Plays the terminal's side of a TTK session on TCP: the PC connects, sends
// its operation request as a length-prefixed TLV list, and the terminal
// answers with commands ("CMD"), status messages ("INF") and the final
// answer, as a scenario file with "protocol name=ttk" tells it. Faults are
// steps of their own: raw bytes (a length of 65,000, a message cut short),
// a closed connection, silence.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/sim_channel.h"
#include "tools/pinpad-sim/step_player.h"

namespace pinpadsim {

using TtkBytes = std::vector<uint8_t>;

// The message name and service code of an operation ("PUR", 'C'); false
// when the operation has no TTK message.
bool TtkOperationName(int operation, std::string* name, char* serviceCode);

// A received TLV list, top level only, in order.
struct TtkItem {
  uint32_t tag = 0;
  TtkBytes value;
};
std::vector<TtkItem> TtkItems(const TtkBytes& body);
// The first value of the tag; nullptr when missing.
const TtkBytes* TtkValue(const std::vector<TtkItem>& items, uint32_t tag);
// Appends one item (BER tag and length).
void TtkAppend(TtkBytes& out, uint32_t tag, const TtkBytes& value);
void TtkAppend(TtkBytes& out, uint32_t tag, const std::string& value);

class TtkPlayer : public StepPlayer {
 public:
  TtkPlayer(SimChannel& channel, const Scenario& scenario, std::string transcriptPath);
  // Waits for the PC's connection, plays every step, then reads what the PC
  // still sends until it hangs up (at most lingerMs); false with a message
  // when an expectation failed.
  bool Run(std::string* error, int lingerMs = 120000);

  bool PlayStep(const Step& step, std::string* error) override { return Play(step, error); }
  void Idle(int ms) override;
  bool PeerPresent() override { return connected_; }

 private:
  struct Request {
    bool seen = false;
    std::string name;
    char serviceCode = 0;
    std::string number3;
    std::vector<TtkItem> items;
  };

  bool Play(const Step& step, std::string* error);
  // The steps of the keyword table (keywords.cpp).
  friend const std::vector<SectionForm>& ScenarioSections();
  bool StepCall(const Step& step, std::string* error);
  bool StepPrintBegin(const Step& step, std::string* error);
  bool StepPrintEnd(const Step& step, std::string* error);
  bool StepPrint(const Step& step, std::string* error);
  bool StepTtkCommand(const Step& step, std::string* error);
  bool StepTtkStatus(const Step& step, std::string* error);
  bool StepTtkRaw(const Step& step, std::string* error);
  bool StepPause(const Step& step, std::string* error);
  bool StepUnreached(const Step& step, std::string* error);
  bool StepVanish(const Step& step, std::string* error);
  // Reads from the connection for at most ms into the byte queue.
  void Pump(int ms);
  // The next whole message of the PC; false when none came within ms.
  bool NextMessage(TtkBytes& body, int ms);
  // The next message a step must look at: disconnect messages and the
  // PC's own commands are logged (and the latter answered) on the way.
  bool Next(TtkBytes& body, int ms);
  bool Send(const TtkBytes& body);
  bool Expect(const Step& step, std::string* error);
  bool Command(const Step& step, uint16_t command, const TtkBytes& data, TtkBytes* replyData, std::string* error);
  bool Call(const Step& step, uint8_t device, uint8_t operation, const TtkBytes& body, TtkBytes* replyData,
            std::string* error);
  bool Answer(const Step& step, std::string* error);
  bool BigDataSend(const Step& step, std::string* error);
  void ServePcCommand(const std::vector<TtkItem>& items);
  void Log(const std::string& line);
  void LogAbort();
  void LogReadiness(const TtkBytes& record);

  SimChannel& channel_;
  const Scenario& scenario_;
  std::string transcript_;
  TtkBytes in_;
  bool connected_ = false;
  int connections_ = 0;
  int disconnects_ = 0;
  Request request_;
  // Big data blocks by key: those the terminal wrote into the PC, and those
  // the PC wrote to the terminal.
  std::map<std::string, TtkBytes> sentBigData_;
  std::map<std::string, TtkBytes> pcBigData_;
};

}  // namespace pinpadsim
