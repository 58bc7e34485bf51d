// The simulator as a process of its own: started playing one scenario file
// on a pseudo-terminal behind FOLDER/ttyS99 or on a TCP port, awaited until
// its link is up, and awaited again once the other side is done. Everything
// that runs molvex against pinpad-sim starts it through this.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pinpadsim {

struct SimLaunch {
  std::string program;     // the pinpad-sim program
  std::string scenario;    // the file played
  std::string ptyFolder;   // a PIN pad behind ptyFolder/ttyS99, or
  int tcpPort = -1;        // a terminal listening on 127.0.0.1:tcpPort
  std::string transcript;  // --transcript ("" none)
  std::string files;       // --files ("" none)
  std::vector<std::string> variables;  // NAME=VALUE, each one --set
  std::string output;      // its standard output and error ("" /dev/null)
  std::string cwd;         // where it runs ("" here)
};

class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts it and waits (at most readyMs) until the PC can open the link;
  // false with the reason (and its output) when it could not.
  bool Start(const SimLaunch& launch, std::string* error, int readyMs = 5000);
  // Its exit status once it has ended by itself within timeoutMs; -1 when it
  // had to be stopped (or never ran).
  int Finish(int timeoutMs = 30000);
  // Ends it now.
  void Stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace pinpadsim
