// A one-line progress display on standard error, shown only when standard error is a terminal
// and the job is larger than displayMinimumBytes: percent, bytes done of total, speed and time
// left, redrawn at most every redrawIntervalMs and erased before the summary line. The byte loop
// calls it every 64 KiB, so the clock is read rarely. Nothing is drawn while the process is not
// in the terminal's foreground process group: a background job must neither scribble over the
// shell nor be stopped for writing to the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "driver/progress_sink.h"

namespace zarvo {

// Milliseconds of the steady clock from an arbitrary start: the run's time in the summary line,
// and the line's speed.
int64_t steadyClockMs();

class ProgressDisplay {
 public:
  static constexpr int64_t displayMinimumBytes = int64_t{4} << 20;
  static constexpr int64_t redrawIntervalMs = 250;

  // Decides whether to show anything at all for a job of totalBytes.
  void start(int64_t totalBytes, int64_t nowMs);
  // What the coding loops report to: the job's size starts the display, then the bytes done.
  ProgressSink sink() { return ProgressSink{&ProgressDisplay::begin, &ProgressDisplay::report, this}; }
  // Clears the line if one was drawn.
  void erase();

 private:
  static void begin(void* self, int64_t totalBytes);
  static void report(void* self, int64_t bytesDone);
  void draw(int64_t bytesDone, int64_t nowMs);

  bool active_ = false;
  int64_t totalBytes_ = 0;
  int64_t startMs_ = 0;
  int64_t lastDrawMs_ = 0;
};

// The line itself, for a display of another layout: text (without the erase that precedes it) is
// drawn over the previous line on standard error, unless the process is in the background of its
// terminal; the caller decides whether standard error is a terminal and how often to draw.
void drawProgressLine(const std::string& text);
// Clears a line drawn by drawProgressLine or a ProgressDisplay, if one is on the terminal.
void eraseProgressLine();

// For a handler of a signal that ends the process: erases the line if one is on the terminal,
// using only async-signal-safe calls. Whether a line is drawn is process-wide, as standard error is.
void eraseProgressLineFromSignalHandler();

// The text of the line, without the erase that precedes it: "  7%  0.3 of 4.1 MB  1.02 MB/s
// 0:03 left" (two blanks between the fields). MB is 2^20 bytes, as in the summary line. bytesDone
// beyond totalBytes counts as totalBytes; the time left is "--:--" until a speed is known, and
// "h:mm:ss" from one hour on.
std::string formatProgressLine(int64_t bytesDone, int64_t totalBytes, int64_t elapsedMs);

}  // namespace zarvo
