// How the byte loops report progress: every progressIntervalBytes bytes they call report with the
// bytes done so far. An empty sink reports nothing; the loops never read the clock themselves.
#pragma once

#include <cstdint>

namespace zarvo {

struct ProgressSink {
  void (*report)(void* context, int64_t bytesDone) = nullptr;
  void* context = nullptr;
};

inline constexpr uint32_t progressIntervalBytes = uint32_t{1} << 16;

}  // namespace zarvo
