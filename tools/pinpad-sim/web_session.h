// The PIN pad played by a person at the browser page: one thread owns the
// link and plays the [pinpad] steps the person chooses, in the case file's
// own form (every choice becomes a case line, parsed and played as a case's
// line is), so that the session can be saved as a case and played back.
// The readiness test, speed changes, identity uploads and heartbeats are
// answered by the player itself, as in a case.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/pinpad-sim/live_line.h"
#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/sim_channel.h"
#include "tools/pinpad-sim/step_player.h"

namespace pinpadsim {

struct WebOptions {
  bool terminal = false;  // the terminal on TCP instead of the serial PIN pad
  // molvex's folder, where the page finds the response file, the cheque, the
  // signature picture and the screens' parameter file ("" when unknown).
  std::string folder;
  std::string casesFolder = ".";  // where "save as case" writes
};

// The operation request as the page shows it.
struct WebRequest {
  bool seen = false;
  int op = 0;
  long long amount = 0;
  std::string requestId;
  std::string currency;
  bool cardData = false;
  std::string line;  // the transcript line it came from
};

// A response code the page offers for a decline: its two characters (the
// PC makes its result code of them) and the text the PIN pad sends along.
struct DeclineCode {
  const char* code;
  const char* text;
};
const std::vector<DeclineCode>& DeclineCodes();

class WebSession {
 public:
  WebSession(SimChannel& channel, WebOptions options);
  ~WebSession();
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  void Start();
  // Ends the session; false when a step still waits for the PC after graceMs
  // (the worker is then left to the end of the process).
  bool Stop(int graceMs = 60000);

  // An action of the page with its fields; false with why when the action
  // is unknown or its fields are wrong (played steps report through the state).
  bool Act(const std::string& action, const std::map<std::string, std::string>& fields, std::string* why);
  // Everything the page shows, as one JSON object.
  std::string StateJson();
  // Waits up to ms for a change after version; the version now.
  uint64_t WaitChange(uint64_t version, int ms);
  uint64_t version();
  LiveLine& line() { return line_; }
  // The first trace row that changed after the trace's version, and the
  // version now (for the push of the line).
  size_t TraceSince(uint64_t version, uint64_t* now);
  // The session's operation as a case file, and the file written.
  std::string CaseText();
  bool SaveCase(std::string* path, std::string* why);
  // The signature picture molvex wrote ("" when none is readable).
  std::string PicturePath() const;

 private:
  // The worker thread: Work serves the link and plays the chosen steps
  // until the session stops.
  void Worker();
  void Work(const Step& expect);
  // One case line played (and kept for the case when it held).
  void Play(const std::string& caseLine);
  void OnTranscript(const std::string& line);
  void Changed();
  std::string FolderFile(const std::string& name) const;
  void SetDisplay(const std::string& display);

  WebOptions options_;
  LiveLine line_;
  TappedChannel channel_;
  Scenario scenario_;
  std::unique_ptr<StepPlayer> player_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  bool workerDone_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t version_ = 1;
  uint64_t traceVersion_ = 0;
  std::deque<std::pair<uint64_t, size_t>> traceUpdates_;  // version, first row changed
  std::deque<std::vector<std::string>> queue_;  // case lines the page chose, a group per action
  bool busy_ = false;
  bool link_ = false;
  WebRequest request_;
  bool answered_ = false;
  int64_t silentSinceMs_ = -1;  // the PIN pad stays silent since then
  std::string display_ = "waiting";
  std::string lastError_;
  std::vector<std::string> transcript_;  // the last lines
  std::vector<std::string> steps_;       // the case lines of this operation, as played
  std::vector<std::string> printed_;     // the cheque lines the PIN pad sent
  int answerCode_ = -1;                  // the result code of the final answer
  std::vector<uint8_t> signature_;       // points for a terminal's answer (tag 0x5F01)
  bool signatureSent_ = false;
  int saved_ = 0;
};

}  // namespace pinpadsim
