// The weight mixer of both profiles: fresh sets, the dot product with its arithmetic shift,
// wrap-around and clamp, the training steps, the layout of the 640 sets and the set index of a
// live match.
#include "model/primitives/weight_mixer.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

template <class Profile>
struct MixerExpectations;
template <>
struct MixerExpectations<ProfileA> {
  static constexpr int32_t initialWeight = 4096;
  static constexpr int dotShift = 14;
};
template <>
struct MixerExpectations<ProfileB> {
  static constexpr int32_t initialWeight = 32768;
  static constexpr int dotShift = 17;
};

template <class Profile>
class WeightMixerTest : public testing::Test {
 protected:
  using Expect = MixerExpectations<Profile>;
  CountedMemory memory;
  WeightMixer<Profile::initialWeight, Profile::dotShift> mixer{memory};

  int32_t weight(uint32_t index) const { return static_cast<int32_t>(mixer.weights[index]); }
  void setWeight(uint32_t index, int32_t value) { mixer.weights[index] = static_cast<uint32_t>(value); }
};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(WeightMixerTest, Profiles);

TYPED_TEST(WeightMixerTest, FreshSetsGive64ForZeroInputs) {
  EXPECT_EQ(this->memory.bytesAllocated(), 20480u);
  EXPECT_EQ(this->mixer.positionBase, 0u);
  EXPECT_EQ(this->mixer.selected, 0u);
  for (uint32_t i = 0; i < 5120; ++i) ASSERT_EQ(this->weight(i), TestFixture::Expect::initialWeight) << i;
  EXPECT_EQ(this->mixer.dot(), 64);  // initialWeight * 256 >> dotShift in both profiles
}

TYPED_TEST(WeightMixerTest, DotOfTheWorkedInputsIs126) {
  this->mixer.mixerInput = {100, -200, 300, 0, 0, 0, 50};
  EXPECT_EQ(this->mixer.dot(), 126);
}

// Sums are taken modulo 2^32 and shifted arithmetically, then clamped to -2047..2047.
TYPED_TEST(WeightMixerTest, DotShiftsDownAndClamps) {
  constexpr int shift = TestFixture::Expect::dotShift;
  constexpr int32_t unit = 1 << shift;  // a weight of unit turns an input into itself
  struct Case {
    int32_t input0, weight0, biasWeight, expected;
  };
  const Case cases[] = {
      {1, -1, 0, -1},                       // a sum of -1 gives -1, not 0
      {0, 0, 0, 0},
      {2047, unit, 0, 2047},                // exactly 2047 * 2^shift
      {2047, unit, unit / 256, 2047},       // 2048 * 2^shift is clamped
      {-2047, unit, 0, -2047},              // exactly -2047 * 2^shift
      {-2047, unit, -1, -2047},             // just below: -2048 after the shift, clamped
      {-3, unit, 0, -3},
      {2047, 1 << 30, 0, -2047},            // 2047 * 2^30 wraps to -2^30
  };
  for (const Case& c : cases) {
    this->mixer.mixerInput = {c.input0, 0, 0, 0, 0, 0, 0};
    this->setWeight(0, c.weight0);
    this->setWeight(7, c.biasWeight);
    EXPECT_EQ(this->mixer.dot(), c.expected) << c.input0 << " x " << c.weight0 << " + 256 x " << c.biasWeight;
  }
}

// The first update's training: all inputs 0, so only the bias weight moves, by (err + 32) >> 6.
TYPED_TEST(WeightMixerTest, FirstTrainingMovesOnlyTheBias) {
  constexpr int32_t initial = TestFixture::Expect::initialWeight;
  struct Case {
    int32_t err, biasAfter;
  };
  for (const Case& c : {Case{2047, initial + 32}, Case{-2048, initial - 32}}) {
    CountedMemory memory;
    WeightMixer<TypeParam::initialWeight, TypeParam::dotShift> mixer(memory);
    mixer.train(c.err);
    EXPECT_EQ(static_cast<int32_t>(mixer.weights[7]), c.biasAfter) << c.err;
    for (uint32_t i = 0; i < 5120; ++i) {
      if (i != 7) {
        ASSERT_EQ(static_cast<int32_t>(mixer.weights[i]), initial) << i;
      }
    }
  }
}

// Input weights move by (input * err + 8192) >> 14 and the bias weight by (err + 32) >> 6, both
// rounding toward minus infinity.
TYPED_TEST(WeightMixerTest, TrainingStepsRoundDown) {
  constexpr int32_t initial = TestFixture::Expect::initialWeight;
  struct Case {
    int32_t input, err, inputChange, biasChange;
  };
  const Case cases[] = {{100, -1000, -6, -16}, {100, -10, 0, 0},      {100, 1000, 6, 16}, {-2047, 4095, -512, 64},
                        {2047, 4095, 512, 64},  {2047, -4095, -512, -64}, {0, 32, 0, 1},     {0, 31, 0, 0},
                        {0, -32, 0, 0},         {0, -33, 0, -1}};
  for (const Case& c : cases) {
    CountedMemory memory;
    WeightMixer<TypeParam::initialWeight, TypeParam::dotShift> mixer(memory);
    mixer.startByte(0x61);
    mixer.select(4);  // 640 * 3 + 8 * 4
    mixer.mixerInput = {0, 0, c.input, 0, 0, 0, 0};
    mixer.train(c.err);
    EXPECT_EQ(static_cast<int32_t>(mixer.weights[1952 + 2]), initial + c.inputChange) << c.input << " " << c.err;
    EXPECT_EQ(static_cast<int32_t>(mixer.weights[1952 + 7]), initial + c.biasChange) << c.err;
    EXPECT_EQ(static_cast<int32_t>(mixer.weights[1952 + 1]), initial);  // input 0 learns nothing
    EXPECT_EQ(static_cast<int32_t>(mixer.weights[2]), initial);         // set 0 of group 0 untouched
  }
}

#if defined(__SSE2__)
// The vector training that the programs run and the scalar one that states the rule give the same
// weights, over random sets, inputs and errors, the ends of both ranges and weights about to wrap.
TYPED_TEST(WeightMixerTest, VectorTrainingMatchesScalar) {
  CountedMemory memory;
  WeightMixer<TypeParam::initialWeight, TypeParam::dotShift> vector(memory), scalar(memory);
  std::mt19937 random(20261222);
  auto pick = [&](int32_t lowest, int32_t highest) {
    const uint32_t draw = random() % 8;
    if (draw == 0) return lowest;
    if (draw == 1) return highest;
    return std::uniform_int_distribution<int32_t>(lowest, highest)(random);
  };
  for (uint32_t i = 0; i < weightCount; ++i) {
    const uint32_t start = i % 3 == 0 ? 0x7FFFFF00u + (random() & 0x1FF) : static_cast<uint32_t>(random());
    vector.weights[i] = scalar.weights[i] = start;
  }
  for (int round = 0; round < 200000; ++round) {
    const auto setStart = static_cast<uint32_t>(random() % (weightCount / weightsPerSet)) * weightsPerSet;
    vector.selected = scalar.selected = setStart;
    for (uint32_t j = 0; j < mixerInputCount; ++j) vector.mixerInput[j] = scalar.mixerInput[j] = pick(-2047, 2047);
    const int32_t err = pick(-4095, 4095);
    vector.trainVector(err);
    scalar.trainScalar(err);
    for (uint32_t j = 0; j < weightsPerSet; ++j) {
      ASSERT_EQ(vector.weights[setStart + j], scalar.weights[setStart + j]) << "round " << round << " lane " << j;
    }
  }
}
#endif

// Set s of bit position b in byte group g begins at 640 g + 80 b + 8 s, and dot reads that set.
TYPED_TEST(WeightMixerTest, SetLayoutFollowsGroupPositionAndIndex) {
  struct Case {
    uint32_t lastByte, bitPosition, setIndex, first;
  };
  const Case cases[] = {{0, 0, 0, 0},          {31, 7, 9, 632},     {32, 0, 0, 640},  {0x61, 3, 4, 2192},
                        {224, 0, 5, 4520},     {255, 7, 9, 5112},   {191, 1, 2, 3296}};
  for (const Case& c : cases) {
    CountedMemory memory;
    WeightMixer<TypeParam::initialWeight, TypeParam::dotShift> mixer(memory);
    mixer.nextBit();
    mixer.nextBit();  // a byte end returns to position 0 whatever came before
    mixer.startByte(c.lastByte);
    for (uint32_t b = 0; b < c.bitPosition; ++b) mixer.nextBit();
    mixer.select(c.setIndex);
    EXPECT_EQ(mixer.selected, c.first) << c.lastByte << " " << c.bitPosition << " " << c.setIndex;
    mixer.weights[c.first + 7] = 2 * TypeParam::initialWeight;
    EXPECT_EQ(mixer.dot(), 128) << c.first;
  }
}

TEST(MatchWeightSelect, LengthClasses) {
  struct Case {
    uint32_t length, setIndex;
  };
  const Case cases[] = {{1, 5},  {7, 5},  {8, 6},  {11, 6}, {12, 7}, {15, 7},
                        {16, 8}, {31, 8}, {32, 9}, {61, 9}, {62, 9}};
  for (const Case& c : cases) EXPECT_EQ(matchWeightSelect[c.length], c.setIndex) << c.length;
}

}  // namespace
}  // namespace zarvo
