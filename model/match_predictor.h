// Match predictor: finds the latest earlier occurrence of the recent bytes through rolling
// hashes and a pointer table, follows it byte by byte, and predicts the next bit of the byte that
// followed it, through an adaptive map whose context joins a length class, the expected bit and
// nibblePair. recordByte runs at each byte end, predict once per bit; predict writes the
// stretched prediction and returns matchLen (0..62, 0 = no live match).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "base/counted_memory.h"
#include "model/primitives/adaptive_prob_map.h"
#include "model/primitives/prefetch.h"
#include "model/primitives/probability_tables.h"

namespace zarvo {

inline constexpr int32_t maxMatchLength = 62;
inline constexpr uint32_t matchMapEntries = 14080;  // 55 blocks of 256 contexts

// 256 * k for a match of length L and expected bit b, indexed by 2L - b: k = 2L - b up to
// length 15, then 2 (L >> 2) + 24 - b, so k runs over 1..54.
inline constexpr std::array<uint32_t, 128> matchContextBase = [] {
  std::array<uint32_t, 128> table{};
  for (int32_t length = 1; length <= maxMatchLength; ++length) {
    for (int32_t bit = 0; bit <= 1; ++bit) {
      int32_t k = length <= 15 ? 2 * length - bit : 2 * (length >> 2) + 24 - bit;
      table[2 * length - bit] = static_cast<uint32_t>(256 * k);
    }
  }
  return table;
}();

static_assert(matchContextBase[6] == 1536 && matchContextBase[2 * 62 - 1] == 256 * 53);

template <class Profile>
struct MatchPredictor {
  static constexpr uint32_t hashCount = Profile::rollingHashes.size();

  AdaptiveProbMap<Profile::mapCountLimit> matchMap;
  uint8_t* history = nullptr;  // the last MEM/2 bytes, circular
  uint32_t* ptrTable = nullptr;  // MEM/8 positions in history, indexed by rolling hash
  uint32_t historyMask = 0;
  uint32_t ptrMask = 0;
  std::array<uint32_t, hashCount> rollHash{};  // each kept below MEM/8
  uint32_t writePos = 0;   // where the next completed byte goes
  uint32_t matchPtr = 0;   // position of the byte expected next
  int32_t matchLen = 0;
  uint32_t expected = 0;   // 256 + expected byte; read only while matchLen > 0

  MatchPredictor() = default;
  MatchPredictor(CountedMemory& memory, uint32_t memBytes) { build(memory, memBytes); }

  void build(CountedMemory& memory, uint32_t memBytes) {
    matchMap.build(memory, matchMapEntries);
    historyMask = memBytes / 2 - 1;
    ptrMask = memBytes / 8 - 1;
    history = memory.allocBytes(memBytes / 2);
    ptrTable = memory.allocWords(memBytes / 8);
  }

  MemoryRange pointerStorage() const { return {ptrTable, size_t{4} * (ptrMask + 1)}; }

  [[gnu::always_inline]] void recordByte(uint32_t byte) {
    for (uint32_t i = 0; i < hashCount; ++i) rollHash[i] = Profile::rollingHashes[i].next(rollHash[i], byte) & ptrMask;
    assert(writePos <= historyMask);
    history[writePos] = static_cast<uint8_t>(byte);
    writePos = (writePos + 1) & historyMask;
  }

  // One bit before a byte ends, starts loading the pointer-table entries that either possible byte
  // will search, so that the history reads of the search can start sooner. Paid 2-3% in
  // decompression at option 6 (1 MiB of prose and of an executable, paired runs), about nothing
  // in compression.
  [[gnu::always_inline]] void prefetchNextSearch(int32_t partial) const {
    if (matchLen > 2) return;  // a followed match searches nothing
    for (uint32_t bit = 0; bit < 2; ++bit) {
      const uint32_t byte = (2 * static_cast<uint32_t>(partial) + bit) & 255;
      for (uint32_t i = 0; i < hashCount; ++i) {
        prefetchLine(ptrTable + (Profile::rollingHashes[i].next(rollHash[i], byte) & ptrMask));
      }
    }
  }

  // Compressing, at the start of the byte: the pointer-table entries the end of this byte will
  // search, unless a followed match already predicts it.
  [[gnu::always_inline]] void prefetchSearchAfter(uint32_t byte) const {
    if (matchLen > 2 && (expected & 255) == byte) return;
    for (uint32_t i = 0; i < hashCount; ++i) {
      prefetchLine(ptrTable + (Profile::rollingHashes[i].next(rollHash[i], byte) & ptrMask));
    }
  }

  // Compressing, a few bytes ahead: the pointer-table entries a search after byte may read, from
  // rolling hashes that a copy runs ahead of rollHash; moves the copy past byte.
  [[gnu::always_inline]] void prefetchSearchAhead(std::array<uint32_t, hashCount>& ahead, uint32_t byte) const {
    for (uint32_t i = 0; i < hashCount; ++i) {
      ahead[i] = Profile::rollingHashes[i].next(ahead[i], byte) & ptrMask;
      prefetchLine(ptrTable + ahead[i]);
    }
  }

  // Called after the contexts describe the bit about to be predicted.
  [[gnu::always_inline]] int32_t predict(int32_t partial, int32_t bitIndex, uint32_t nibblePair, int32_t bitTarget, int32_t& stretched) {
    if (bitIndex == 0) atByteBoundary();
    assert(matchLen >= 0 && matchLen <= maxMatchLength && matchPtr <= historyMask && bitIndex >= 0 && bitIndex < 8);
    uint32_t context = static_cast<uint32_t>(partial);
    if (matchLen > 0) {
      if (static_cast<int32_t>(expected >> (8 - bitIndex)) == partial) {
        uint32_t expectedBit = (expected >> (7 - bitIndex)) & 1;
        context = nibblePair + matchContextBase[2 * matchLen - expectedBit];
      } else {
        matchLen = 0;  // dropped for the rest of this byte
      }
    }
    stretched = logit(matchMap.lookup(context, bitTarget));
    return matchLen;
  }

  // Follows a match of 3 or more bytes without comparing; otherwise searches the candidates of
  // the hashes, longest context first, verifying each backwards up to 62 bytes.
  [[gnu::always_inline]] void atByteBoundary() {
    if (matchLen > 2) {
      matchPtr = (matchPtr + 1) & historyMask;
      if (matchLen < maxMatchLength) ++matchLen;
    } else {
      int32_t length = 0;
      for (uint32_t i = 0; i < hashCount; ++i) {
        assert(rollHash[i] <= ptrMask);
        matchPtr = ptrTable[rollHash[i]];
        length = matchPtr == writePos ? 0 : verifiedLength(matchPtr);
        if (length >= 2) break;
      }
      matchLen = length;
    }
    expected = 256 + history[matchPtr];
    for (uint32_t i = 0; i < hashCount; ++i) ptrTable[rollHash[i]] = writePos;
  }

  // Equal bytes before candidate and before writePos, newest first, at most 62.
  [[gnu::always_inline]] int32_t verifiedLength(uint32_t candidate) const {
    int32_t length = 0;
    while (length < maxMatchLength) {
      uint32_t back = static_cast<uint32_t>(length + 1);
      if (history[(candidate - back) & historyMask] != history[(writePos - back) & historyMask]) break;
      ++length;
    }
    return length;
  }
};

}  // namespace zarvo
