/*
 * Decides when the progress line is due and formats its text, leaving the drawing to
 * programs/progress.h. start() has to come before update(), which relies on the permission and the
 * two times set there.
 */
#include "programs/zarvo/progress_meter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "programs/progress.h"

namespace zarvo::program {

namespace {

constexpr double bytesPerMegabyte = 1 << 20;

}  // namespace

std::string formatMeterLine(uint64_t doneBytes, uint64_t totalBytes, uint64_t compressedBytes, int64_t elapsedMs) {
  const double seconds = static_cast<double>(elapsedMs) / 1000.0;
  const double megabytesDone = static_cast<double>(doneBytes) / bytesPerMegabyte;
  const double speed = seconds > 0 ? megabytesDone / seconds : 0.0;
  const double ratio = doneBytes > 0 ? static_cast<double>(compressedBytes) / static_cast<double>(doneBytes) : 0.0;
  char line[160];
  if (totalBytes > 0) {
    // An input that grows past its stated total stays at 100%, while speed and ratio still count
    // all the bytes done.
    const uint64_t clampedDone = std::min(doneBytes, totalBytes);
    const int percent = static_cast<int>(100 * static_cast<double>(clampedDone) / static_cast<double>(totalBytes));
    std::snprintf(line, sizeof line, "%3d%%  %.1f of %.1f MB  %.2f MB/s  ratio %.3f", percent,
                  static_cast<double>(clampedDone) / bytesPerMegabyte,
                  static_cast<double>(totalBytes) / bytesPerMegabyte, speed, ratio);
  } else {
    std::snprintf(line, sizeof line, "%.1f MB  %.2f MB/s  ratio %.3f", megabytesDone, speed, ratio);
  }
  return line;
}

void ProgressMeter::start(bool allowed) {
  allowed_ = allowed && isatty(STDERR_FILENO) == 1;
  // Taking the start as the last draw holds the first line back for a whole redrawIntervalMs, so a
  // job that ends within 250 ms draws none.
  startMs_ = lastDrawMs_ = steadyClockMs();
}

void ProgressMeter::update(uint64_t doneBytes, uint64_t totalBytes, uint64_t compressedBytes) {
  if (!allowed_) return;
  if ((totalBytes > 0 ? totalBytes : doneBytes) <= displayMinimumBytes) return;
  const int64_t nowMs = steadyClockMs();
  if (nowMs - lastDrawMs_ < redrawIntervalMs) return;
  lastDrawMs_ = nowMs;
  drawProgressLine(formatMeterLine(doneBytes, totalBytes, compressedBytes, nowMs - startMs_));
}

void ProgressMeter::erase() { eraseProgressLine(); }

}  // namespace zarvo::program
