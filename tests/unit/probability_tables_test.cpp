// The stretch domain: logistic, its inverse logitTable, the refiners' input scale, the blend's
// rounding table of each profile and the learning-rate reciprocals.
#include "model/primitives/probability_tables.h"

#include <gtest/gtest.h>

#include <set>

#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

struct Pair {
  int32_t in;
  int32_t expected;
};

TEST(ProbabilityTables, LogisticValues) {
  // The ends are pinned; the interpolation alone would give 4094 and 1 there. For -1 the
  // arithmetic shift and the low-bit mask select points 15 and 16 with weight 127 on point 16.
  const Pair cases[] = {{0, 2047},     {1, 2051},     {-1, 2043},   {128, 2549}, {-128, 1546},
                        {1024, 4022},  {-1024, 73},   {2046, 4094}, {-2046, 1},  {2047, 4095},
                        {-2047, 0}};
  for (const Pair& c : cases) EXPECT_EQ(logistic(c.in), c.expected) << "logistic(" << c.in << ")";
}

TEST(ProbabilityTables, LogisticIsNonDecreasingWith1901Values) {
  std::set<int32_t> values;
  for (int32_t x = -2047; x <= 2047; ++x) {
    values.insert(logistic(x));
    if (x > -2047) {
      EXPECT_LE(logistic(x - 1), logistic(x)) << x;
    }
  }
  EXPECT_EQ(values.size(), 1901u);
}

TEST(ProbabilityTables, LogitValues) {
  // Not antisymmetric: logit(1) = -2046 but logit(4094) = 1984; logit(2047) = 0 but logit(2048) = 1.
  const Pair cases[] = {{0, -2047},   {1, -2046}, {2, -1984}, {100, -951}, {1000, -292}, {2044, 0},
                        {2045, 0},    {2046, 0},  {2047, 0},  {2048, 1},   {2049, 1},    {2050, 1},
                        {2051, 1},    {3000, 258}, {4000, 963}, {4094, 1984}, {4095, 2047}};
  for (const Pair& c : cases) EXPECT_EQ(logit(c.in), c.expected) << "logit(" << c.in << ")";
}

// logitTable[p] is the smallest x with logistic(x) >= p, so logistic(logit(p)) >= p and
// logit(logistic(x)) <= x.
TEST(ProbabilityTables, LogitIsTheSmallestStretchReachingP) {
  for (int32_t p = 0; p < 4096; ++p) {
    const int32_t x = logitTable[p];
    ASSERT_GE(logistic(x), p) << p;
    if (x > -2047) {
      ASSERT_LT(logistic(x - 1), p) << p;
    }
  }
  for (int32_t x = -2047; x <= 2047; ++x) ASSERT_LE(logit(logistic(x)), x) << x;
}

TEST(ProbabilityTables, ScaledLogitIsTheRefinerScale) {
  const Pair cases[] = {{0, 23}, {2047, 47104}, {2048, 47127}, {4095, 94185}};
  for (const Pair& c : cases) EXPECT_EQ(scaledLogitTable[c.in], c.expected) << c.in;
  for (int32_t p = 0; p < 4096; ++p) ASSERT_EQ(scaledLogitTable[p], 23 * logitTable[p] + 47104) << p;
}

TEST(ProbabilityTables, ReciprocalTableHoldsTheLearningRates) {
  const Pair cases[] = {{0, 5461},   {1, 3276},   {2, 2340},  {3, 1820},  {4, 1489},  {5, 1260},
                        {6, 1092},   {7, 963},    {8, 862},   {159, 51},  {175, 46},  {1023, 7}};
  for (const Pair& c : cases) EXPECT_EQ(reciprocalTable[c.in], c.expected) << c.in;
}

template <class Profile>
class LogisticRoundTable : public testing::Test {};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(LogisticRoundTable, Profiles);

// Stored from x = -2047 at index 0; the addend is 2 in profile A and 4 in profile B.
TYPED_TEST(LogisticRoundTable, HoldsLogisticPlusTheProfileAddend) {
  constexpr int32_t addend = TypeParam::roundAddend;
  const auto& table = logisticRoundTable<addend>;
  EXPECT_EQ(table.front(), addend);          // x = -2047
  EXPECT_EQ(table.back(), 4095 + addend);    // x = 2047
  for (int32_t x = -2047; x <= 2047; ++x) ASSERT_EQ(table[x + 2047], logistic(x) + addend) << x;
}

TEST(LogisticRoundTableAddend, ProfilesUseTwoAndFour) {
  EXPECT_EQ(logisticRoundTable<ProfileA::roundAddend>.back(), 4097);
  EXPECT_EQ(logisticRoundTable<ProfileB::roundAddend>.back(), 4099);
}

}  // namespace
}  // namespace zarvo
