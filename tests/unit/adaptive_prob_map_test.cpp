// The adaptive probability map of both profiles: deferred training of the entry used last,
// the worked rows, rounding toward minus infinity, the count limit and the ends of long runs.
#include "model/primitives/adaptive_prob_map.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

constexpr int32_t targetOf(uint32_t bit) { return static_cast<int32_t>(bit << 22); }
constexpr uint32_t prob22Of(uint32_t entry) { return entry >> 10; }
constexpr uint32_t countOf(uint32_t entry) { return entry & 1023; }

template <class Profile>
struct MapExpectations;
template <>
struct MapExpectations<ProfileA> {
  static constexpr uint32_t countLimit = 159;
  static constexpr uint32_t prob22AfterOneAtLimit = 2110208;  // 2^21 + 262144 * 51 / 1024
  static constexpr uint32_t topDistance = 167;                // a run of 1s stops this close to 2^22
};
template <>
struct MapExpectations<ProfileB> {
  static constexpr uint32_t countLimit = 1023;
  static constexpr uint32_t prob22AfterOneAtLimit = 2098944;  // 2^21 + 262144 * 7 / 1024
  static constexpr uint32_t topDistance = 1175;
};

template <class Profile>
class AdaptiveProbMapTest : public testing::Test {
 protected:
  using Expect = MapExpectations<Profile>;
  CountedMemory memory;
  AdaptiveProbMap<Profile::mapCountLimit> map{memory, 256};
};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(AdaptiveProbMapTest, Profiles);

TYPED_TEST(AdaptiveProbMapTest, FreshMapAnswersHalfAndTrainsEntryZero) {
  EXPECT_EQ(this->memory.bytesAllocated(), 1024u);
  for (uint32_t bit : {0u, 1u}) {
    CountedMemory memory;
    AdaptiveProbMap<TypeParam::mapCountLimit> map(memory, 256);
    EXPECT_EQ(map.lookup(5, targetOf(bit)), 2048);
    EXPECT_EQ(map.cursor, 5u);
    EXPECT_EQ(countOf(map.entries[0]), 1u);
    EXPECT_EQ(prob22Of(map.entries[0]), bit == 1 ? 3495168u : 699136u);
    for (uint32_t i = 1; i < 256; ++i) ASSERT_EQ(map.entries[i], 0x80000000u) << i;
  }
}

// One or two trainings of entry 0 from the initial entry. The first lookup asks for entry 0
// itself, so it answers with the value it has just stored.
TYPED_TEST(AdaptiveProbMapTest, WorkedRows) {
  struct Row {
    uint32_t firstBit;
    int secondBit;  // -1: none
    uint32_t entry, prob22, count, prob12;
  };
  const Row rows[] = {{1, -1, 3579052033u, 3495168, 1, 3413},
                      {0, -1, 715915265u, 699136, 1, 682},
                      {1, 1, 3865348098u, 3774754, 2, 3686},
                      {1, 0, 2147780610u, 2097442, 2, 2048}};
  for (const Row& row : rows) {
    CountedMemory memory;
    AdaptiveProbMap<TypeParam::mapCountLimit> map(memory, 256);
    const int32_t answer = map.lookup(0, targetOf(row.firstBit));
    if (row.secondBit >= 0) {
      map.lookup(7, targetOf(static_cast<uint32_t>(row.secondBit)));
    } else {
      EXPECT_EQ(answer, static_cast<int32_t>(row.prob12));
    }
    const uint32_t entry = map.entries[0];
    EXPECT_EQ(entry, row.entry) << row.firstBit << " " << row.secondBit;
    EXPECT_EQ(prob22Of(entry), row.prob22);
    EXPECT_EQ(countOf(entry), row.count);
    EXPECT_EQ(entry >> 20, row.prob12);
  }
}

// q = 100 at the count limit, bit 0: the step -13 * rate is masked to -1024, so q becomes 99;
// truncating toward zero would have left it at 100.
TYPED_TEST(AdaptiveProbMapTest, NegativeStepRoundsTowardMinusInfinity) {
  constexpr uint32_t limit = TestFixture::Expect::countLimit;
  this->map.entries[0] = (100u << 10) | limit;
  this->map.lookup(1, targetOf(0));
  EXPECT_EQ(prob22Of(this->map.entries[0]), 99u);
  EXPECT_EQ(countOf(this->map.entries[0]), limit);
}

TYPED_TEST(AdaptiveProbMapTest, CountStopsAtLimit) {
  constexpr uint32_t limit = TestFixture::Expect::countLimit;
  for (uint32_t n = 1; n <= limit + 10; ++n) {
    this->map.lookup(0, targetOf(n & 1));
    ASSERT_EQ(countOf(this->map.entries[0]), std::min(n, limit)) << n;
  }
  // From then on the rate stays reciprocalTable[limit].
  this->map.entries[0] = 0x80000000u | limit;
  this->map.lookup(1, targetOf(1));
  EXPECT_EQ(prob22Of(this->map.entries[0]), TestFixture::Expect::prob22AfterOneAtLimit);
  EXPECT_EQ(countOf(this->map.entries[0]), limit);
}

TYPED_TEST(AdaptiveProbMapTest, RunOfZerosReachesExactlyZero) {
  for (int i = 0; i < 4000; ++i) this->map.lookup(0, targetOf(0));
  EXPECT_EQ(this->map.entries[0], TestFixture::Expect::countLimit);  // q = 0, count at the limit
  EXPECT_EQ(this->map.lookup(0, targetOf(0)), 0);
}

// A run of 1s stops as soon as ((2^22 - q) >> 3) * rate < 1024, short of the top and never
// wrapping past it.
TYPED_TEST(AdaptiveProbMapTest, RunOfOnesStopsShortOfTheTop) {
  for (int i = 0; i < 4000; ++i) this->map.lookup(0, targetOf(1));
  const uint32_t stopped = this->map.entries[0];
  const uint32_t distance = (1u << 22) - prob22Of(stopped);
  EXPECT_GT(distance, 0u);
  EXPECT_LE(distance, TestFixture::Expect::topDistance);
  const int32_t prob12 = this->map.lookup(0, targetOf(1));
  EXPECT_EQ(this->map.entries[0], stopped);
  if constexpr (std::is_same_v<TypeParam, ProfileA>) {
    EXPECT_EQ(prob12, 4095);
  } else {
    EXPECT_GE(prob12, 4094);
  }
}

TEST(AdaptiveProbMap, MatchMapSizeIsCounted) {
  CountedMemory memory;
  AdaptiveProbMap<ProfileA::mapCountLimit> map(memory, 14080);
  EXPECT_EQ(memory.bytesAllocated(), 56320u);
  EXPECT_EQ(map.entries[14079], 0x80000000u);
}

}  // namespace
}  // namespace zarvo
