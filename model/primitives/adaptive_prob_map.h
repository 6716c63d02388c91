// Adaptive probability map: a small context number -> a 12-bit probability that learns the bits
// seen under it. Each entry packs a 22-bit probability (bits 31..10) and a count (bits 9..0).
// Learning is deferred: lookup first trains the entry it returned last time with the bit just
// coded (bitTarget = bit << 22), then answers the new index. Called once per coded bit.
#pragma once

#include <cassert>
#include <cstdint>

#include "base/counted_memory.h"
#include "model/primitives/probability_entry.h"

namespace zarvo {

template <uint32_t countLimit>
struct AdaptiveProbMap {
  static_assert(countLimit < 1024);
  static constexpr uint32_t initialEntry = 0x80000000u;  // probability one half, count 0

  // Between calls: cursor < entryCount; every entry's probability field stays in 0..2^22-1 and
  // its count at or below countLimit.
  uint32_t cursor = 0;
  uint32_t* entries = nullptr;
  uint32_t entryCount = 0;

  AdaptiveProbMap() = default;
  AdaptiveProbMap(CountedMemory& memory, uint32_t entryCount) { build(memory, entryCount); }

  void build(CountedMemory& memory, uint32_t entryCount) {
    entries = memory.allocWords(entryCount);
    for (uint32_t i = 0; i < entryCount; ++i) entries[i] = initialEntry;
    cursor = 0;
    this->entryCount = entryCount;
  }

  [[gnu::always_inline]] int32_t lookup(uint32_t index, int32_t bitTarget) {
    // The product inside stays below 2^31 in magnitude for every entry that can occur (largest:
    // 262144 * 5461 on an entry's first update).
    assert(index < entryCount && (bitTarget == 0 || bitTarget == 1 << 22));
    entries[cursor] = learnedEntry<countLimit, 0>(entries[cursor], entryTarget(bitTarget));
    assert((entries[cursor] & 1023) <= countLimit);
    cursor = index;
    return static_cast<int32_t>(entries[index] >> 20);
  }
};

}  // namespace zarvo
