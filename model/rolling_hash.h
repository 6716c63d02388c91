// One rolling hash of the match predictor: hash = hash * multiplier + byteSign * c + addend,
// reduced to the pointer table. The multipliers carry a factor 2^a, so a byte drops out of the
// hash after ceil(log2(table entries) / a) further bytes.
#pragma once

#include <cstdint>

namespace zarvo {

struct RollingHash {
  uint32_t multiplier;
  int32_t byteSign;  // +1 or -1
  int32_t addend;

  constexpr uint32_t next(uint32_t hash, uint32_t byte) const {
    return hash * multiplier + static_cast<uint32_t>(byteSign) * byte + static_cast<uint32_t>(addend);
  }
};

}  // namespace zarvo
