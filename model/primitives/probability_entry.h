// The packed probability entry shared by the adaptive maps and the refiners: bits 31..10 hold
// the probability of a 1 scaled by 2^22, bits 9..0 an observation count. One learning step moves
// the probability toward the coded bit by about 2 / (2 count + 3) of the distance.
#pragma once

#include <array>
#include <cstdint>

#include "model/primitives/probability_tables.h"

namespace zarvo {

// 1 below the count limit, 0 at it: the count's increment as a table read.
template <uint32_t countLimit>
inline constexpr std::array<uint32_t, 1024> countIncrement = [] {
  std::array<uint32_t, 1024> table{};
  for (uint32_t count = 0; count < countLimit; ++count) table[count] = 1;
  return table;
}();

// The coded bit as the learning target of an entry: (bitTarget << 10) + 1023, see learnedEntry.
inline int64_t entryTarget(int32_t bitTarget) { return (static_cast<int64_t>(bitTarget) << 10) + 1023; }

// The entry after one step toward the bit; roundingTerm is added before the low ten bits are
// cleared (0 for the maps, 512 for the refiners).
template <uint32_t countLimit, int32_t roundingTerm>
[[gnu::always_inline]] inline uint32_t learnedEntry(uint32_t entry, int64_t target) {
  const uint32_t count = entry & 1023;
  // (target - entry) >> 13 equals ((bit << 22) - probability) >> 3 with the arithmetic shift:
  // the count and the 1023 of the target together stay below one eighth of the shifted unit.
  // Its magnitude is below 2^19 + 1, so the product with a rate stays inside 31 bits.
  const auto distance = static_cast<int32_t>((target - entry) >> 13);
  // Clearing the low ten bits rounds a negative step toward minus infinity.
  const int32_t step = (distance * reciprocalTable[count] + roundingTerm) & ~1023;
  return entry + countIncrement<countLimit>[count] + static_cast<uint32_t>(step);
}

}  // namespace zarvo
