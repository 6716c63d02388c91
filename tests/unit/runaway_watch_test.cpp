// The runaway watch of both profiles: which set it reads after which byte, that the sweep reaches
// every set, and exactly where its bound lies, at both ends of the two's-complement range.
#include "frame/runaway_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "base/counted_memory.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

// Each test gets its own model, whose weights start at the profile's initialWeight. Tests
// overwrite single weights and ask runawayFired about a byte position; buildComponents is never
// called, since the weights exist from construction.
template <class Profile>
class RunawayWatchTest : public testing::Test {
 protected:
  // Declared before model, which is constructed from it and must be destroyed first.
  CountedMemory memory;
  MixingModel<Profile> model{memory, uint32_t{1} << 20};
  static constexpr int64_t bound = runawayWeightBound<Profile>;

  // The cast keeps the low 32 bits, so a negative value is stored in two's complement: -1 becomes
  // 0xFFFFFFFF.
  void setWeight(uint32_t index, int64_t value) { model.mixer.weights[index] = static_cast<uint32_t>(value); }
};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(RunawayWatchTest, Profiles);

TYPED_TEST(RunawayWatchTest, SweepReadsEverySetWithin1024Bytes) {
  std::set<uint32_t> read;
  for (uint32_t pos = 0; pos < 1024; ++pos) {
    const uint32_t set = watchedSet(pos);
    ASSERT_EQ(set % weightsPerSet, 0u);
    ASSERT_LT(set, weightCount);
    read.insert(set);
    // Both offsets are multiples of 1024, the second beyond 32 bits, so the sweep must repeat with
    // that period at any stream length.
    EXPECT_EQ(watchedSet(pos + int64_t{1024} * 977), set);
    EXPECT_EQ(watchedSet(pos + (int64_t{1} << 33)), set);
  }
  EXPECT_EQ(read.size(), weightCount / weightsPerSet);
  // Positions up to 639 can name their set directly; 640 has no set of its own and folds back by
  // 384 to 256.
  EXPECT_EQ(watchedSet(639), 639u * weightsPerSet);
  EXPECT_EQ(watchedSet(640), 256u * weightsPerSet);
}

TYPED_TEST(RunawayWatchTest, FreshWeightsLieWellInside) {
  EXPECT_GT(this->bound, 8 * int64_t{TypeParam::initialWeight});
  for (uint32_t pos = 0; pos < 1024; ++pos) ASSERT_FALSE(runawayFired(this->model, pos)) << pos;
}

TYPED_TEST(RunawayWatchTest, FiresJustPastTheBoundInEveryLane) {
  const int64_t bound = this->bound;
  struct Case {
    int64_t weight;
    bool fires;
  };
  const Case cases[] = {{bound, false},
                        {-bound, false},
                        {bound + 1, true},
                        {-bound - 1, true},
                        {std::numeric_limits<int32_t>::max(), true},
                        {std::numeric_limits<int32_t>::min(), true},
                        {0, false}};
  // Position 437 is below 640, so it reads set 437.
  const uint32_t set = 437 * weightsPerSet;
  for (const Case& c : cases) {
    for (uint32_t lane = 0; lane < weightsPerSet; ++lane) {
      this->setWeight(set + lane, c.weight);
      EXPECT_EQ(runawayFired(this->model, 437), c.fires) << "weight " << c.weight << " in lane " << lane;
      // Restored so that the next lane is tested alone.
      this->setWeight(set + lane, TypeParam::initialWeight);
    }
  }
}

TYPED_TEST(RunawayWatchTest, ReadsTheSweptSetOnly) {
  const uint32_t set = 300 * weightsPerSet;
  this->setWeight(set - 1, this->bound * 4);
  this->setWeight(set + weightsPerSet, -this->bound * 4);
  // The mixer's current selection must not matter: position 300 stays quiet although the selected
  // set 301 holds an outlier.
  this->model.mixer.selected = set + weightsPerSet;
  EXPECT_FALSE(runawayFired(this->model, 300));
  EXPECT_TRUE(runawayFired(this->model, 301));
}

}  // namespace
}  // namespace zarvo
