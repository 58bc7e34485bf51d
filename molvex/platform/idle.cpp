/*
 * Each drvIdleWait call first ends the process if a termination signal was noted, then runs the
 * installed idle hook, then sleeps or polls the given descriptors for at most one slice. The
 * signal handler only stores the signal number in a process-wide flag, which is read later outside
 * the handler. The current run's PlatformSettings can make every wait return at once.
 */
#include "molvex/platform/idle.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <time.h>

#include <vector>

#include "molvex/platform/hook.h"
#include "molvex/platform/platform_settings.h"
#include "molvex/platform/system.h"
#include "pc/report.h"

namespace {
Hook<DrvIdleHook> g_hook{"idle processing", HookNeed::kRequired};
volatile sig_atomic_t g_signal = 0;

// A second signal before the next wait overwrites the first, so the last one is the one reported.
void NoteSignal(int signal_number) { g_signal = signal_number; }
}  // namespace

void drvSetIdleHook(DrvIdleHook hook) { g_hook.Set(std::move(hook)); }

void drvSkipIdleWaitsForTests(bool skip) { RunPartOf<PlatformSettings>().waitsSkipped = skip; }

void drvCatchTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // Calls under way complete: a file being written is not cut by the signal.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal_number, &action, nullptr);
}

int drvTerminationSignal() { return g_signal; }

void drvEndOnTerminationSignal() {
  // Read once, so the number logged and the exit status agree.
  const int signal_number = g_signal;
  if (signal_number == 0) return;
  ReportString("Terminated by signal %d; the operation is left for the next run to restore", signal_number);
  if (drvCloseAllPortsHook) drvCloseAllPortsHook();
  // _exit skips atexit handlers and static destructors. SIGTERM (15) gives status 143.
  _exit(128 + signal_number);
}

bool drvIdleWait(const int* fds, int count, int slice_ms) {
  drvEndOnTerminationSignal();
  if (g_hook) g_hook();
  // The hook has already run, even when the wait is skipped.
  if (slice_ms <= 0 || RunPartOf<PlatformSettings>().waitsSkipped) return false;
  if (count <= 0 || fds == nullptr) {
    timespec pause{0, static_cast<long>(slice_ms) * 1000000L};
    nanosleep(&pause, nullptr);
    return false;
  }
  std::vector<pollfd> polled(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) polled[static_cast<size_t>(i)] = {fds[i], POLLIN, 0};
  // poll returns 0 on time-out and -1 on error, and both give false.
  return poll(polled.data(), polled.size(), slice_ms) > 0;
}
