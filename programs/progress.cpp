#include "programs/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

namespace zarvo {

namespace {

// Also false when standard error is a terminal other than the process's controlling one.
bool inForegroundOfTerminal() { return tcgetpgrp(STDERR_FILENO) == getpgrp(); }

constexpr double bytesPerMegabyte = 1 << 20;

constexpr char eraseLine[] = "\r\033[K";

// Set before a line is written and cleared after its erase, so that a signal between the two
// always erases; erasing a line that is already gone is harmless.
volatile std::sig_atomic_t lineDrawn = 0;

// One write(2) per draw or erase: a signal handler's erase then never lands inside an escape
// sequence of the line it erases.
void writeToStandardError(const char* text, size_t byteCount) {
  while (byteCount > 0) {
    const ssize_t written = write(STDERR_FILENO, text, byteCount);
    if (written <= 0) return;  // nothing to be done about a terminal that refuses the line
    text += written;
    byteCount -= static_cast<size_t>(written);
  }
}

}  // namespace

int64_t steadyClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string formatProgressLine(int64_t bytesDone, int64_t totalBytes, int64_t elapsedMs) {
  const int64_t doneBytes = std::clamp<int64_t>(bytesDone, 0, totalBytes);
  const int percent = totalBytes > 0 ? static_cast<int>(100 * doneBytes / totalBytes) : 100;
  const double seconds = static_cast<double>(elapsedMs) / 1000.0;
  const double bytesPerSecond = seconds > 0 ? static_cast<double>(doneBytes) / seconds : 0.0;
  char timeLeft[32] = "--:--";
  if (bytesPerSecond > 0) {
    const auto secondsLeft = static_cast<long long>(static_cast<double>(totalBytes - doneBytes) / bytesPerSecond);
    if (secondsLeft < 3600) {
      std::snprintf(timeLeft, sizeof timeLeft, "%lld:%02lld", secondsLeft / 60, secondsLeft % 60);
    } else {
      std::snprintf(timeLeft, sizeof timeLeft, "%lld:%02lld:%02lld", secondsLeft / 3600, secondsLeft / 60 % 60,
                    secondsLeft % 60);
    }
  }
  char line[128];
  std::snprintf(line, sizeof line, "%3d%%  %.1f of %.1f MB  %.2f MB/s  %s left", percent,
                static_cast<double>(doneBytes) / bytesPerMegabyte, static_cast<double>(totalBytes) / bytesPerMegabyte,
                bytesPerSecond / bytesPerMegabyte, timeLeft);
  return line;
}

void ProgressDisplay::start(int64_t totalBytes, int64_t nowMs) {
  active_ = totalBytes > displayMinimumBytes && isatty(STDERR_FILENO) == 1;
  totalBytes_ = totalBytes;
  startMs_ = lastDrawMs_ = nowMs;
}

void ProgressDisplay::begin(void* self, int64_t totalBytes) {
  static_cast<ProgressDisplay*>(self)->start(totalBytes, steadyClockMs());
}

void ProgressDisplay::report(void* self, int64_t bytesDone) {
  auto* display = static_cast<ProgressDisplay*>(self);
  if (!display->active_) return;
  const int64_t nowMs = steadyClockMs();
  if (nowMs - display->lastDrawMs_ < redrawIntervalMs) return;
  display->lastDrawMs_ = nowMs;
  display->draw(bytesDone, nowMs);
}

void ProgressDisplay::draw(int64_t bytesDone, int64_t nowMs) {
  drawProgressLine(formatProgressLine(bytesDone, totalBytes_, nowMs - startMs_));
}

void ProgressDisplay::erase() { eraseProgressLine(); }

void drawProgressLine(const std::string& text) {
  if (!inForegroundOfTerminal()) return;
  const std::string line = eraseLine + text;
  lineDrawn = 1;
  writeToStandardError(line.data(), line.size());
}

// A line left behind by a job that went to the background stays: erasing it would write to the
// terminal from the background.
void eraseProgressLine() {
  if (lineDrawn == 0) return;
  if (inForegroundOfTerminal()) writeToStandardError(eraseLine, sizeof eraseLine - 1);
  lineDrawn = 0;
}

// tcgetpgrp, getpgrp and write are async-signal-safe.
void eraseProgressLineFromSignalHandler() {
  if (lineDrawn != 0 && inForegroundOfTerminal()) writeToStandardError(eraseLine, sizeof eraseLine - 1);
}

}  // namespace zarvo
