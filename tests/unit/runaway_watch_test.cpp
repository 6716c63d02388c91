// The runaway watch of both profiles: which set it reads after which byte, that the sweep reaches
// every set, and exactly where its bound lies, at both ends of the two's-complement range.
#include "driver/runaway_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "base/counted_memory.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

template <class Profile>
class RunawayWatchTest : public testing::Test {
 protected:
  CountedMemory memory;
  MixingModel<Profile> model{memory, uint32_t{1} << 20};
  static constexpr int64_t bound = runawayWeightBound<Profile>;

  void setWeight(uint32_t index, int64_t value) { model.mixer.weights[index] = static_cast<uint32_t>(value); }
  void atPosition(uint32_t writePos) { model.components.matchPredictor.writePos = writePos; }
};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(RunawayWatchTest, Profiles);

TYPED_TEST(RunawayWatchTest, SweepReadsEverySetWithin1024Bytes) {
  std::set<uint32_t> read;
  for (uint32_t pos = 0; pos < 1024; ++pos) {
    this->atPosition(pos);
    const uint32_t set = watchedSet(this->model);
    ASSERT_EQ(set % weightsPerSet, 0u);
    ASSERT_LT(set, weightCount);
    read.insert(set);
    this->atPosition(pos + 1024 * 977);
    EXPECT_EQ(watchedSet(this->model), set);
  }
  EXPECT_EQ(read.size(), weightCount / weightsPerSet);
  this->atPosition(639);
  EXPECT_EQ(watchedSet(this->model), 639u * weightsPerSet);
  this->atPosition(640);
  EXPECT_EQ(watchedSet(this->model), 256u * weightsPerSet);
}

TYPED_TEST(RunawayWatchTest, FreshWeightsLieWellInside) {
  EXPECT_GT(this->bound, 8 * int64_t{TypeParam::initialWeight});
  for (uint32_t pos = 0; pos < 1024; ++pos) {
    this->atPosition(pos);
    ASSERT_FALSE(runawayFired(this->model)) << pos;
  }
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
  this->atPosition(437);
  const uint32_t set = 437 * weightsPerSet;
  for (const Case& c : cases) {
    for (uint32_t lane = 0; lane < weightsPerSet; ++lane) {
      this->setWeight(set + lane, c.weight);
      EXPECT_EQ(runawayFired(this->model), c.fires) << "weight " << c.weight << " in lane " << lane;
      this->setWeight(set + lane, TypeParam::initialWeight);
    }
  }
}

TYPED_TEST(RunawayWatchTest, ReadsTheSweptSetOnly) {
  const uint32_t set = 300 * weightsPerSet;
  this->setWeight(set - 1, this->bound * 4);
  this->setWeight(set + weightsPerSet, -this->bound * 4);
  this->model.mixer.selected = set + weightsPerSet;
  this->atPosition(300);
  EXPECT_FALSE(runawayFired(this->model));
  this->atPosition(301);
  EXPECT_TRUE(runawayFired(this->model));
}

}  // namespace
}  // namespace zarvo
