// The interpolating refiner of both profiles: the initial knots, training of the knot nearest
// to the previous input (with its rounding term and count limit), locating the two knots
// around an input, the nearer-knot cursor and the interpolation.
#include "model/primitives/interp_refiner.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

constexpr int32_t targetOf(uint32_t bit) { return static_cast<int32_t>(bit << 22); }

// logistic((8192 r + 4096) / 48 - 2048) for the knots r = 0..23 of every context.
constexpr uint32_t initialProb12[24] = {2,    3,    7,    14,   27,   54,   104,  194,  368,  660,  1101, 1710,
                                        2380, 2994, 3433, 3725, 3901, 3990, 4041, 4068, 4081, 4088, 4092, 4093};

template <class Profile>
struct RefinerExpectations;
template <>
struct RefinerExpectations<ProfileA> {
  static constexpr uint32_t countLimit = 175;
  static constexpr uint32_t prob22AfterOneAtLimit = 25589;  // 2048 + (524032 * 46 + 512) / 1024
};
template <>
struct RefinerExpectations<ProfileB> {
  static constexpr uint32_t countLimit = 1023;
  static constexpr uint32_t prob22AfterOneAtLimit = 5630;  // 2048 + (524032 * 7 + 512) / 1024, rounded down
};

template <class Profile>
class InterpRefinerTest : public testing::Test {
 protected:
  using Expect = RefinerExpectations<Profile>;
  static constexpr uint32_t contexts = 8;
  CountedMemory memory;
  InterpRefiner<Profile::refinerCountLimit> refiner{memory, contexts * 24};
};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(InterpRefinerTest, Profiles);

TYPED_TEST(InterpRefinerTest, EveryContextStartsFromTheKnotTable) {
  EXPECT_EQ(this->memory.bytesAllocated(), 4 * 24 * TestFixture::contexts);
  EXPECT_EQ(this->refiner.cursor, 0u);
  for (uint32_t i = 0; i < 24 * TestFixture::contexts; ++i) {
    ASSERT_EQ(this->refiner.entries[i], (initialProb12[i % 24] << 20) + 8) << i;
  }
}

// Counts start at 8, below both limits, so these hold in both profiles.
TYPED_TEST(InterpRefinerTest, TrainingWorkedExamples) {
  // The first call trains entry 0 (probability field 2048, count 8) with the first bit.
  this->refiner.refine(47104, 3, targetOf(1));
  EXPECT_EQ(this->refiner.entries[0], 453813257u);  // field 443177, count 9

  // Knot 12 (2380 << 20 + 8), nearest to the input 49152, trained with a 0: the negative step
  // -262599168 is masked down to -256445 * 1024.
  this->refiner.refine(49152, 0, targetOf(0));
  this->refiner.refine(47104, 0, targetOf(0));
  EXPECT_EQ(this->refiner.entries[12], 2233011209u);  // field 2180675, count 9
}

TYPED_TEST(InterpRefinerTest, FirstTrainingWithZero) {
  this->refiner.refine(47104, 0, targetOf(0));
  EXPECT_EQ(this->refiner.entries[0], (1833u << 10) + 9);  // 2048 + (-256 * 862 + 512) / 1024
}

// Fresh knots; the first call's training of entry 0 does not reach these contexts' knots.
TYPED_TEST(InterpRefinerTest, LocatesInterpolatesAndMovesTheCursor) {
  struct Case {
    int32_t input;
    uint32_t context;
    uint32_t cursorKnot;  // within the context
    int32_t prob12;
  };
  const Case cases[] = {
      {54004, 1, 13, 3075},  // 23 * 300 + 47104: w = 756 between knots 13 and 14
      {47104, 1, 12, 2045},  // stretch 0 (w = 2048 above knot 11) is not quite 2048 at first
      {23, 5, 0, 2},         // stretch -2047: w = 23, the cursor stays on knot 0
      {94185, 5, 23, 4092},  // stretch +2047: knots 22 and 23, w = 4073, the cursor on knot 23
      {49152, 2, 12, 2380},  // w = 0: knot 12 alone
      {51199, 2, 12, 2686},  // w = 2047: still the lower knot
      {51200, 7, 13, 2687},  // w = 2048: a tie goes to the upper knot
  };
  for (const Case& c : cases) {
    CountedMemory memory;
    InterpRefiner<TypeParam::refinerCountLimit> refiner(memory, TestFixture::contexts * 24);
    EXPECT_EQ(refiner.refine(c.input, c.context, targetOf(1)), c.prob12) << c.input;
    EXPECT_EQ(refiner.cursor, 24 * c.context + c.cursorKnot) << c.input;
  }
}

TYPED_TEST(InterpRefinerTest, FirstCallChangesOnlyEntryZeroBeforeInterpolating) {
  const std::vector<uint32_t> before(this->refiner.entries, this->refiner.entries + 24 * TestFixture::contexts);
  // The answer weighs knot 0 of context 0 by 4073/4096, so it already sees that knot trained
  // toward 1 (fresh knots would give 2).
  EXPECT_EQ(this->refiner.refine(23, 0, targetOf(1)), 430);
  for (uint32_t i = 1; i < before.size(); ++i) ASSERT_EQ(this->refiner.entries[i], before[i]) << i;
}

TYPED_TEST(InterpRefinerTest, CountAtLimitStaysAndKeepsItsRate) {
  constexpr uint32_t limit = TestFixture::Expect::countLimit;
  this->refiner.entries[0] = (2048u << 10) | limit;
  this->refiner.refine(47104, 0, targetOf(1));
  EXPECT_EQ(this->refiner.entries[0] >> 10, TestFixture::Expect::prob22AfterOneAtLimit);
  EXPECT_EQ(this->refiner.entries[0] & 1023, limit);
}

// Two inputs in a row nearest to knot 5: the second call trains it with the newer bit.
TYPED_TEST(InterpRefinerTest, SameKnotTrainedTwiceInARow) {
  constexpr int32_t nearKnot5 = 5 * 4096 + 100;
  this->refiner.refine(nearKnot5, 0, targetOf(0));
  this->refiner.refine(nearKnot5, 0, targetOf(1));
  EXPECT_EQ(this->refiner.entries[5], (490822u << 10) + 9);
  this->refiner.refine(47104, 0, targetOf(0));
  EXPECT_EQ(this->refiner.entries[5], (444088u << 10) + 10);
}

}  // namespace
}  // namespace zarvo
