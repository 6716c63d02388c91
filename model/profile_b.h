// Model profile B (zarvo-b): one hash table shared by all hashed contexts, an order-1 direct
// context, two rolling match hashes, an error history that runs across bytes, and slower
// learning (higher count limits, larger weight scale).
#pragma once

#include <array>
#include <cstdint>

#include "model/rolling_hash.h"

namespace zarvo {

struct ProfileB {
  static constexpr uint32_t mapCountLimit = 1023;
  static constexpr uint32_t refinerCountLimit = 1023;
  static constexpr int32_t initialWeight = 32768;
  static constexpr int dotShift = 17;
  static constexpr int32_t roundAddend = 4;

  static constexpr uint32_t hashTableCount = 1;
  static constexpr std::array<uint32_t, hashTableCount> hashTableHalves = {4};
  static constexpr std::array<uint32_t, 5> contextTable = {0, 0, 0, 0, 0};

  // Direct context: lastByte * 256 + partial.
  static constexpr bool directUsesLastByte = true;

  static constexpr std::array<RollingHash, 2> rollingHashes = {{{12, -1, -1}, {40, 1, 0}}};

  // Error flags are never reset; refiner 2 sees errorFlags * 8 + bitIndex.
  static constexpr bool errorSummaryAtByteEnd = false;

  // blendedProb = (7 * r1 + logistic(mixerOut) + 4) >> 3
  static constexpr int32_t blendRefinerWeight = 7;
  static constexpr int blendShift = 3;
  // finalProb = (3 * r2 + blendedProb + 2) >> 2
  static constexpr int32_t finalRefinerWeight = 3;
  static constexpr int32_t finalBlendWeight = 1;
  static constexpr int32_t finalAddend = 2;
  static constexpr int finalShift = 2;
};

}  // namespace zarvo
