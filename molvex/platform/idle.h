// The idle hook: every waiting loop calls drvIdleWait on each pass, so that
// screens stay live while molvex waits, without burning the processor.
#pragma once

#include <functional>
#include <vector>


using DrvIdleHook = std::function<void()>;

// Installs the hook run on every pass of a wait (screens, keyboard); empty: none.
void drvSetIdleHook(DrvIdleHook hook);
// Runs the hook, then blocks in poll() for at most slice_ms on the given
// descriptors (readable) so that a byte arriving is taken up at once.
// Returns true when one of them is readable.
// Ends the process first when a termination signal has come (see below).
bool drvIdleWait(const int* fds, int count, int slice_ms);
// For tests and fuzz harnesses that drive the clock themselves: every wait
// runs the hook and returns at once, as if nothing had become readable.
void drvSkipIdleWaitsForTests(bool skip);

// SIGTERM, SIGHUP and SIGINT: the handler only notes the signal; the next
// wait (or drvEndOnTerminationSignal) logs it, closes the ports and ends the
// process with 128 + the signal number, writing nothing else: what is on disk
// stays as a kill would leave it (the session file still names the operation,
// so the next run asks the PIN pad for its result), and no result is ever
// written that the PIN pad did not give.
void drvCatchTerminationSignals();
// The signal that came, 0 for none.
int drvTerminationSignal();
// Ends the process as above when a signal has come; returns otherwise.
void drvEndOnTerminationSignal();
