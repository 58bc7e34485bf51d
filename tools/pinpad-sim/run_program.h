// Runs a program to its end (or a time limit), collecting its output.
#pragma once

#include <string>
#include <vector>

namespace pinpadsim {

struct ProgramResult {
  int exitCode = -1;
  int termSignal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
};

// argv[0] is a path, or a name looked up on PATH; it runs in cwd ("" here)
// with its own process group, killed whole after timeoutMs.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, int timeoutMs);

}  // namespace pinpadsim
