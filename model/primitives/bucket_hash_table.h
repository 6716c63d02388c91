// Hashed storage of bit-history states. A 16-byte bucket holds a checksum byte and the 15 states
// of one context for one nibble. find(hash) probes buckets b, b^1, b^2 (one aligned 64-byte
// block) and on a miss claims the one whose first state, its priority, is smallest. Called at
// every nibble and byte boundary; the model walks and advances the states through the returned
// pointer.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "base/counted_memory.h"
#include "model/primitives/masked_select.h"
#include "model/primitives/prefetch.h"

namespace zarvo {

struct BucketHashTable {
  static constexpr uint32_t bucketBytes = 16;
  static constexpr uint32_t alignBytes = 512;

  // stateBase + 16b is the first state of bucket b; the byte before it is b's checksum.
  uint8_t* stateBase = nullptr;
  uint32_t offsetMask = 0;  // table bytes - 16

  BucketHashTable() = default;
  BucketHashTable(CountedMemory& memory, uint32_t sizeBytes) { build(memory, sizeBytes); }

  void build(CountedMemory& memory, uint32_t sizeBytes);

  // The table's buckets, checksum bytes included.
  MemoryRange storage() const { return {stateBase - 1, offsetMask + bucketBytes}; }

  // Starts loading the 64-byte block that find(hash) will probe.
  void prefetch(uint32_t hash) const { prefetchLine(stateBase - 1 + ((hash * bucketBytes) & offsetMask)); }

  // True when state is one of the 15 state bytes of a bucket, never a checksum byte.
  bool holdsState(const uint8_t* state) const {
    const auto offset = static_cast<size_t>(state - stateBase);
    return state >= stateBase && offset <= offsetMask + 14 && offset % bucketBytes != bucketBytes - 1;
  }

  [[gnu::always_inline]] uint8_t* find(uint32_t hash) {
    assert(stateBase != nullptr);
    uint32_t offset = (hash * bucketBytes) & offsetMask;  // 16 * (hash mod bucket count)
    auto checksum = static_cast<uint8_t>(hash >> 24);
    const uint8_t* home = stateBase + offset;
    const uint8_t* second = stateBase + (offset ^ bucketBytes);
    const uint8_t* third = stateBase + (offset ^ (2 * bucketBytes));
    if (home[-1] == checksum) return stateBase + offset;
    if (second[-1] == checksum) return stateBase + (offset ^ bucketBytes);
    if (third[-1] == checksum) return stateBase + (offset ^ (2 * bucketBytes));
    // The claim by selects, not branches: which probe has the smallest priority is random, and
    // the branches missed one claim in three. (Selects for the checksum compares too lengthened
    // the chain to the returned pointer: 1.02-1.05x slower decoding, paired runs.)
    // Only a strictly smaller priority displaces the candidate: ties go to the earlier probe.
    const uint32_t secondWins = second[0] < home[0];
    const uint32_t thirdWins = third[0] < std::min(home[0], second[0]);
    uint8_t* claimed = stateBase + (offset ^ maskedSelect(thirdWins, 2 * bucketBytes, secondWins * bucketBytes));
    claimed[-1] = checksum;
    std::memset(claimed, 0, bucketBytes - 1);
    return claimed;
  }
};

}  // namespace zarvo
