/*
 * Draws and erases a single status line on standard error. start fixes the total and the time
 * origin, report drops calls that come too soon after the last drawing, and draw works out speed
 * and time left from the average since the start. Times passed to start must come from the same
 * steady clock that report reads.
 */
#include "driver/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace zarvo {

namespace {

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr double megabyte = 1e6;

}  // namespace

void ProgressDisplay::start(int64_t totalBytes, int64_t nowMs) {
  // The size test also keeps the total above zero, which draw divides by.
  active_ = totalBytes > displayMinimumBytes && isatty(STDERR_FILENO) == 1;
  totalBytes_ = totalBytes;
  startMs_ = lastDrawMs_ = nowMs;
}

void ProgressDisplay::report(void* self, int64_t bytesDone) {
  auto* display = static_cast<ProgressDisplay*>(self);
  const int64_t nowMs = steadyMs();
  if (nowMs - display->lastDrawMs_ < redrawIntervalMs) return;
  display->lastDrawMs_ = nowMs;
  display->draw(bytesDone, nowMs);
}

void ProgressDisplay::draw(int64_t bytesDone, int64_t nowMs) {
  const double seconds = static_cast<double>(nowMs - startMs_) / 1000.0;
  const double bytesPerSecond = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0.0;
  const int percent = static_cast<int>(100 * bytesDone / totalBytes_);
  char timeLeft[32] = "--:--";
  if (bytesPerSecond > 0) {
    // With 10 of 40 MB done after 5 seconds, the speed is 2 MB/s and the remaining 30 MB take 15
    // seconds, shown as 0:15.
    const auto secondsLeft = static_cast<int64_t>(static_cast<double>(totalBytes_ - bytesDone) / bytesPerSecond);
    std::snprintf(timeLeft, sizeof timeLeft, "%lld:%02lld", static_cast<long long>(secondsLeft / 60),
                  static_cast<long long>(secondsLeft % 60));
  }
  std::fprintf(stderr, "\r\033[K%3d%%  %.1f of %.1f MB  %.2f MB/s  %s left", percent,
               static_cast<double>(bytesDone) / megabyte, static_cast<double>(totalBytes_) / megabyte,
               bytesPerSecond / megabyte, timeLeft);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressDisplay::erase() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace zarvo
