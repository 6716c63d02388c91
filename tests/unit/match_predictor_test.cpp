// The match predictor of both profiles: rolling hashes, the search in hash order with backwards
// verification, following a match byte by byte, dropping it on a wrong bit, and the map context
// built from the length class, the expected bit and nibblePair.
#include "model/match_predictor.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

constexpr uint32_t memBytes = 1u << 20;  // option 0: history 2^19 bytes, pointer table 2^17 entries

template <class Profile>
struct MatchExpectations;
template <>
struct MatchExpectations<ProfileA> {
  static constexpr std::array<uint32_t, 3> hashesAfterFirstByte5 = {6, 131066, 5};  // *6+c+1, *28-c-1, *40+c
  static constexpr std::array<uint32_t, 3> bytesInHash = {17, 9, 6};
};
template <>
struct MatchExpectations<ProfileB> {
  static constexpr std::array<uint32_t, 2> hashesAfterFirstByte5 = {131066, 5};  // *12-c-1, *40+c
  static constexpr std::array<uint32_t, 2> bytesInHash = {9, 6};
};

// The predictor fed as the model feeds it: at a byte end recordByte, then predict for the bit
// about to be coded, with partial, bitIndex and nibblePair already moved on.
template <class Profile>
struct MatchStream {
  CountedMemory memory;
  MatchPredictor<Profile> predictor;
  int32_t partial = 1;
  int32_t bitIndex = 0;
  uint32_t nibblePair = 0;
  int32_t stretched = 0;

  MatchStream() { predictor.build(memory, memBytes); }

  int32_t predict(uint32_t bit = 0) {
    return predictor.predict(partial, bitIndex, nibblePair, static_cast<int32_t>(bit << 22), stretched);
  }
  int32_t codeBit(uint32_t bit) {
    partial = 2 * partial + static_cast<int32_t>(bit);
    if (partial >= 256) {
      const auto byte = static_cast<uint32_t>(partial - 256);
      predictor.recordByte(byte);
      nibblePair = (nibblePair >> 4) + (byte & 0xF0);
      partial = 1;
      bitIndex = 0;
    } else {
      ++bitIndex;
    }
    return predict(bit);
  }
  // Returns matchLen as predict leaves it at the next byte boundary.
  int32_t codeByte(uint32_t byte) {
    for (int i = 7; i > 0; --i) codeBit((byte >> i) & 1);
    return codeBit(byte & 1);
  }
  uint32_t mapContext() const { return predictor.matchMap.cursor; }
};

// The state of the worked example: a byte has just completed at writePos 100, and the first
// hash's candidate 40 agrees on the three bytes before it.
template <class Profile>
void setUpWorkedExample(MatchStream<Profile>& stream) {
  MatchPredictor<Profile>& predictor = stream.predictor;
  const uint8_t recent[] = {0x77, 0x78, 0x79, 0x7A};
  const uint8_t earlier[] = {0x71, 0x78, 0x79, 0x7A};
  for (uint32_t i = 0; i < 4; ++i) {
    predictor.history[96 + i] = recent[i];
    predictor.history[36 + i] = earlier[i];
  }
  predictor.history[40] = 0x65;
  predictor.history[41] = 0x20;
  predictor.writePos = 100;
  for (uint32_t i = 0; i < predictor.hashCount; ++i) predictor.rollHash[i] = 11 * (i + 1);
  predictor.ptrTable[predictor.rollHash[0]] = 40;
  stream.nibblePair = 0x77;  // the high nibbles of 0x7A and 0x79
}

template <class Profile>
class MatchPredictorTest : public testing::Test {
 protected:
  using Expect = MatchExpectations<Profile>;
  MatchStream<Profile> stream;
  MatchPredictor<Profile>& predictor = stream.predictor;
};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(MatchPredictorTest, Profiles);

TYPED_TEST(MatchPredictorTest, BuildCountsMapHistoryAndPointerTable) {
  EXPECT_EQ(this->stream.memory.bytesAllocated(), 56320 + memBytes / 2 + memBytes / 2);
  EXPECT_EQ(this->predictor.historyMask, memBytes / 2 - 1);
  EXPECT_EQ(this->predictor.ptrMask, memBytes / 8 - 1);
}

TYPED_TEST(MatchPredictorTest, RollingHashesOfTheProfile) {
  this->predictor.recordByte(5);
  const auto& expected = TestFixture::Expect::hashesAfterFirstByte5;
  ASSERT_EQ(this->predictor.hashCount, expected.size());
  for (uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(this->predictor.rollHash[i], expected[i]) << i;
  EXPECT_EQ(this->predictor.history[0], 5);
  EXPECT_EQ(this->predictor.writePos, 1u);
}

// A hash forgets a byte after as many further bytes as the table has index bits divided by the
// power of two in its multiplier, rounded up: two histories that differ only before the last
// n bytes have equal hashes exactly when n reaches that count.
TYPED_TEST(MatchPredictorTest, RollingHashesForgetOldBytes) {
  const auto& window = TestFixture::Expect::bytesInHash;
  for (uint32_t i = 0; i < window.size(); ++i) {
    for (uint32_t common : {window[i] - 1, window[i]}) {
      MatchStream<TypeParam> first, second;
      first.predictor.recordByte(0x11);
      second.predictor.recordByte(0x22);
      for (uint32_t j = 0; j < common; ++j) {
        first.predictor.recordByte('a' + j);
        second.predictor.recordByte('a' + j);
      }
      EXPECT_EQ(first.predictor.rollHash[i] == second.predictor.rollHash[i], common == window[i])
          << "hash " << i << " after " << common << " common bytes";
    }
  }
}

TYPED_TEST(MatchPredictorTest, WorkedExample) {
  setUpWorkedExample(this->stream);
  EXPECT_EQ(this->stream.predict(), 3);
  EXPECT_EQ(this->predictor.matchPtr, 40u);
  EXPECT_EQ(this->predictor.expected, 357u);
  EXPECT_EQ(this->stream.mapContext(), 1655u);  // 256 * (2 * 3 - 0) + 0x77
  for (uint32_t i = 0; i < this->predictor.hashCount; ++i) {
    EXPECT_EQ(this->predictor.ptrTable[this->predictor.rollHash[i]], 100u) << "hash " << i;
  }
  // The first bit agrees with 0x65; the second is expected to be 1.
  EXPECT_EQ(this->stream.codeBit(0), 3);
  EXPECT_EQ(this->stream.mapContext(), 1399u);  // 256 * (2 * 3 - 1) + 0x77
  for (int i = 6; i >= 0; --i) this->stream.codeBit((0x65 >> i) & 1);
  // Followed at the byte boundary without comparing.
  EXPECT_EQ(this->predictor.matchLen, 4);
  EXPECT_EQ(this->predictor.matchPtr, 41u);
  EXPECT_EQ(this->predictor.expected, 256u + 0x20);
}

// A wrong bit drops the match for the rest of the byte; the map context is then partial.
TYPED_TEST(MatchPredictorTest, WrongBitDropsTheMatchUntilTheNextByte) {
  setUpWorkedExample(this->stream);
  this->stream.predict();
  EXPECT_EQ(this->stream.codeBit(1), 0);  // 0x65 begins with 0
  EXPECT_EQ(this->stream.mapContext(), 3u);
  for (uint32_t bit : {1u, 0u, 0u, 1u, 1u, 0u}) {  // 0x65's remaining bits would agree again
    EXPECT_EQ(this->stream.codeBit(bit), 0);
    EXPECT_EQ(this->stream.mapContext(), static_cast<uint32_t>(this->stream.partial));
  }
}

// The last bit of a byte is never compared: a followed match survives a byte that differs only
// in its lowest bit, but not one that differs in any other.
TYPED_TEST(MatchPredictorTest, OnlyTheLowestBitMayDifferForAMatchToBeFollowed) {
  struct Case {
    uint32_t byte;
    int32_t matchLenAfter;
  };
  for (const Case& c : {Case{0x65, 4}, Case{0x64, 4}, Case{0x67, 0}, Case{0xE5, 0}}) {
    MatchStream<TypeParam> stream;
    setUpWorkedExample(stream);
    stream.predict();
    EXPECT_EQ(stream.codeByte(c.byte), c.matchLenAfter) << std::hex << c.byte;
  }
}

TYPED_TEST(MatchPredictorTest, VeryFirstByte) {
  // Before the first byte completes there is no match and the context is partial.
  for (uint32_t bit : {1u, 0u, 0u, 0u, 0u, 0u, 1u}) {
    EXPECT_EQ(this->stream.codeBit(bit), 0);
    EXPECT_EQ(this->stream.mapContext(), static_cast<uint32_t>(this->stream.partial));
  }
  // 0x41 differs from the zero-filled history: every hash is tried and nothing matches.
  EXPECT_EQ(this->stream.codeBit(1), 0);
  EXPECT_EQ(this->stream.mapContext(), 1u);

  // A first byte 0 matches the zero-filled end of the history, 62 bytes back.
  MatchStream<TypeParam> zeros;
  EXPECT_EQ(zeros.codeByte(0), 62);
  EXPECT_EQ(zeros.predictor.expected, 256u);
  // A followed match grows by one per byte up to 62 and stays there.
  zeros.predictor.matchLen = 60;
  const int32_t lengths[] = {61, 62, 62, 62};
  for (uint32_t n = 1; n <= 4; ++n) {
    EXPECT_EQ(zeros.codeByte(0), lengths[n - 1]);
    EXPECT_EQ(zeros.predictor.matchPtr, n);
  }
}

// A candidate equal to writePos counts as no match, although the zero history would agree.
TYPED_TEST(MatchPredictorTest, CandidateAtWritePosIsNoMatch) {
  this->predictor.recordByte(0);
  for (uint32_t i = 0; i < this->predictor.hashCount; ++i) this->predictor.ptrTable[this->predictor.rollHash[i]] = 1;
  EXPECT_EQ(this->stream.predict(), 0);
}

// Candidate i is verified to m[i] bytes; the search stops at the first m >= 2, and otherwise the
// last candidate's m stands, even 0 or 1.
TYPED_TEST(MatchPredictorTest, SearchTakesTheHashesInOrder) {
  struct Case {
    std::vector<uint32_t> verified;  // one per hash
    int32_t matchLen;
    uint32_t chosenHash;
  };
  const std::vector<Case> casesA = {{{5, 9, 9}, 5, 0}, {{1, 2, 9}, 2, 1}, {{1, 0, 0}, 0, 2},
                                    {{0, 1, 1}, 1, 2}, {{1, 1, 4}, 4, 2}, {{0, 0, 62}, 62, 2}};
  const std::vector<Case> casesB = {{{5, 9}, 5, 0}, {{1, 2}, 2, 1}, {{1, 0}, 0, 1}, {{0, 1}, 1, 1}, {{0, 62}, 62, 1}};
  constexpr uint32_t writePos = 1000;
  for (const Case& c : this->predictor.hashCount == 3 ? casesA : casesB) {
    MatchStream<TypeParam> stream;
    MatchPredictor<TypeParam>& predictor = stream.predictor;
    predictor.writePos = writePos;
    for (uint32_t j = 0; j < 64; ++j) predictor.history[writePos - 1 - j] = static_cast<uint8_t>(j + 1);
    for (uint32_t i = 0; i < predictor.hashCount; ++i) {
      const uint32_t candidate = 200 + 100 * i;
      for (uint32_t j = 0; j < c.verified[i]; ++j) predictor.history[candidate - 1 - j] = static_cast<uint8_t>(j + 1);
      predictor.history[candidate - 1 - c.verified[i]] = 0xEE;
      predictor.history[candidate] = static_cast<uint8_t>(0x40 + i);
      predictor.rollHash[i] = 11 * (i + 1);
      predictor.ptrTable[predictor.rollHash[i]] = candidate;
    }
    EXPECT_EQ(stream.predict(), c.matchLen) << testing::PrintToString(c.verified);
    EXPECT_EQ(predictor.matchPtr, 200 + 100 * c.chosenHash) << testing::PrintToString(c.verified);
    EXPECT_EQ(predictor.expected, 256 + 0x40 + c.chosenHash);
    for (uint32_t i = 0; i < predictor.hashCount; ++i) EXPECT_EQ(predictor.ptrTable[predictor.rollHash[i]], writePos);

    // A match of 1 or 2 bytes serves one byte only: the next boundary searches again, and finds
    // nothing here, instead of following to length 3.
    if (c.matchLen == 1 || c.matchLen == 2) {
      EXPECT_EQ(stream.codeByte(0x40 + c.chosenHash), 0);
    }
  }
}

}  // namespace
}  // namespace zarvo
