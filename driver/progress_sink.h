// How the coding loops report progress: once the job's size is known, before the first byte, they
// call begin with it; then every progressIntervalBytes bytes report with the bytes done so far. An
// empty sink hears nothing; the loops never read the clock themselves.
#pragma once

#include <cstdint>

namespace zarvo {

struct ProgressSink {
  void (*begin)(void* context, int64_t totalBytes) = nullptr;
  void (*report)(void* context, int64_t bytesDone) = nullptr;
  void* context = nullptr;

  void start(int64_t totalBytes) const {
    if (begin != nullptr) begin(context, totalBytes);
  }
};

inline constexpr uint32_t progressIntervalBytes = uint32_t{1} << 16;

}  // namespace zarvo
