/*
 * Places a hash table on a 512-byte boundary inside a larger allocated block.
 */
#include "model/primitives/bucket_hash_table.h"

namespace zarvo {

void BucketHashTable::build(CountedMemory& memory, uint32_t sizeBytes) {
  // Needs a power-of-two size: 4096 gives 4080, a mask that selects whole buckets.
  offsetMask = sizeBytes - bucketBytes;
  uint8_t* block = memory.allocBytes(sizeBytes + alignBytes);
  auto address = reinterpret_cast<uintptr_t>(block);
  uintptr_t aligned = (address + alignBytes - 1) & ~uintptr_t{alignBytes - 1};
  stateBase = reinterpret_cast<uint8_t*>(aligned) + 1;
}

}  // namespace zarvo
