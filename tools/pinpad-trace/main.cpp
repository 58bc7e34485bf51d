// pinpad-trace: reads the logs molvex leaves at a cash desk and shows what the
// PC, the PIN pad and the bank host said to each other, one line per frame,
// acknowledgement, message and host transfer, or as one page with the
// sequence diagram.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trace.h"

namespace {

// The usage text goes to stdout for --help and to stderr when the command line is wrong.
void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: pinpad-trace [options] LOG|FOLDER...\n"
               "Shows the traffic between molvex, the PIN pad and the bank host from molvex's logs:\n"
               "the port logs comPP-DD.log (PinpadLog=1 or 2), the TCP session dump TTKL.R and\n"
               "the main log tarnYYMM.log. A folder stands for every such log in it.\n"
               "\n"
               "  --html FILE       also write one self-contained page with the sequence diagram\n"
               "  --scenario FILE   also write the PIN pad's side of the first session as a scenario\n"
               "                    file for pinpad-sim (molvex's command line, the operation request,\n"
               "                    the PIN pad's master calls and its final answer byte for byte)\n"
               "  --messages        print messages, host traffic and log lines only (no frames)\n"
               "  --long-wait MS    mark gaps longer than MS milliseconds (default 1000)\n"
               "  --title TEXT      title of the page\n"
               "  --help            this text\n"
               "\n"
               "Each line: date and time, gap to the line before, who sent it to whom (PC,\n"
               "PINPAD, HOST), what it is (port, frame, ack, noise, message, host, log) and what\n"
               "it says; trouble is marked [damaged], [resend] and [long-wait] for grep.\n");
}

// The file is read in binary so that CR LF and the raw port bytes reach the parsers unchanged. The
// function is false only when the file cannot be opened.
bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// The name must be exactly TTKL.R, or end in ".log" and begin with "com" or "tarn". The match is
// case-sensitive, and at least one character must come before ".log".
bool IsLogName(const std::string& name) {
  if (name == "TTKL.R") return true;
  if (name.size() < 5 || name.compare(name.size() - 4, 4, ".log") != 0) return false;
  return name.rfind("com", 0) == 0 || name.rfind("tarn", 0) == 0;
}

// A path that cannot be stat'ed or is not a folder is passed on unchanged, so a missing file
// reaches ReadAll and its error message. A folder expands to its log files sorted by name, so the
// order does not depend on readdir. A folder with no such files, or one that cannot be opened,
// adds nothing.
std::vector<std::string> Expand(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {path};
  std::vector<std::string> files;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* d = readdir(dir)) {
      if (IsLogName(d->d_name)) files.push_back(path + "/" + d->d_name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  pptrace::Trace trace;
  trace.longWaitMs = 1000;
  std::string html, scenario, title = "PIN pad trace";
  bool messagesOnly = false;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The lambda takes the next argument as the option's value and advances i past it. When
    // nothing follows, the program exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "pinpad-trace: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--html") {
      html = value();
    } else if (a == "--scenario") {
      scenario = value();
    } else if (a == "--messages") {
      messagesOnly = true;
    } else if (a == "--long-wait") {
      // atoll gives 0 for text that is not a number, and then every positive gap counts as a long
      // wait.
      trace.longWaitMs = std::atoll(value().c_str());
    } else if (a == "--title") {
      title = value();
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "pinpad-trace: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    } else {
      for (const std::string& f : Expand(a)) inputs.push_back(f);
    }
  }
  // This also covers folders that held no logs.
  if (inputs.empty()) {
    Usage(stderr);
    return 2;
  }
  int status = 0;
  // A file that cannot be read, or is not recognised, sets status 1, but the remaining files are
  // still read. All of them feed one trace.
  for (const std::string& path : inputs) {
    std::string text;
    if (!ReadAll(path, &text)) {
      std::fprintf(stderr, "pinpad-trace: cannot read %s\n", path.c_str());
      status = 1;
      continue;
    }
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // The log kind is guessed from the path and at most the first 64 bytes of the text.
    switch (pptrace::GuessLogKind(path, std::string_view(text).substr(0, 64))) {
      case pptrace::LogKind::kPort: pptrace::AddPortLog(trace, text, name, pptrace::PortFromName(path)); break;
      case pptrace::LogKind::kTcpSession: pptrace::AddTcpSessionLog(trace, text, name); break;
      case pptrace::LogKind::kMain: pptrace::AddMainLog(trace, text, name); break;
      case pptrace::LogKind::kUnknown:
        std::fprintf(stderr, "pinpad-trace: %s is not a log of molvex\n", path.c_str());
        status = 1;
    }
  }
  // Finish runs once, after every log has been added and before anything is printed or written.
  pptrace::Finish(trace);
  for (const pptrace::Event& e : trace.events) {
    // --messages hides only undamaged frames and control bytes; damaged ones are still printed.
    if (messagesOnly && (e.kind == pptrace::EventKind::kFrame || e.kind == pptrace::EventKind::kControl) &&
        !e.damaged) {
      continue;
    }
    std::string line = pptrace::FormatLine(e) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  // A write failure returns 1 at once, so the scenario file is then not written.
  if (!html.empty()) {
    std::ofstream out(html, std::ios::binary | std::ios::trunc);
    out << pptrace::FormatHtml(trace, title);
    out.close();
    if (!out) {
      std::fprintf(stderr, "pinpad-trace: cannot write %s\n", html.c_str());
      return 1;
    }
  }
  if (!scenario.empty()) {
    std::ofstream out(scenario, std::ios::binary | std::ios::trunc);
    out << pptrace::FormatScenario(trace);
    out.close();
    if (!out) {
      std::fprintf(stderr, "pinpad-trace: cannot write %s\n", scenario.c_str());
      return 1;
    }
  }
  // The result is 0, or 1 when some input could not be read or recognised.
  return status;
}
