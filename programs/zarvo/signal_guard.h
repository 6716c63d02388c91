// SIGINT, SIGTERM and SIGHUP during a run: the handler only records the signal (and erases a
// progress line, with async-signal-safe calls); the main path sees it through pendingSignal(),
// removes its temporary file, and then ends the process by the same signal, so that the parent
// sees the usual status (130, 143, 129 in a shell).
#pragma once

#include <csignal>

namespace zarvo::program {

// Installs the handlers, except for a signal the program was started with ignored (nohup, a
// background job of a shell without job control): that one stays ignored.
void installSignalGuard();

// The signal received, or 0.
int pendingSignal();

// Restores the default action of a pending signal and raises it; returns only when none is
// pending.
void endByPendingSignal();

}  // namespace zarvo::program
