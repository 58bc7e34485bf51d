// Plays the PIN pad's part of a scenario against the PC at the other end of
// a channel, through the simulator's own link (its framing, its answers to
// the readiness test and to speed changes), and writes a transcript of what
// the PC sent and of the steps done.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "tools/pinpad-sim/fast_load.h"
#include "tools/pinpad-sim/pinpad_sim.h"
#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/screen_steps.h"
#include "tools/pinpad-sim/step_player.h"

namespace pinpadsim {

// How a PIN pad of the scenario player answers the readiness test unless its
// scenario says otherwise.
SimOptions ScenarioPinpadOptions();

class ScenarioPlayer : public MessageHandler, public StepPlayer {
 public:
  ScenarioPlayer(SimChannel& channel, const Scenario& scenario, std::string transcriptPath);
  ~ScenarioPlayer() override;
  // Plays every step, then serves the PC until it lets go of the port (at
  // most lingerMs); false with a message when an expectation failed.
  bool Run(std::string* error, int lingerMs = 120000);
  // Files the PC loads into the PIN pad are also written below folder, as
  // "<storage letter>/<name>" (none when empty).
  void SetFilesFolder(std::string folder) { filesFolder_ = std::move(folder); }

  bool OnMessage(const SimMessage& message, SimSession& session) override;

  bool PlayStep(const Step& step, std::string* error) override { return Play(step, error); }
  void Idle(int ms) override;
  bool PeerPresent() override { return channel_.PeerPresent(); }

 private:
  struct Request {
    bool seen = false;
    uint8_t command = 0;
    uint32_t messageId = 0;
    uint32_t op = 0;
    uint32_t amount = 0;
    uint32_t requestId = 0;
  };
  struct Notice {
    uint8_t command;
    int64_t atMs;
  };

  bool Play(const Step& step, std::string* error);
  // The steps of the keyword table (keywords.cpp).
  friend const std::vector<SectionForm>& ScenarioSections();
  bool StepReadiness(const Step& step, std::string* error);
  bool StepLine(const Step& step, std::string* error);
  bool StepCall(const Step& step, std::string* error);
  bool StepPrintBegin(const Step& step, std::string* error);
  bool StepPrintEnd(const Step& step, std::string* error);
  bool StepPrint(const Step& step, std::string* error);
  bool StepFileOpen(const Step& step, std::string* error);
  bool StepFileWrite(const Step& step, std::string* error);
  bool StepFileRead(const Step& step, std::string* error);
  bool StepFileClose(const Step& step, std::string* error);
  bool StepHostOpen(const Step& step, std::string* error);
  bool StepHostWrite(const Step& step, std::string* error);
  bool StepHostRead(const Step& step, std::string* error);
  bool StepHostClose(const Step& step, std::string* error);
  bool StepReboot(const Step& step, std::string* error);
  bool StepHeartbeat(const Step& step, std::string* error);
  bool StepPause(const Step& step, std::string* error);
  bool StepAnswerCode(const Step& step, std::string* error);
  bool StepAnswerRaw(const Step& step, std::string* error);
  bool StepPinpadFile(const Step& step, std::string* error);
  bool StepFastLoad(const Step& step, std::string* error);
  bool StepMerchantCheque(const Step& step, std::string* error);
  bool StepFileRefuse(const Step& step, std::string* error);
  bool StepBigdataClose(const Step& step, std::string* error);
  bool StepScreen(const Step& step, std::string* error);
  bool StepVanish(const Step& step, std::string* error);
  bool StepFault(const Step& step, std::string* error);
  // The next message the scenario must look at (services of the PC's own
  // are answered on the way); false when none came within timeoutMs.
  bool Next(SimMessage& message, int timeoutMs);
  void LogUnexpected(const SimMessage& message, const char* while_doing = "");
  bool Call(const Step& step, uint8_t device, uint8_t operation, const std::vector<uint8_t>& body,
            SimMessage* reply, std::string* error);
  // The two halves of Call: the request goes out with the identifier id; the
  // reply to it is awaited and its status checked against want-status.
  bool SendCall(uint8_t device, uint8_t operation, const std::vector<uint8_t>& body, uint32_t& id, std::string* error);
  bool AwaitReply(const Step& step, uint32_t id, SimMessage* reply, std::string* error);
  bool FastUpload(const Step& step, std::string* error);
  bool Expect(const Step& step, std::string* error);
  bool ExpectStatus(const Step& step, std::string* error);
  bool Notify(const Step& step, std::string* error);
  bool Answer(const Step& step, std::string* error);
  bool AnswerTagged(const Step& step, std::string* error);
  bool SendAnswer(const Step& step, uint8_t command, const std::vector<uint8_t>& data, std::string* error);
  bool AwaitReopen(int timeoutMs);
  // The PC's own master calls: the PIN pad's file store (38), its big data
  // (49), the merchant cheque (44) and the fast file information (47).
  void ServeMasterCall(const SimMessage& message, SimSession& session);
  bool WantFile(const Step& step, std::string* error);
  // Device 47: what the PIN pad holds under a name, and the fast load.
  void ServeFastFile(const SimMessage& message, uint8_t op, const std::vector<uint8_t>& body, SimSession& session);
  void StoreFile(const std::string& key, const std::vector<uint8_t>& content);
  bool BigDataSend(const Step& step, std::string* error);
  bool BigDataFetch(const Step& step, std::string* error);
  bool Monitoring(const Step& step, std::string* error);
  void Log(const std::string& line);

  SimChannel& channel_;
  std::unique_ptr<PinpadSim> sim_;
  const Scenario& scenario_;
  std::string transcript_;
  std::deque<SimMessage> inbox_;
  std::deque<Notice> notices_;
  uint32_t nextId_ = 500000;
  Request request_;
  uint8_t fileStorage_ = 'F';
  uint8_t hostChannel_ = 20;
  // What the PC loaded into the PIN pad, by "letter:name".
  std::map<std::string, std::vector<uint8_t>> pinpadFiles_;
  std::string openFile_;
  std::map<std::string, std::vector<uint8_t>> pinpadBigData_;
  std::vector<uint8_t> merchantCheque_;
  uint32_t merchantPieces_ = 0;  // pieces of the merchant cheque received so far
  struct {
    uint32_t piece = 0;  // this piece (from 1) is refused; 0: none
    uint32_t result = 0;
  } merchantRefusal_;
  ScreenSteps screens_;
  std::string filesFolder_;
  bool fastDeclined_ = false;
  FastLoadFaults fastFaults_;
  uint8_t refuseFileOpen_ = 0;  // status for the PC's next file open; 0: none
};


}  // namespace pinpadsim
