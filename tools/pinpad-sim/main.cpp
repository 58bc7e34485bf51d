// pinpad-sim: plays the PIN pad's side of the link on a pseudo-terminal
// (port 9 of a folder) or on TCP, for tests, demonstrations and benchmarks.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "molvex/link/port_discovery.h"
#include "tools/pinpad-sim/case_runner.h"
#include "tools/pinpad-sim/pinpad_sim.h"
#include "tools/pinpad-sim/scenario.h"
#include "tools/pinpad-sim/scenario_player.h"
#include "tools/pinpad-sim/ttk_player.h"
#include "tools/pinpad-sim/web_server.h"
#include "tools/pinpad-sim/web_session.h"

namespace {

// This flag is set by the SIGTERM and SIGINT handler. The web watcher thread polls it, and the
// plain simulator receives it in Run.
std::atomic<bool> g_stop{false};
// How long the browser page's PIN pad may take to finish its step at the end.
constexpr int kWebStopGraceMs = 2000;

// The handler only sets the flag; the loops that watch it do the actual stopping.
void OnSignal(int) { g_stop = true; }

// Prints the fixed help text first, then a table of scenario keywords built from ScenarioSections,
// so the table follows whatever sections and keywords are registered.
void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: pinpad-sim (--pty FOLDER | --tcp PORT) [options]\n"
               "Plays the PIN pad's side of the link.\n"
               "\n"
               "  --pty FOLDER        create a pseudo-terminal and the link FOLDER/ttyS99 (port 9)\n"
               "  --tcp PORT          listen on 127.0.0.1:PORT (0: any free port, printed)\n"
               "  --speed BPS         speed the PIN pad listens at (default 115200; pty only)\n"
               "  --legacy            an old PIN pad: legacy hex frames only (version 12)\n"
               "  --version N         software major version (protocol level, default 21)\n"
               "  --model NAME        model name in the readiness answer (default \"SIM PINPAD\")\n"
               "  --status-timeout S  status time-out in the readiness answer\n"
               "  --reply-frames K    data, info or fast (default data)\n"
               "  --fault KIND        misbehave on the next message sent (repeatable, in order):\n"
               "                      bad-crc, out-of-sequence, duplicate, garbage, silence,\n"
               "                      unplug, stop-mid-frame\n"
               "  --silent            receive, but never answer\n"
               "  --unplug-ms MS      how long an unplugged device stays away (default 1000)\n"
               "  --restart-ms MS     how long a restart keeps the PIN pad deaf (default 1000)\n"
               "  --help              this text\n"
               "  --keywords          the keywords of case files, as the scenario README lists them\n"
               "                      (--keywords-roff: as the manual page does)\n"
               "\n"
               "Prints \"ready\" (and the port for --tcp 0) once the link is up; ends on SIGTERM or SIGINT.\n"
               "\n"
               "Playing one scenario file (a whole case: see tools/pinpad-sim/scenarios/README.md):\n"
               "  pinpad-sim --scenario FILE [--pty FOLDER | --tcp PORT] [--set NAME=VALUE]...\n"
               "             [--transcript FILE] [--files FOLDER]\n"
               "plays the file's PIN pad against your own POS software: it answers the readiness\n"
               "test, speed changes and identity uploads whenever they come, expects the operation\n"
               "request, asks the PC for the file's services (cheque lines, files, bank host\n"
               "channels) and gives the final answer. The file's [pos], [host], [console] and\n"
               "[checks] parts are for --case (below) and are not used here. Start it in molvex's\n"
               "current folder (--pty defaults to \".\"), set ComPort=9, Speed=115200 and\n"
               "NewProtocol=1 in pinpad.ini, then let the POS run molvex, e.g. \"molvex 1 10000\".\n"
               "--set gives the values of ${NAME} in the file (--set HOST=... --set HOST_PORT=...\n"
               "points the PIN pad's bank host channel at a host of your choice); --transcript\n"
               "appends a line for each thing the PC sent and each step done; --files writes each\n"
               "file the PC loads into the PIN pad (either protocol) to\n"
               "FOLDER/<storage letter>/<name>. The exit status is 0 when every expectation of the\n"
               "PIN pad held, 1 when one failed (the reason on standard error), 2 for a file that\n"
               "cannot be read.\n"
               "\n"
               "A file that begins with \"protocol name=ttk\" plays a terminal on TCP (--tcp PORT):\n"
               "set PinpadIPAddr=127.0.0.1 and PinpadIPPort=PORT in pinpad.ini instead of ComPort.\n"
               "\n"
               "A PIN pad played by hand at a browser page, beside your POS:\n"
               "  pinpad-sim --web [ADDRESS:]PORT [--pty FOLDER | --tcp PORT] [--folder FOLDER]\n"
               "             [--cases FOLDER]\n"
               "e.g.  pinpad-sim --web 8080 --pty /vondra/cash/paysystems/vl\n"
               "      (ComPort=9, Speed=115200, NewProtocol=1 in that folder's pinpad.ini), open the\n"
               "      address it prints, and let the POS run molvex.\n"
               "plays the PIN pad on the pseudo-terminal FOLDER/ttyS99 (\".\" unless given), or the\n"
               "terminal on TCP (--tcp PORT), and serves one page on ADDRESS:PORT (127.0.0.1 unless\n"
               "an address is given; PORT 0: any free port). It prints \"page http://...?token=...\":\n"
               "every request needs that random token (403 without it). The readiness test, speed\n"
               "changes, identity uploads and heartbeats are answered by themselves; the page shows\n"
               "the operation request and lets you approve, decline with a response code, cancel,\n"
               "stay silent, damage a frame, drop the line or reboot, print the cheque line by line,\n"
               "send a signature drawn on the page (device 40, or tag 0x5F01 in the terminal's\n"
               "answer) and ask the PC for a screen. It shows the line live as pinpad-trace reads\n"
               "it, and what molvex wrote in FOLDER (--folder: molvex's folder, by default the\n"
               "--pty folder): the cheque \"p\", the response file \"e\" and the signature picture.\n"
               "\"Save as case\" writes the operation as a case file (web-case-N.scn in --cases,\n"
               "default \".\") with checks of the exit code, the response file's first line and\n"
               "the cheque, for --case below. Ends on SIGTERM or SIGINT.\n"
               "  pinpad-sim --prepare --molvex PATH\n"
               "makes a folder (below $TMPDIR) where molvex runs against the simulator: a copy of\n"
               "molvex and the base pinpad.ini of a case; prints its path.\n"
               "\n"
               "Running whole cases against a molvex:\n"
               "  pinpad-sim --case FILE... --molvex PATH [-j N] [--keep] [--set NAME=VALUE]...\n"
               "             [--plugin-host PATH [--plugin FILE]] [--verbose]\n"
               "runs each file whole in a fresh folder: a copy of molvex, the base pinpad.ini\n"
               "(ComPort=9, Speed=115200, NewProtocol=1) with the [pos] lines and files, the bank\n"
               "host of [host] on 127.0.0.1 (a free port, ${HOST_PORT}), the PIN pad on a\n"
               "pseudo-terminal (or the terminal on TCP, ${TERMINAL_PORT}), molvex with the [pos]\n"
               "command line, then every [checks] line. It prints one line per case in the order\n"
               "of the files: \"ok FILE\", \"skipped FILE: why\" or \"FAILED FILE: line N: <check>:\n"
               "expected X, found Y\" (the first check that failed); the exit status is 0 when no\n"
               "case failed, 1 when one did, 2 for a wrong command line. -j N runs N cases at once,\n"
               "each in its own folder with its own ports; --keep leaves the folders (and prints\n"
               "them); --verbose adds what molvex and the PIN pad said to a failed case. A case\n"
               "through the POS host plug-in ([pos] plugin) needs the plug-in's test host\n"
               "(--plugin-host, and --plugin for the plug-in file, by default ../lib/libpluvan.so\n"
               "beside the host); without it the case is skipped. A case with a [console] part\n"
               "runs molvex in a tmux session of 80 by 24 with its screens shown and plays the\n"
               "cashier's steps at it; without tmux the case is skipped.\n");
  // Keywords of the kNone section are printed first without a heading. Every other section gets a
  // "[name]  help" heading before its keywords.
  std::fprintf(out, "\nScenario files: one keyword per line with key=value arguments, in sections:\n");
  for (const pinpadsim::SectionForm& section : pinpadsim::ScenarioSections()) {
    if (section.section == pinpadsim::Section::kNone) {
      for (const auto& k : section.keywords) std::fprintf(out, "  %-14s %s\n", k.keyword, k.help);
      continue;
    }
    std::fprintf(out, "\n[%s]  %s\n", section.name, section.help);
    for (const auto& k : section.keywords) {
      // A keyword counts as serial or terminal by which handler pointers are set.
      const bool serial = k.handlers.serial != nullptr, terminal = k.handlers.terminal != nullptr;
      // Only the kPinpad section marks one-sided keywords: one with a serial handler and no
      // terminal handler gets " [serial]", the reverse gets " [terminal]", and one with both gets
      // no mark. Keywords in other sections are never marked.
      const char* only = section.section != pinpadsim::Section::kPinpad || (serial && terminal) ? ""
                         : serial                                                           ? " [serial]"
                                                                                            : " [terminal]";
      std::fprintf(out, "  %-14s %s%s\n", k.keyword, k.help, only);
    }
  }
}

// Plays the PIN pad's part of one scenario file on its own channel.
int RunScenario(int argc, char** argv) {
  // Every option in this mode takes a value, so the arguments are read in pairs, and "--scenario
  // FILE" is one of those pairs.
  std::string path, transcript, pty_folder, files;
  // -1 means --tcp was not given; --tcp 0 reaches TcpChannel as port 0, and the port printed
  // afterwards comes from tcp->port().
  int tcp_port = -1;
  pinpadsim::ParseOptions parse;
  parse.pinpadOnly = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A last option with no value after it is rejected with status 2 before anything is opened.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "pinpad-sim: %s needs a value (see --help)\n", arg.c_str());
      return 2;
    }
    std::string value = argv[++i];
    if (arg == "--scenario") {
      path = value;
    } else if (arg == "--pty") {
      pty_folder = value;
    } else if (arg == "--tcp") {
      tcp_port = std::atoi(value.c_str());
    } else if (arg == "--transcript") {
      transcript = value;
    } else if (arg == "--files") {
      files = value;
    } else if (arg == "--set" && value.find('=') != std::string::npos) {
      parse.variables[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
    } else {
      std::fprintf(stderr, "pinpad-sim: %s %s does not go with --scenario (see --help)\n", arg.c_str(),
                   value.c_str());
      return 2;
    }
  }
  pinpadsim::Scenario scenario;
  std::string error;
  // The file is loaded before the channel checks, so an unreadable or invalid file gives status 2
  // even when --pty and --tcp conflict.
  if (!pinpadsim::LoadScenario(path, parse, scenario, &error)) {
    std::fprintf(stderr, "pinpad-sim: %s\n", error.c_str());
    return 2;
  }
  if (!pty_folder.empty() && tcp_port >= 0) {
    std::fprintf(stderr, "pinpad-sim: --pty or --tcp, not both\n");
    return 2;
  }
  // The protocol read from the file decides the player: "ttk" plays the terminal and needs TCP,
  // anything else plays the serial PIN pad.
  const bool terminal = scenario.protocol == "ttk";
  if (terminal && tcp_port < 0) {
    std::fprintf(stderr, "pinpad-sim: a terminal (protocol name=ttk) is played on --tcp PORT\n");
    return 2;
  }
  std::unique_ptr<pinpadsim::SimChannel> channel;
  if (tcp_port >= 0) {
    auto tcp = std::make_unique<pinpadsim::TcpChannel>(static_cast<uint16_t>(tcp_port));
    if (!tcp->ok()) {
      std::fprintf(stderr, "pinpad-sim: cannot listen on port %d\n", tcp_port);
      return 2;
    }
    // The line printed for TCP is "ready" followed by the actual listening port.
    std::printf("ready %u\n", tcp->port());
    channel = std::move(tcp);
  } else {
    // The line is not held: the player must see the PC close its port (a reboot).
    auto pty = std::make_unique<pinpadsim::PtyChannel>(pty_folder.empty() ? "." : pty_folder, false);
    if (!pty->ok()) {
      std::fprintf(stderr, "pinpad-sim: cannot create the pseudo-terminal\n");
      return 2;
    }
    // The line printed for a pty is "ready" followed by the slave path.
    std::printf("ready %s\n", pty->slavePath().c_str());
    channel = std::move(pty);
  }
  // Flushed so that a process reading stdout through a pipe sees the ready line before the player
  // starts blocking on the channel.
  std::fflush(stdout);
  if (terminal) {
    // With SIGPIPE ignored, writing to a TCP peer that has gone fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    pinpadsim::TtkPlayer player(*channel, scenario, transcript);
    // Run reports a failed expectation through error, which becomes exit status 1. Status 0 means
    // every expectation held.
    if (!player.Run(&error)) {
      std::fprintf(stderr, "pinpad-sim: scenario %s: %s\n", scenario.name.c_str(), error.c_str());
      return 1;
    }
    return 0;
  }
  pinpadsim::ScenarioPlayer player(*channel, scenario, transcript);
  // An empty files folder is passed on unchanged when --files was not given.
  player.SetFilesFolder(files);
  if (!player.Run(&error)) {
    std::fprintf(stderr, "pinpad-sim: scenario %s: %s\n", scenario.name.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

// Plays the PIN pad (--pty) or the terminal (--tcp) for a person at the
// browser page.
int RunWeb(int argc, char** argv) {
  // Arguments are read in pairs here too; --web holds "[ADDRESS:]PORT" until ParseWebAddress
  // splits it.
  std::string web, pty_folder;
  int tcp_port = -1;
  pinpadsim::WebOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "pinpad-sim: %s needs a value (see --help)\n", arg.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--web") {
      web = value;
    } else if (arg == "--pty") {
      pty_folder = value;
    } else if (arg == "--tcp") {
      tcp_port = std::atoi(value.c_str());
    } else if (arg == "--folder") {
      options.folder = value;
    } else if (arg == "--cases") {
      options.casesFolder = value;
    } else {
      std::fprintf(stderr, "pinpad-sim: %s does not go with --web (see --help)\n", arg.c_str());
      return 2;
    }
  }
  std::string host;
  int port = 0;
  // ParseWebAddress fills host and port; an unparsable value gives status 2.
  if (!pinpadsim::ParseWebAddress(web, &host, &port)) {
    std::fprintf(stderr, "pinpad-sim: --web takes [ADDRESS:]PORT\n");
    return 2;
  }
  if (!pty_folder.empty() && tcp_port >= 0) {
    std::fprintf(stderr, "pinpad-sim: --pty or --tcp, not both\n");
    return 2;
  }
  // Terminal mode is chosen only by the presence of --tcp; without it a pty is made in "." unless
  // --pty names a folder.
  options.terminal = tcp_port >= 0;
  if (!options.terminal && pty_folder.empty()) pty_folder = ".";
  // Only in pty mode does the watched folder default to the pty folder. In terminal mode it stays
  // empty unless --folder is given.
  if (options.folder.empty() && !options.terminal) options.folder = pty_folder;
  // An empty token means no randomness was available. The page is never served without a token, so
  // this ends with status 1.
  const std::string token = pinpadsim::NewWebToken();
  if (token.empty()) {
    std::fprintf(stderr, "pinpad-sim: no randomness for the page's token (/dev/urandom)\n");
    return 1;
  }
  // Handlers are installed before the channel is made so that a signal during setup still stops
  // the server loop later.
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  // The line: not held, so that the page sees the PC open and close its port.
  std::unique_ptr<pinpadsim::SimChannel> channel;
  std::string linkError, ready;
  // Failing to make the channel does not end the program. The message is kept and handed to the
  // server, which still serves the page, but there is no session and the exit status becomes 1.
  if (options.terminal) {
    auto tcp = std::make_unique<pinpadsim::TcpChannel>(static_cast<uint16_t>(tcp_port));
    if (tcp->ok()) {
      ready = "ready " + std::to_string(tcp->port());
      channel = std::move(tcp);
    } else {
      linkError = "pinpad-sim cannot listen on TCP port " + std::to_string(tcp_port) + ".";
    }
  } else {
    auto pty = std::make_unique<pinpadsim::PtyChannel>(pty_folder, false);
    // Besides the pty itself, the ttyS99 link in the folder must exist, since that is the name the
    // PC opens.
    if (pty->ok() && access(pty->linkPath().c_str(), F_OK) == 0) {
      ready = "ready " + pty->slavePath();
      channel = std::move(pty);
    } else {
      linkError = "pinpad-sim cannot make the pseudo-terminal and its link " + pty_folder + "/ttyS99.";
    }
  }
  std::unique_ptr<pinpadsim::WebSession> session;
  // A session exists only when there is a channel; otherwise the server gets a null session
  // together with the link error.
  if (channel) session = std::make_unique<pinpadsim::WebSession>(*channel, options);
  pinpadsim::WebServer server(session.get(), token, linkError);
  // A failed bind is reported and ends with status 1 before any ready line is printed.
  if (!server.Bind(host, port)) {
    std::fprintf(stderr, "pinpad-sim: cannot serve the page on %s:%d\n", host.c_str(), port);
    return 1;
  }
  if (!linkError.empty()) std::fprintf(stderr, "pinpad-sim: %s\n", linkError.c_str());
  // Any host other than the loopback names gets a warning, because anyone who reaches the port
  // with the token controls the session.
  if (host != "127.0.0.1" && host != "localhost" && host != "::1") {
    std::fprintf(stderr, "pinpad-sim: the page is served beyond this machine (%s): whoever has the token can "
                 "drive the PIN pad\n", host.c_str());
  }
  // The ready line appears only when the channel was made, so a reader of stdout can tell a
  // working link from a page that only shows the error.
  if (!ready.empty()) std::printf("%s\n", ready.c_str());
  std::printf("page http://%s:%d/?token=%s\n", host.find(':') != std::string::npos ? ("[" + host + "]").c_str()
                                                                                    : host.c_str(),
              server.port(), token.c_str());
  std::fflush(stdout);
  // The session starts only after the address is printed.
  if (session) session->Start();
  // The watcher checks the flag every 100 ms and stops the server, which makes Serve return.
  std::thread watcher([&] {
    while (!g_stop) usleep(100 * 1000);
    server.Stop();
  });
  server.Serve();
  // Setting the flag here also ends the watcher when Serve returned on its own, so the join cannot
  // hang.
  g_stop = true;
  watcher.join();
  // Stop gets up to kWebStopGraceMs (2000 ms) for a step in progress to finish. It returns false
  // when one is still waiting.
  if (session && !session->Stop(kWebStopGraceMs)) {
    // A step still waits for the PC (a screen, a reboot): no one is left to
    // see it end.
    std::fprintf(stderr, "pinpad-sim: a step was still waiting for the PC\n");
    // std::_Exit runs no destructors and does not flush stdio, so the link is removed and stdout
    // flushed by hand first. The exit status is 0 in this case.
    if (!pty_folder.empty()) unlink((pty_folder + "/ttyS99").c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  // Status 1 means the page ran without a working link.
  return linkError.empty() ? 0 : 1;
}

// Makes a folder where molvex runs against the simulator: a copy of molvex
// and the base pinpad.ini, as a case's folder is made; prints its path.
int PrepareFolder(int argc, char** argv) {
  // Only "--molvex PATH" is read; any other word is ignored. The i + 1 < argc bound guarantees the
  // value exists.
  pinpadsim::CaseOptions options;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--molvex") == 0) options.molvex = argv[i + 1];
  }
  // The path must name an executable file; otherwise this ends with status 2.
  if (options.molvex.empty() || access(options.molvex.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "pinpad-sim: --prepare --molvex PATH (a molvex to copy)\n");
    return 2;
  }
  // Keeping the folder is the whole point here, just as --keep keeps the folders of cases.
  options.keep = true;
  // Constructing CaseRun makes the folder. On failure its result's why explains the reason and the
  // status is 1.
  pinpadsim::CaseRun run(options);
  if (run.failed()) {
    std::fprintf(stderr, "pinpad-sim: %s\n", run.result().why.c_str());
    return 1;
  }
  // On success the only output is the folder's path, one line on stdout.
  std::printf("%s\n", run.folder().c_str());
  return 0;
}

// The program itself: the simulator of each case.
std::string SelfPath() {
  // readlink does not add a terminating NUL, hence the sizeof - 1 limit and the explicit
  // terminator. On failure the program's bare name is used instead.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "pinpad-sim";
  self[n] = '\0';
  return self;
}

// Runs whole case files against a molvex and says how each went.
int RunCaseFiles(int argc, char** argv) {
  // Case runs start this same program as their simulator, found through /proc/self/exe.
  pinpadsim::CaseOptions options;
  options.simulator = SelfPath();
  std::vector<std::string> files;
  int jobs = 1;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option missing its value ends the process with status 2 right inside this helper.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "pinpad-sim: %s needs a value (see --help)\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--case") {
      // Every word up to the next option is a case file.
      while (i + 1 < argc && argv[i + 1][0] != '-') files.push_back(argv[++i]);
    } else if (arg == "--molvex") {
      options.molvex = value();
    } else if (arg == "--plugin-host") {
      options.pluginHost = value();
    } else if (arg == "--plugin") {
      options.plugin = value();
    } else if (arg == "--set") {
      const std::string v = value();
      if (v.find('=') == std::string::npos) {
        std::fprintf(stderr, "pinpad-sim: --set takes NAME=VALUE\n");
        return 2;
      }
      options.variables.push_back(v);
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "-j" || arg == "--jobs") {
      // Both "-j 4" and "-j4" are accepted. A non-number gives 0 from atoi, which the check below
      // rejects.
      jobs = std::atoi(value().c_str());
    } else if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {
      jobs = std::atoi(arg.c_str() + 2);
    } else {
      std::fprintf(stderr, "pinpad-sim: %s does not go with --case (see --help)\n", arg.c_str());
      return 2;
    }
  }
  // At least one file, a molvex path and a positive job count are required; otherwise the status
  // is 2.
  if (files.empty() || options.molvex.empty() || jobs < 1) {
    std::fprintf(stderr, "pinpad-sim: --case FILE... --molvex PATH [-j N] (see --help)\n");
    return 2;
  }
  // Checked here so that a wrong path is reported once, not as a failure in every case.
  if (access(options.molvex.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "pinpad-sim: cannot run %s\n", options.molvex.c_str());
    return 2;
  }
  // The default plug-in path is derived from the host path: "/opt/t/bin/host" gives
  // "/opt/t/bin/../lib/" followed by the library name, and a host path with no slash starts from
  // ".".
  if (!options.pluginHost.empty() && options.plugin.empty()) {
    // The build puts the plug-in into lib/ beside the host's bin/.
    const std::string host = options.pluginHost;
    const size_t slash = host.rfind('/');
    options.plugin = (slash == std::string::npos ? std::string(".") : host.substr(0, slash)) + "/../lib/libpluvan.so";
  }
  signal(SIGPIPE, SIG_IGN);
  // Without --verbose, RunCases runs up to jobs cases at once and prints its own result lines; a
  // nonzero return gives status 1.
  if (!verbose) return pinpadsim::RunCases(files, options, jobs, stdout) == 0 ? 0 : 1;
  // With --verbose the cases run one at a time and -j is not used, so each failure is followed
  // directly by its details.
  int failed = 0;
  for (const std::string& file : files) {
    const pinpadsim::CaseResult r = pinpadsim::RunCase(file, options);
    if (r.status == pinpadsim::CaseStatus::kOk) std::printf("ok %s\n", file.c_str());
    if (r.status == pinpadsim::CaseStatus::kSkipped) std::printf("skipped %s: %s\n", file.c_str(), r.why.c_str());
    if (r.status == pinpadsim::CaseStatus::kFailed) {
      std::printf("FAILED %s: %s\n%s", file.c_str(), r.why.c_str(), r.details.c_str());
      ++failed;
    }
    // With --keep, every case's folder is printed, not only the folders of failed cases.
    if (options.keep) std::printf("  kept in %s\n", r.folder.c_str());
    std::fflush(stdout);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

// The mode word that comes first in argv wins wherever it stands, e.g. "--web 8080 --scenario f"
// goes to RunWeb, which then rejects --scenario. Without any mode word the plain simulator below
// runs.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scenario") == 0) return RunScenario(argc, argv);
    if (std::strcmp(argv[i], "--case") == 0) return RunCaseFiles(argc, argv);
    if (std::strcmp(argv[i], "--web") == 0) return RunWeb(argc, argv);
    if (std::strcmp(argv[i], "--prepare") == 0) return PrepareFolder(argc, argv);
  }
  pinpadsim::SimOptions options;
  std::string pty_folder;
  int tcp_port = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "pinpad-sim: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // Help and the keyword listings end at once, but an unknown argument that comes before them
    // has already ended with status 2.
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--keywords") {
      std::fputs(pinpadsim::KeywordReference().c_str(), stdout);
      return 0;
    } else if (arg == "--keywords-roff") {
      std::fputs(pinpadsim::KeywordReference(pinpadsim::KeywordFormat::kRoff).c_str(), stdout);
      return 0;
    } else if (arg == "--pty") {
      pty_folder = value();
    } else if (arg == "--tcp") {
      tcp_port = std::atoi(value());
    } else if (arg == "--speed") {
      // StringToSpeed returns a speed index, or kNotASpeed for text that names no speed.
      uint8_t index = StringToSpeed(value());
      if (index == kNotASpeed) {
        std::fprintf(stderr, "pinpad-sim: not a speed\n");
        return 2;
      }
      options.speedIndex = index;
    } else if (arg == "--legacy") {
      options.legacyOnly = true;
      // Options apply in order, so "--legacy --version 21" keeps legacy frames with version 21,
      // while "--version 30 --legacy" ends with version 12.
      options.readiness.versionMajor = 12;
    } else if (arg == "--version") {
      options.readiness.versionMajor = std::atoi(value());
    } else if (arg == "--model") {
      options.readiness.modelName = value();
    } else if (arg == "--status-timeout") {
      options.readiness.statusTimeoutSeconds = std::atoi(value());
    } else if (arg == "--reply-frames") {
      std::string kind = value();
      // Any kind other than "fast" or "info" quietly selects data frames.
      options.replyFraming = kind == "fast" ? pinpadsim::Framing::kFast
                             : kind == "info" ? pinpadsim::Framing::kInfo
                                              : pinpadsim::Framing::kData;
    } else if (arg == "--fault") {
      pinpadsim::Fault fault;
      if (!pinpadsim::ParseFault(value(), &fault)) {
        std::fprintf(stderr, "pinpad-sim: unknown fault\n");
        return 2;
      }
      // Faults are kept in command-line order, which is the order in which they hit the messages
      // sent.
      options.faults.push_back(fault);
    } else if (arg == "--silent") {
      options.silent = true;
    } else if (arg == "--unplug-ms") {
      options.unplugMs = static_cast<uint32_t>(std::atoi(value()));
    } else if (arg == "--restart-ms") {
      options.restartMs = static_cast<uint32_t>(std::atoi(value()));
    } else {
      std::fprintf(stderr, "pinpad-sim: unknown argument %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  // Exactly one of --pty and --tcp is required: both missing and both given each make the two
  // sides equal, which leads to the usage text and status 2.
  if (pty_folder.empty() == (tcp_port < 0)) {
    Usage(stderr);
    return 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<pinpadsim::SimChannel> channel;
  if (!pty_folder.empty()) {
    auto pty = std::make_unique<pinpadsim::PtyChannel>(pty_folder);
    if (!pty->ok()) {
      // In this mode a channel failure gives status 1, whereas the scenario mode gives 2.
      std::fprintf(stderr, "pinpad-sim: cannot create the pseudo-terminal\n");
      return 1;
    }
    std::printf("ready %s\n", pty->slavePath().c_str());
    channel = std::move(pty);
  } else {
    auto tcp = std::make_unique<pinpadsim::TcpChannel>(static_cast<uint16_t>(tcp_port));
    if (!tcp->ok()) {
      std::fprintf(stderr, "pinpad-sim: cannot listen on port %d\n", tcp_port);
      return 1;
    }
    std::printf("ready %u\n", tcp->port());
    channel = std::move(tcp);
  }
  std::fflush(stdout);
  // sim is declared after channel, so it is destroyed first and the raw pointer it holds never
  // outlives the channel.
  pinpadsim::PinpadSim sim(channel.get(), options);
  // The signal-driven flag is passed to Run; once Run returns, the exit status is always 0.
  sim.Run(g_stop);
  return 0;
}
