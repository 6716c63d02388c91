#include "programs/zarvo/signal_guard.h"

#include <signal.h>

#include "programs/progress.h"

namespace zarvo::program {

namespace {

volatile std::sig_atomic_t receivedSignal = 0;

constexpr int guardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

void recordSignal(int signalNumber) {
  if (receivedSignal == 0) receivedSignal = signalNumber;
  eraseProgressLineFromSignalHandler();
}

}  // namespace

void installSignalGuard() {
  for (const int signalNumber : guardedSignals) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of a pipe or a terminal that waits returns EINTR, so the main path
    // sees the signal at once.
    action.sa_flags = 0;
    sigaction(signalNumber, &action, nullptr);
  }
}

int pendingSignal() { return receivedSignal; }

void endByPendingSignal() {
  const int signalNumber = receivedSignal;
  if (signalNumber == 0) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  raise(signalNumber);
}

}  // namespace zarvo::program
