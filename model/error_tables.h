// The error history: each bit's blend error falls into a class (0 small, 1 medium, 3 large) that
// is shifted into errorFlags; errorSummaryTable condenses a byte's flags for the next byte.
#pragma once

#include <array>
#include <cstdint>

namespace zarvo {

// Indexed by err + 4096 for err in -4096..4095.
inline constexpr std::array<uint8_t, 8192> errorClassTable = [] {
  std::array<uint8_t, 8192> table{};
  for (int32_t err = -4096; err < 4096; ++err) {
    int32_t magnitude = err < 0 ? -err : err;
    table[err + 4096] = static_cast<uint8_t>(magnitude <= 960 ? 0 : magnitude <= 2560 ? 1 : 3);
  }
  return table;
}();

inline constexpr std::array<uint32_t, 256> errorSummaryTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t flags = 0; flags < 256; ++flags) {
    table[flags] = 1024 * (flags & 1) + ((flags & 6) != 0 ? 512 : 0) + ((flags & 0xF8) != 0 ? 256 : 0);
  }
  return table;
}();

constexpr uint32_t errorClass(int32_t err) { return errorClassTable[err + 4096]; }

static_assert(errorClass(960) == 0 && errorClass(-961) == 1 && errorClass(2560) == 1 && errorClass(-2561) == 3);
static_assert(errorSummaryTable[7] == 1536 && errorSummaryTable[255] == 1792 && errorSummaryTable[8] == 256);

}  // namespace zarvo
