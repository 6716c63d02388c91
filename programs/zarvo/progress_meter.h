// The progress line of one file on a terminal, over all the engine's threads: uncompressed bytes
// done, the total when it is known, MB/s and the ratio so far (compressed bytes per uncompressed
// byte), redrawn at most every redrawIntervalMs and erased when the file ends or a signal ends the
// run. Shown, as by zarvo-a and zarvo-b, only for jobs above displayMinimumBytes (for an input of
// unknown size, once that much is done) and only while standard error is a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace zarvo::program {

class ProgressMeter {
 public:
  static constexpr uint64_t displayMinimumBytes = uint64_t{4} << 20;
  static constexpr int64_t redrawIntervalMs = 250;

  // allowed: the user did not turn the line off.
  void start(bool allowed);
  // totalBytes 0 when not known.
  void update(uint64_t doneBytes, uint64_t totalBytes, uint64_t compressedBytes);
  void erase();

 private:
  bool allowed_ = false;
  int64_t startMs_ = 0;
  int64_t lastDrawMs_ = 0;
};

// "  7%  0.3 of 4.1 MB  1.02 MB/s  ratio 0.252", or without a known total "0.3 MB  1.02 MB/s
// ratio 0.252"; MB is 2^20 bytes as in the plain programs' line.
std::string formatMeterLine(uint64_t doneBytes, uint64_t totalBytes, uint64_t compressedBytes, int64_t elapsedMs);

}  // namespace zarvo::program
