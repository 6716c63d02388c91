// The byte history and the six contexts that predict each bit: order 2, 3, 4 and 6 and the
// current word, hashed into bucket tables at every byte end and after the fourth bit of a byte,
// and the direct context, an index into a table of 65536 states. slotRef[i] designates the state
// that predicts the next bit under context i (0 direct, 1..5 hashed). Called once per coded bit:
// updateHistories, then advanceContexts.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#include "base/counted_memory.h"
#include "model/primitives/bit_history_table.h"
#include "model/primitives/bucket_hash_table.h"

namespace zarvo {

// h(x) = rotl(x * multiplier, rotation) * 987654323, all modulo 2^32; h(0) = 0.
template <uint32_t multiplier, int rotation>
constexpr uint32_t contextHash(uint32_t key) {
  return std::rotl(key * multiplier, rotation) * 987654323u;
}

constexpr uint32_t byteHash19(uint32_t key) { return contextHash<123456791u, 19>(key); }
constexpr uint32_t byteHash21(uint32_t key) { return contextHash<123456791u, 21>(key); }
constexpr uint32_t nibbleHash19(uint32_t key) { return contextHash<234567891u, 19>(key); }
constexpr uint32_t nibbleHash21(uint32_t key) { return contextHash<234567891u, 21>(key); }

static_assert(byteHash19(1) == 1765759290u && byteHash21(1) == 3755724187u);
static_assert(nibbleHash19(1) == 4063517883u && nibbleHash21(1) == 2037165317u);

template <class Profile>
struct ContextHashing {
  static constexpr uint32_t contextCount = 6;
  static constexpr uint32_t noByte = 256;  // advanceContexts: no byte was completed

  // Context state; every value wraps modulo 2^32 where it is combined.
  int32_t partial = 1;     // bits of the current byte behind a leading 1: 1..255
  int32_t bitIndex = 0;    // bits of the current byte coded so far: 0..7
  uint32_t lastByte = 0;   // last completed byte
  uint32_t recent4 = 0;    // last four bytes, newest in the low 8 bits
  uint32_t older4 = 0;     // bytes before recent4; only its low 16 bits are read
  uint32_t nibblePair = 0; // high nibble of lastByte, then the high nibble of the byte before
  uint32_t wordHash = 0;   // letters of the current word; 0 after a non-letter
  uint32_t prevWordHash = 0;
  uint32_t order2Key = 0;  // byte-end keys reused at the nibble boundary
  uint32_t order3Key = 0;
  uint32_t order6Key = 0;

  static constexpr uint32_t directEntries = 65536;

  // The bucket tables of the hashed contexts belong to the model's components; every pass gets them.
  using HashTables = std::array<BucketHashTable, Profile::hashTableCount>;
  uint8_t* directTable;  // directEntries states, owned by the caller
  // Until the first nibble boundary all six designate entries 0..14 of directTable, as if entry
  // 0 were the first slot of a bucket; several may designate the same byte.
  std::array<uint8_t*, contextCount> slotRef{};

  explicit ContextHashing(uint8_t* directStorage) : directTable(directStorage) { slotRef.fill(directTable); }

  // Tables of MEM/2 * hashTableHalves[i] bytes, in order.
  static HashTables buildTables(CountedMemory& memory, uint32_t memBytes) {
    HashTables tables;
    for (uint32_t i = 0; i < Profile::hashTableCount; ++i) {
      tables[i].build(memory, (memBytes >> 1) * Profile::hashTableHalves[i]);
    }
    return tables;
  }

  static BucketHashTable& tableOf(HashTables& tables, uint32_t hashedContext) {
    return tables[Profile::contextTable[hashedContext]];
  }
  static const BucketHashTable& tableOf(const HashTables& tables, uint32_t hashedContext) {
    return tables[Profile::contextTable[hashedContext]];
  }

  // Sequential: a byte designated by several references advances once per reference.
  [[gnu::always_inline]] void updateHistories(uint32_t bit) {
    for (uint8_t* state : slotRef) *state = nextState(*state, bit);
  }

  // Moves past the bit and leaves slotRef on the states of the next bit. Returns the completed
  // byte, or noByte.
  [[gnu::always_inline]] uint32_t advanceContexts(uint32_t bit, HashTables& tables) {
    uint32_t completed = noByte;
    partial = 2 * partial + static_cast<int32_t>(bit);
    if (partial < 256) {
      ++bitIndex;
      if (bitIndex == 4) {
        rehashNibble(tables);
      } else {
        // Slot walk: after the nibble's first bit slot 1 + b1, then 3 + b1 + 2 b2, 7 + b1 + 2 b2 + 4 b3.
        uint32_t step = (bit + 1) << ((bitIndex & 3) - 1);
        for (uint32_t i = 1; i < contextCount; ++i) {
          slotRef[i] += step;
          // A walk stays inside its bucket: inside a table after the first nibble boundary of the
          // stream, inside entries 0..14 of directTable before it.
          assert((slotRef[i] >= directTable && slotRef[i] < directTable + 15) ||
                 tableOf(tables, i - 1).holdsState(slotRef[i]));
        }
      }
    } else {
      completed = static_cast<uint32_t>(partial - 256);
      endByte(completed, tables);
      partial = 1;
      bitIndex = 0;
    }
    assert(partial >= 1 && partial < 256 && bitIndex >= 0 && bitIndex < 8);
    slotRef[0] = directTable + directIndex();
    return completed;
  }

  // The position alone (partial, bitIndex, lastByte), as advanceContexts moves it, for a copy that
  // reads nothing else: the blend half of a divided update. Returns the completed byte, or noByte.
  [[gnu::always_inline]] uint32_t advancePosition(uint32_t bit) {
    partial = 2 * partial + static_cast<int32_t>(bit);
    if (partial < 256) {
      ++bitIndex;
      return noByte;
    }
    lastByte = static_cast<uint32_t>(partial - 256);
    partial = 1;
    bitIndex = 0;
    return lastByte;
  }

  uint32_t directIndex() const {
    uint32_t high = Profile::directUsesLastByte ? lastByte : nibblePair;
    return high * 256 + static_cast<uint32_t>(partial);
  }

  // One bit before a nibble or byte boundary, starts loading the buckets of both passes that the
  // next bit can lead to. Issued right after the context advance, a whole bit before the finds.
  [[gnu::always_inline]] void prefetchNextPass(const HashTables& tables) const {
    if (bitIndex == 3) {
      for (uint32_t bit = 0; bit < 2; ++bit) prefetchNibblePass(tables, 2 * static_cast<uint32_t>(partial) + bit);
    } else if (bitIndex == 7) {
      for (uint32_t bit = 0; bit < 2; ++bit) prefetchBytePass(tables, (2 * static_cast<uint32_t>(partial) + bit) & 255);
    }
  }

  // The buckets rehashNibble will probe for the nibble 16..31 (behind its leading 1).
  [[gnu::always_inline]] void prefetchNibblePass(const HashTables& tables, uint32_t nibble) const {
    forNibblePass(nibble, [&](uint32_t i, uint32_t hash) { tableOf(tables, i).prefetch(hash); });
  }

  // The buckets endByte will probe when the current byte ends as byte.
  [[gnu::always_inline]] void prefetchBytePass(const HashTables& tables, uint32_t byte) const {
    uint32_t nextWordHash = wordHash;
    uint32_t nextPrevWordHash = prevWordHash;
    wordStep(byte, nextWordHash, nextPrevWordHash);
    forBytePass(shiftedIn(recent4, byte), shiftedOlder(older4, recent4), nextWordHash, nextPrevWordHash,
                [&](uint32_t i, uint32_t hash) { tableOf(tables, i).prefetch(hash); });
  }

  static uint32_t shiftedIn(uint32_t recent, uint32_t byte) { return (recent << 8) | byte; }
  // Arithmetic shift of the signed top byte: 128..255 borrows one from the bits above it.
  static uint32_t shiftedOlder(uint32_t older, uint32_t recent) {
    return older * 256 + static_cast<uint32_t>(static_cast<int32_t>(recent) >> 24);
  }
  static uint32_t order2KeyOf(uint32_t recent) { return (recent & 0xFFFF) * 8191; }
  static uint32_t order3KeyOf(uint32_t recent) { return (recent & 0xFFFFFF) * 251; }
  static uint32_t order6KeyOf(uint32_t recent, uint32_t older) { return 197 * recent - 65537 * (older & 0xFFFF); }

  // The bucket hash of each hashed context of a pass, handed to visit(context - 1, hash) in
  // context order; the finds and the prefetches share them. After a byte end, from the histories
  // that include the byte:
  template <class Visit>
  [[gnu::always_inline]] static void forBytePass(uint32_t recent, uint32_t older, uint32_t word, uint32_t prevWord,
                                                 Visit visit) {
    visit(0, byteHash21(order2KeyOf(recent)));
    visit(1, byteHash19(order3KeyOf(recent)));
    visit(2, byteHash21(127 * recent));
    visit(3, byteHash19(order6KeyOf(recent, older)));
    visit(4, byteHash19(word - prevWord));
  }
  // and after the fourth bit, from the keys the byte end left:
  template <class Visit>
  [[gnu::always_inline]] void forNibblePass(uint32_t nibble, Visit visit) const {
    visit(0, nibbleHash19(nibble - order2Key));
    visit(1, nibbleHash21(23 * nibble - order3Key));
    visit(2, nibbleHash19(nibble - 19 * recent4));
    visit(3, nibbleHash21(31 * nibble - order6Key));
    visit(4, nibbleHash21(37 * nibble - wordHash));
  }

  // Letters fold to lower case and extend the word; any other byte ends it. prevWordHash keeps the
  // word only while the last non-letter came directly after a letter.
  [[gnu::always_inline]] static void wordStep(uint32_t byte, uint32_t& word, uint32_t& previousWord) {
    const uint32_t folded = (byte >= 'A' && byte <= 'Z') ? byte + 32 : byte;
    if (folded >= 'a' && folded <= 'z') {
      word = (word + folded) * 44;
    } else {
      previousWord = 241 * word;
      word = 0;
    }
  }

  // The histories and keys a byte end leaves, without the finds: endByte's first step, and all a
  // copy of the contexts needs to tell the buckets of passes further ahead (prefetchBytePass and
  // prefetchNibblePass read nothing else).
  [[gnu::always_inline]] void advanceHistories(uint32_t byte) {
    older4 = shiftedOlder(older4, recent4);
    recent4 = shiftedIn(recent4, byte);
    order2Key = order2KeyOf(recent4);
    order3Key = order3KeyOf(recent4);
    order6Key = order6KeyOf(recent4, older4);
    wordStep(byte, wordHash, prevWordHash);
  }

  [[gnu::always_inline]] void endByte(uint32_t byte, HashTables& tables);
  [[gnu::always_inline]] void rehashNibble(HashTables& tables);
};

// The five finds of a pass run strictly in context order: a later find may claim the bucket an
// earlier one has just returned, and both directions must see the same claims.
template <class Profile>
inline void ContextHashing<Profile>::endByte(uint32_t byte, HashTables& tables) {
  nibblePair = (nibblePair >> 4) + (byte & 0xF0);
  lastByte = byte;
  advanceHistories(byte);
  forBytePass(recent4, older4, wordHash, prevWordHash,
              [&](uint32_t i, uint32_t hash) { slotRef[i + 1] = tableOf(tables, i).find(hash); });
}

template <class Profile>
inline void ContextHashing<Profile>::rehashNibble(HashTables& tables) {
  // partial is 16..31 here: the high nibble behind a leading 1.
  forNibblePass(static_cast<uint32_t>(partial),
                [&](uint32_t i, uint32_t hash) { slotRef[i + 1] = tableOf(tables, i).find(hash); });
}

}  // namespace zarvo
