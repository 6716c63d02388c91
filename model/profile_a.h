// Model profile A (zarvo-a): three hash tables, a direct context of the last two high nibbles,
// three rolling match hashes, and an error history that restarts at every byte.
#pragma once

#include <array>
#include <cstdint>

#include "model/rolling_hash.h"

namespace zarvo {

struct ProfileA {
  static constexpr uint32_t mapCountLimit = 159;
  static constexpr uint32_t refinerCountLimit = 175;
  static constexpr int32_t initialWeight = 4096;
  static constexpr int dotShift = 14;
  static constexpr int32_t roundAddend = 2;

  // Hash tables in construction order, sized in halves of MEM; then the table of each hashed
  // context (order 2, order 3, order 4, order 6, word).
  static constexpr uint32_t hashTableCount = 3;
  static constexpr std::array<uint32_t, hashTableCount> hashTableHalves = {1, 1, 2};
  static constexpr std::array<uint32_t, 5> contextTable = {0, 0, 2, 1, 2};

  // Direct context: nibblePair * 256 + partial.
  static constexpr bool directUsesLastByte = false;

  static constexpr std::array<RollingHash, 3> rollingHashes = {{{6, 1, 1}, {28, -1, -1}, {40, 1, 0}}};

  // At a byte end the error flags are summarised and restart at 1; refiner 2 sees
  // errorFlags + errorSummary.
  static constexpr bool errorSummaryAtByteEnd = true;

  // blendedProb = (3 * r1 + logistic(mixerOut) + 2) >> 2
  static constexpr int32_t blendRefinerWeight = 3;
  static constexpr int blendShift = 2;
  // finalProb = (5 * r2 + 3 * blendedProb + 4) >> 3
  static constexpr int32_t finalRefinerWeight = 5;
  static constexpr int32_t finalBlendWeight = 3;
  static constexpr int32_t finalAddend = 4;
  static constexpr int finalShift = 3;
};

}  // namespace zarvo
