// Context hashing of both profiles: the hash functions, the byte history (recent4, older4,
// nibblePair, word hashes), the slot walk inside a bucket, the direct context, the tables each
// hashed context lives in, and the shared references of the first nibble of a stream.
#include "model/context_hashing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

constexpr uint32_t memBytes = 1u << 20;  // option 0

TEST(ContextHashFunctions, CheckValues) {
  struct Case {
    uint32_t (*hash)(uint32_t);
    const char* name;
    uint32_t key, expected;
  };
  const Case cases[] = {{byteHash19, "byteHash19", 1, 1765759290u},
                        {byteHash21, "byteHash21", 1, 3755724187u},
                        {nibbleHash19, "nibbleHash19", 1, 4063517883u},
                        {nibbleHash21, "nibbleHash21", 1, 2037165317u},
                        {byteHash19, "byteHash19", 0, 0},
                        {byteHash21, "byteHash21", 0, 0},
                        {nibbleHash19, "nibbleHash19", 0, 0},
                        {nibbleHash21, "nibbleHash21", 0, 0},
                        {byteHash21, "byteHash21", 204201630u, 4125145296u}};  // order 2 after 'ab'
  for (const Case& c : cases) EXPECT_EQ(c.hash(c.key), c.expected) << c.name << "(" << c.key << ")";
}

// Where each profile keeps its hashed contexts (order 2, 3, 4, 6, word), as tables of bytes.
template <class Profile>
struct HashingExpectations;
template <>
struct HashingExpectations<ProfileA> {
  static constexpr std::array<uint32_t, 3> tableBytes = {memBytes / 2, memBytes / 2, memBytes};
  static constexpr std::array<uint32_t, 5> tableOfContext = {0, 0, 2, 1, 2};
  static uint32_t directHigh(uint32_t nibblePair, uint32_t) { return nibblePair; }
};
template <>
struct HashingExpectations<ProfileB> {
  static constexpr std::array<uint32_t, 1> tableBytes = {2 * memBytes};
  static constexpr std::array<uint32_t, 5> tableOfContext = {0, 0, 0, 0, 0};
  static uint32_t directHigh(uint32_t, uint32_t lastByte) { return lastByte; }
};

// A context state over freshly built tables, fed bit by bit as the model does.
template <class Profile>
struct HashedStream {
  CountedMemory memory;
  std::unique_ptr<ContextHashing<Profile>> contexts =
      std::make_unique<ContextHashing<Profile>>(memory.allocUncounted(ContextHashing<Profile>::directEntries));

  typename ContextHashing<Profile>::HashTables hashTables = ContextHashing<Profile>::buildTables(memory, memBytes);

  uint32_t codeBit(uint32_t bit) {
    contexts->updateHistories(bit);
    return contexts->advanceContexts(bit, hashTables);
  }
  void codeByte(uint32_t byte) {
    for (int i = 7; i >= 0; --i) codeBit((byte >> i) & 1);
  }
  void codeText(const std::string& text) {
    for (unsigned char c : text) codeByte(c);
  }
  const uint8_t* directEntry(uint32_t index) const { return &contexts->directTable[index]; }
};

template <class Profile>
class ContextHashingTest : public testing::Test {
 protected:
  using Expect = HashingExpectations<Profile>;
  HashedStream<Profile> stream;
};

using Profiles = testing::Types<ProfileA, ProfileB>;
TYPED_TEST_SUITE(ContextHashingTest, Profiles);

TYPED_TEST(ContextHashingTest, TablesAreBuiltInOrderAndEachContextUsesItsOwn) {
  const auto& tableBytes = TestFixture::Expect::tableBytes;
  uint32_t counted = 0;
  for (uint32_t i = 0; i < tableBytes.size(); ++i) {
    EXPECT_EQ(this->stream.hashTables[i].offsetMask, tableBytes[i] - 16) << "table " << i;
    counted += tableBytes[i] + 512;
  }
  EXPECT_EQ(this->stream.memory.bytesAllocated(), counted);

  this->stream.codeText("context");
  for (uint32_t bits = 0; bits < 6; ++bits) {
    for (uint32_t context = 0; context < 5; ++context) {
      const BucketHashTable& table = this->stream.hashTables[TestFixture::Expect::tableOfContext[context]];
      const uint8_t* state = this->stream.contexts->slotRef[context + 1];
      const uint8_t* start = table.stateBase - 1;
      EXPECT_TRUE(state > start && state < start + table.offsetMask + 16) << "context " << context + 1;
    }
    this->stream.codeBit(bits & 1);
  }
}

TYPED_TEST(ContextHashingTest, OrderTwoKeyOfAB) {
  this->stream.codeText("ab");
  EXPECT_EQ(this->stream.contexts->recent4, 0x6162u);
  EXPECT_EQ(this->stream.contexts->order2Key, 204201630u);
  // The byte end found the order-2 bucket under byteHash21 of the key: finding it again is a hit.
  BucketHashTable& table = this->stream.hashTables[TestFixture::Expect::tableOfContext[0]];
  EXPECT_EQ(this->stream.contexts->slotRef[1], table.find(4125145296u));
}

TYPED_TEST(ContextHashingTest, WordHashes) {
  for (const char* word : {"The", "the"}) {
    HashedStream<TypeParam> fresh;
    fresh.codeText(word);
    EXPECT_EQ(fresh.contexts->wordHash, 10087132u) << word;
    fresh.codeText(" ");
    EXPECT_EQ(fresh.contexts->prevWordHash, 2430998812u) << word;  // 241 * 10087132 mod 2^32
    EXPECT_EQ(fresh.contexts->wordHash, 0u);
    fresh.codeText(".");  // a second non-letter drops the previous word
    EXPECT_EQ(fresh.contexts->prevWordHash, 0u);
    EXPECT_EQ(fresh.contexts->wordHash, 0u);
  }
}

// Capitals hash like small letters; every other byte, high bytes included, ends the word.
TYPED_TEST(ContextHashingTest, OnlyLettersExtendTheWord) {
  struct Case {
    uint8_t byte;
    uint8_t sameAs;  // 0: a non-letter
  };
  const Case cases[] = {{'@', 0}, {'A', 'a'}, {'Q', 'q'}, {'Z', 'z'}, {'[', 0},  {'`', 0},   {'a', 'a'},
                        {'z', 'z'}, {'{', 0},  {127, 0},    {128, 0},    {0xC1, 0}, {0xE1, 0}, {255, 0}};
  for (const Case& c : cases) {
    HashedStream<TypeParam> fresh;
    fresh.codeText(std::string("w") + static_cast<char>(c.byte));
    if (c.sameAs == 0) {
      EXPECT_EQ(fresh.contexts->wordHash, 0u) << int{c.byte};
      EXPECT_NE(fresh.contexts->prevWordHash, 0u) << int{c.byte};
    } else {
      HashedStream<TypeParam> lower;
      lower.codeText(std::string("w") + static_cast<char>(c.sameAs));
      EXPECT_NE(fresh.contexts->wordHash, 0u) << int{c.byte};
      EXPECT_EQ(fresh.contexts->wordHash, lower.contexts->wordHash) << int{c.byte};
    }
  }
}

TYPED_TEST(ContextHashingTest, NibblePairHoldsTheLastTwoHighNibbles) {
  this->stream.codeText("Ab");  // 0x41, 0x62
  EXPECT_EQ(this->stream.contexts->nibblePair, 0x64u);
  EXPECT_EQ(this->stream.contexts->lastByte, 0x62u);
}

// The top byte of recent4 enters older4 through an arithmetic shift: 128..255 borrow one.
TYPED_TEST(ContextHashingTest, Older4TakesTheSignedTopByte) {
  struct Case {
    uint32_t older4, recent4, olderAfter;
  };
  const Case cases[] = {{0x12, 0x80000000u, 0x1180}, {0x12, 0x7F000000u, 0x127F}, {0x12, 0xFF123456u, 0x11FF}};
  for (const Case& c : cases) {
    HashedStream<TypeParam> fresh;
    fresh.contexts->older4 = c.older4;
    fresh.contexts->recent4 = c.recent4;
    fresh.codeByte(0x5A);
    EXPECT_EQ(fresh.contexts->older4, c.olderAfter) << std::hex << c.recent4;
    EXPECT_EQ(fresh.contexts->recent4, (c.recent4 << 8) | 0x5A);
  }
}

// Within a nibble the state of each prefix has a fixed slot: none 0, b1 1 + b1, b1 b2
// 3 + b1 + 2 b2, b1 b2 b3 7 + b1 + 2 b2 + 4 b3. The direct reference does not walk.
TYPED_TEST(ContextHashingTest, SlotWalkInBothNibbles) {
  struct Case {
    std::vector<uint32_t> bits;
    uint32_t slot;
  };
  const Case cases[] = {{{}, 0},         {{0}, 1},        {{1}, 2},        {{0, 0}, 3},     {{1, 0}, 4},
                        {{0, 1}, 5},     {{1, 1}, 6},     {{0, 0, 0}, 7},  {{1, 0, 0}, 8},  {{0, 0, 1}, 11},
                        {{1, 1, 0}, 10}, {{1, 1, 1}, 14}};
  for (const bool highNibble : {true, false}) {
    for (const Case& c : cases) {
      HashedStream<TypeParam> fresh;
      fresh.codeText("xy");
      if (!highNibble) {
        for (uint32_t bit : {1u, 0u, 1u, 1u}) fresh.codeBit(bit);  // through the nibble rehash
      }
      const auto starts = fresh.contexts->slotRef;
      for (uint32_t bit : c.bits) fresh.codeBit(bit);
      for (uint32_t i = 1; i < 6; ++i) {
        EXPECT_EQ(fresh.contexts->slotRef[i] - starts[i], static_cast<ptrdiff_t>(c.slot))
            << (highNibble ? "high" : "low") << " nibble, slotRef " << i << ", " << c.bits.size() << " bits";
      }
    }
  }
}

// Profile A: nibblePair * 256 + partial; profile B: lastByte * 256 + partial, for every bit.
TYPED_TEST(ContextHashingTest, DirectContextOfEveryBit) {
  this->stream.codeText("Ab");  // nibblePair 0x64, lastByte 0x62
  const uint32_t high = TestFixture::Expect::directHigh(0x64, 0x62);
  uint32_t partial = 1;
  for (int i = 7; i >= 1; --i) {
    EXPECT_EQ(this->stream.contexts->slotRef[0], this->stream.directEntry(high * 256 + partial)) << "partial " << partial;
    const uint32_t bit = (0x35u >> i) & 1;
    this->stream.codeBit(bit);
    partial = 2 * partial + bit;
  }
  EXPECT_EQ(this->stream.contexts->slotRef[0], this->stream.directEntry(high * 256 + partial));
}

// All six references start at entry 0 of directTable, so its state takes six steps with the
// first bit; after the bits 0, 1 all six designate entry 5.
TYPED_TEST(ContextHashingTest, FirstNibbleSharesDirectEntries) {
  struct Case {
    uint32_t bit;
    uint8_t stateAfterSixSteps;
  };
  for (const Case& c : {Case{0, 41}, Case{1, 52}}) {
    HashedStream<TypeParam> fresh;
    EXPECT_EQ(fresh.codeBit(c.bit), ContextHashing<TypeParam>::noByte);
    EXPECT_EQ(int{fresh.contexts->directTable[0]}, int{c.stateAfterSixSteps}) << c.bit;
  }
  this->stream.codeBit(0);
  this->stream.codeBit(1);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(this->stream.contexts->slotRef[i], this->stream.directEntry(5)) << i;
  for (const Case& c : {Case{0, 41}, Case{1, 52}}) {
    HashedStream<TypeParam> fresh;
    fresh.codeBit(0);
    fresh.codeBit(1);
    fresh.codeBit(c.bit);
    EXPECT_EQ(int{fresh.contexts->directTable[5]}, int{c.stateAfterSixSteps}) << c.bit;
  }
}

TYPED_TEST(ContextHashingTest, ByteEndReportsTheByteAndRestartsPartial) {
  for (int i = 7; i >= 1; --i) {
    EXPECT_EQ(this->stream.codeBit((0xC3u >> i) & 1), ContextHashing<TypeParam>::noByte);
  }
  EXPECT_EQ(this->stream.contexts->bitIndex, 7);
  EXPECT_EQ(this->stream.codeBit(1), 0xC3u);
  EXPECT_EQ(this->stream.contexts->partial, 1);
  EXPECT_EQ(this->stream.contexts->bitIndex, 0);
  EXPECT_EQ(this->stream.contexts->lastByte, 0xC3u);
}

}  // namespace
}  // namespace zarvo
