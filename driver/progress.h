// A one-line progress display on standard error, shown only when standard error is a terminal
// and the job is larger than displayMinimumBytes: percent, bytes done of total, speed and time
// left, redrawn at most every redrawIntervalMs and erased before the summary line. The byte loop
// calls it every 64 KiB, so the clock is read rarely.
#pragma once

#include <cstdint>

#include "driver/codec.h"

namespace zarvo {

class ProgressDisplay {
 public:
  static constexpr int64_t displayMinimumBytes = int64_t{4} << 20;
  static constexpr int64_t redrawIntervalMs = 250;

  // Decides whether to show anything at all for a job of totalBytes.
  void start(int64_t totalBytes, int64_t nowMs);
  ProgressSink sink() { return active_ ? ProgressSink{&ProgressDisplay::report, this} : ProgressSink{}; }
  // Clears the line if one was drawn.
  void erase();

 private:
  static void report(void* self, int64_t bytesDone);
  void draw(int64_t bytesDone, int64_t nowMs);

  bool active_ = false;
  bool drawn_ = false;
  int64_t totalBytes_ = 0;
  int64_t startMs_ = 0;
  int64_t lastDrawMs_ = 0;
};

}  // namespace zarvo
