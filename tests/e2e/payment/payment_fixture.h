// One payment end to end, as a scenario file tells it: the real molvex
// copied into a fresh folder with the file's INI lines and files, the PIN pad
// played by pinpad-sim on a pseudo-terminal behind "ttyS99", a bank host on
// 127.0.0.1, and the file's checks on what molvex left behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tools/pinpad-sim/scenario.h"

namespace paymente2e {

// A bank host that answers the first bytes of each connection with its reply.
class BankHost {
 public:
  BankHost();
  ~BankHost();
  BankHost(const BankHost&) = delete;
  BankHost& operator=(const BankHost&) = delete;
  // The reply goes out delayMs after the first bytes of a connection.
  void SetReply(const std::string& reply, int delayMs);
  int port() const { return listener_.port(); }
  // Everything the host received so far.
  std::string received();

 private:
  void Serve();
  std::mutex mutex_;
  std::string reply_;
  int delayMs_ = 0;
  std::string received_;
  testsupport::LoopbackListener listener_{4};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct SimResult {
  int exit_code = -1;
  std::string err;
  std::vector<std::string> transcript;
};

// The request identifier (upper-case hexadecimal) of the first request of
// operation op in a PIN pad's or terminal's transcript; "" when none was sent.
std::string TranscriptRequestId(const std::vector<std::string>& transcript, const std::string& op);

class PaymentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Reads a case file with this fixture's ports for ${HOST}, ${HOST_PORT},
  // ${LISTEN_PORT} and ${TERMINAL_PORT}.
  pinpadsim::Scenario LoadCase(const std::string& path);
  // Plays the case (its POS, host and PIN pad parts) and checks what its
  // [checks] part says, and that molvex did talk to the PIN pad.
  void RunCase(const std::string& path);

  // The pieces of a case, for runs the file form cannot say.
  void StartPinpad(const std::string& scenarioPath);
  SimResult FinishPinpad(int timeoutMs = 30000);
  testsupport::ProcessResult RunMolvex(const std::vector<std::string>& args, int timeoutMs = 60000);
  // The POS host with the plug-in as the package installs it runs one
  // operation (pluvan-host's operation and name=value request fields) on a
  // cash desk whose processing folder is this case's folder, with the real
  // sudo; its answer is the JSON line on its standard output.
  testsupport::ProcessResult RunPlugin(const std::vector<std::string>& operation, int timeoutMs = 60000);

  // The case's POS part before molvex starts: its INI lines, its files and
  // the host's reply; molvex's command line, or the plug-in's operation, into args.
  void PreparePos(const pinpadsim::Scenario& scenario, const std::string& path, std::vector<std::string>* args);
  // The case's [checks], and that the PIN pad's part was played whole.
  void CheckCase(const pinpadsim::Scenario& scenario);

  void WriteIni(const std::string& extra = "");
  std::string Path(const std::string& name) const { return dir_ / name; }
  // The response file's lines (it has no line end after its last line, which may be empty).
  std::vector<std::string> Response() const;
  std::string Cheque() const;
  std::string Log() const;
  std::string Transcript() const;

 public:
  // Every scenario file: the shipped ones, then those of the tests.
  static std::vector<std::string> CaseFiles();

 protected:
  // UTF-8 text as molvex writes it into its files (KOI8-R).
  static std::string Koi8(const std::string& utf8);

  testsupport::TempDir dir_;
  std::string molvex_;
  BankHost host_;
  int listenPort_ = 0;
  int terminalPort_ = 0;  // where a terminal on TCP (protocol name=ttk) listens
  int simPid_ = -1;
  testsupport::ProcessResult molvexResult_;  // or the POS host's, in a case through the plug-in
  bool throughPlugin_ = false;
  SimResult sim_;

 private:
  void Check(const pinpadsim::Step& check);
};

}  // namespace paymente2e
