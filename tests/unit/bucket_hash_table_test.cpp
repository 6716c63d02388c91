// The bucket hash table: bucket and checksum from the hash, the three xor probes inside one
// aligned 64-byte block, priority replacement with ties to the earlier probe, and a claim that
// zeroes the 15 states while a hit changes nothing.
#include "model/primitives/bucket_hash_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace zarvo {
namespace {

constexpr uint32_t smallTableBytes = 1u << 19;  // 32768 buckets

constexpr uint32_t hashOf(uint32_t checksum, uint32_t bucket) { return (checksum << 24) | bucket; }

class BucketHashTableTest : public testing::Test {
 protected:
  CountedMemory memory;
  BucketHashTable table{memory, smallTableBytes};

  uint8_t* bucketStart(uint32_t bucket) const { return table.stateBase - 1 + 16 * bucket; }
  uint32_t bucketOf(const uint8_t* firstState) const {
    return static_cast<uint32_t>(firstState - table.stateBase) / 16;
  }
};

TEST_F(BucketHashTableTest, BlockIsCountedAndBucketsAreAligned) {
  EXPECT_EQ(memory.bytesAllocated(), smallTableBytes + 512);
  EXPECT_EQ(table.offsetMask, smallTableBytes - 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bucketStart(0)) % 512, 0u);
}

// The bucket is the hash's low bits, the checksum its top byte; the neighbours are b xor 1 and
// b xor 2, never b xor 3, so a probe never leaves the group of four.
TEST_F(BucketHashTableTest, ProbesNeighboursByXor) {
  struct Case {
    uint32_t claimedFirst;  // claimed with checksum 18 on a fresh table
    uint32_t probed;        // then found with checksum 18
    uint32_t result;
  };
  const Case cases[] = {{22137, 22136, 22137}, {22138, 22136, 22138}, {22139, 22136, 22136},
                        {22138, 22139, 22138}, {22137, 22139, 22137}, {22136, 22139, 22139}};
  for (const Case& c : cases) {
    CountedMemory memory;
    BucketHashTable fresh(memory, smallTableBytes);
    uint8_t* claimed = fresh.find(hashOf(18, c.claimedFirst));
    ASSERT_EQ(claimed, fresh.stateBase + 16 * c.claimedFirst);
    ASSERT_EQ(claimed[-1], 18);
    // Bits 15..23 of the hash are neither bucket nor checksum in a table of 2^15 buckets.
    EXPECT_EQ(fresh.find(hashOf(18, c.probed) | 0x00ABC000), fresh.stateBase + 16 * c.result)
        << c.claimedFirst << " then " << c.probed;
  }
}

TEST_F(BucketHashTableTest, FreshBucketsHaveChecksumZero) {
  // A top byte of 0 matches bucket b at once: nothing is claimed, and states written through
  // the reference survive the next find.
  uint8_t* first = table.find(hashOf(0, 22136));
  EXPECT_EQ(first, table.stateBase + 16 * 22136);
  first[0] = 7;
  first[14] = 9;
  EXPECT_EQ(table.find(hashOf(0, 22136)), first);
  EXPECT_EQ(first[0], 7);
  EXPECT_EQ(first[14], 9);
  // Any other top byte misses everywhere; all priorities are 0, so b is claimed.
  uint8_t* claimed = table.find(hashOf(200, 1001));
  EXPECT_EQ(claimed, table.stateBase + 16 * 1001);
  EXPECT_EQ(claimed[-1], 200);
}

// Buckets b, b^1, b^2, b^3 are claimed with checksums 1..4 and given priorities; a hash with
// checksum 9 then misses and claims the smallest priority, ties going to the earlier probe.
TEST_F(BucketHashTableTest, MissClaimsTheSmallestPriority) {
  struct Case {
    std::array<uint8_t, 4> priority;  // of b, b^1, b^2, b^3
    uint32_t claimedXor;
  };
  const Case cases[] = {{{0, 0, 0, 0}, 0},  {{5, 3, 3, 0}, 1}, {{5, 5, 3, 0}, 2}, {{3, 5, 5, 0}, 0},
                        {{5, 3, 2, 9}, 2},  {{5, 2, 3, 9}, 1}, {{3, 3, 2, 1}, 2}, {{2, 3, 3, 1}, 0},
                        {{3, 5, 3, 0}, 0},  {{200, 199, 255, 0}, 1}};
  constexpr uint32_t b = 22136;
  for (const Case& c : cases) {
    CountedMemory memory;
    BucketHashTable fresh(memory, smallTableBytes);
    for (uint32_t j = 0; j < 4; ++j) {
      uint8_t* states = fresh.find(hashOf(j + 1, b ^ j));
      ASSERT_EQ(states, fresh.stateBase + 16 * (b ^ j));
    }
    for (uint32_t j = 0; j < 4; ++j) fresh.stateBase[16 * (b ^ j)] = c.priority[j];
    EXPECT_EQ(fresh.find(hashOf(9, b)), fresh.stateBase + 16 * (b ^ c.claimedXor))
        << int{c.priority[0]} << " " << int{c.priority[1]} << " " << int{c.priority[2]};
  }
}

TEST_F(BucketHashTableTest, ClaimZeroesAllStatesAndHitChangesNothing) {
  constexpr uint32_t b = 4000;
  uint8_t* states = table.find(hashOf(1, b));
  for (uint32_t i = 0; i < 15; ++i) states[i] = static_cast<uint8_t>(100 + i);
  // A hit, however the states have developed: the whole 64-byte block stays as it was.
  std::array<uint8_t, 64> block;
  std::memcpy(block.data(), bucketStart(b & ~3u), 64);
  EXPECT_EQ(table.find(hashOf(1, b)), states);
  EXPECT_EQ(std::memcmp(block.data(), bucketStart(b & ~3u), 64), 0);

  // Another checksum on the same bucket: b^1 and b^2 have priority 0 < 100 and are claimed first;
  // b is claimed once they are busier.
  table.find(hashOf(2, b))[0] = 200;      // claims b^1
  table.find(hashOf(3, b))[0] = 200;      // claims b^2
  EXPECT_EQ(table.find(hashOf(4, b)), states);
  EXPECT_EQ(states[-1], 4);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(states[i], 0) << "state " << i;
  EXPECT_EQ(bucketStart(b + 1)[0], 2);  // the next bucket's checksum is untouched
}

// Whatever bucket a find returns lies in the aligned 64-byte block of bucket b.
TEST_F(BucketHashTableTest, ProbesStayInOneCacheBlock) {
  uint32_t hash = 12345;
  for (int i = 0; i < 20000; ++i) {
    hash = hash * 2654435761u + 97;
    const uint8_t* states = table.find(hash);
    const auto home = reinterpret_cast<uintptr_t>(bucketStart(hash & 32767));
    const auto found = reinterpret_cast<uintptr_t>(states - 1);
    ASSERT_EQ(found & ~uintptr_t{63}, home & ~uintptr_t{63}) << hash;
  }
}

// With 2^25 buckets bit 24 of the hash is both a bucket bit and a checksum bit.
TEST(BucketHashTableLarge, BucketBitsMayOverlapTheChecksum) {
  CountedMemory memory;
  BucketHashTable table(memory, 1u << 29);  // reserved lazily; only one block is touched
  const uint32_t hash = 0xFF000005;
  uint8_t* states = table.find(hash);
  EXPECT_EQ(states, table.stateBase + 16 * 0x01000005u);
  EXPECT_EQ(states[-1], 0xFF);
  EXPECT_EQ(table.find(hash), states);
}

}  // namespace
}  // namespace zarvo
