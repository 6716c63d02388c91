// The bit predictor. probability() is the chance (12-bit) that the next bit is 1; update(bit)
// moves every component past the coded bit and prepares the next probability: the states learn
// the bit, the error history and the mixer learn the blend's error, the contexts move on, the
// match predictor and the six context maps predict, the mixer combines them, and two refiners
// correct the mix. Every step and its order is part of the compressed format.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

#include "base/counted_memory.h"
#include "model/context_hashing.h"
#include "model/error_tables.h"
#include "model/match_predictor.h"
#include "model/primitives/adaptive_prob_map.h"
#include "model/primitives/interp_refiner.h"
#include "model/primitives/probability_tables.h"
#include "model/primitives/weight_mixer.h"

namespace zarvo {

inline constexpr uint32_t refiner1Entries = 65536 * knotsPerContext;  // context lastByte * 256 + partial
inline constexpr uint32_t refiner2Entries = 2048 * knotsPerContext;   // error-history context
inline constexpr uint32_t contextMapEntries = 256;                      // one per bit-history state

// The values of one update that tests inspect; the programs never store them.
struct UpdateTrace {
  int32_t matchLen = 0;  // of the bit about to be predicted
  uint32_t setIndex = 0;
  int32_t mixerOut = 0;
  int32_t refined1 = 0;
  int32_t refined2 = 0;
};

template <class Profile>
struct MixingModel {
  using Map = AdaptiveProbMap<Profile::mapCountLimit>;
  using Refiner = InterpRefiner<Profile::refinerCountLimit>;
  using Mixer = WeightMixer<Profile::initialWeight, Profile::dotShift>;
  using HashTables = typename ContextHashing<Profile>::HashTables;

  // Everything a stream needs beyond the mixer, built once before its first bit. Members are built
  // in the order they are declared here, which fixes the memory count; an empty stream builds none.
  struct Components {
    HashTables hashTables;
    std::array<Map, 6> contextMaps;  // [0] direct, [1..5] order 2, 3, 4, 6, word
    Refiner refiner1;
    Refiner refiner2;
    MatchPredictor<Profile> matchPredictor;

    Components() = default;  // nothing built
    Components(CountedMemory& memory, uint32_t memBytes)
        : hashTables(ContextHashing<Profile>::buildTables(memory, memBytes)),
          contextMaps(buildMaps(memory)),
          refiner1(memory, refiner1Entries),
          refiner2(memory, refiner2Entries),
          matchPredictor(memory, memBytes) {}

    static std::array<Map, 6> buildMaps(CountedMemory& memory) {
      std::array<Map, 6> maps;
      for (Map& map : maps) map.build(memory, contextMapEntries);
      return maps;
    }

    // The bytes the constructor above counts at MEM = memBytes, member by member: each bucket
    // table with its alignment slack, the maps' and the refiners' words, and the match
    // predictor's map, history (MEM/2 bytes) and pointers (MEM/8 words). A member added above
    // adds its bytes here; the model's test holds the sum against the ledger at every option.
    static constexpr uint64_t countedBytes(uint32_t memBytes) {
      constexpr uint64_t word = sizeof(uint32_t);
      uint64_t bytes = 0;
      for (const uint32_t halves : Profile::hashTableHalves) {
        bytes += uint64_t{memBytes >> 1} * halves + BucketHashTable::alignBytes;
      }
      bytes += 6 * word * contextMapEntries + word * (uint64_t{refiner1Entries} + refiner2Entries);
      bytes += word * matchMapEntries + memBytes / 2 + word * (memBytes / 8);
      return bytes;
    }
  };

  // The model's memory figure at MEM = memBytes once its components are built, as its ledger
  // counts it: what zarvo_memory_bytes states, and what the framed engine sizes a worker by.
  static constexpr uint64_t countedBytes(uint32_t memBytes) {
    return sizeof(uint32_t) * uint64_t{weightCount} + Components::countedBytes(memBytes);
  }

  // The model is a plain copyable value: its storage belongs to the CountedMemory, so the coding
  // loops can work on a copy held in locals and store it back.
  CountedMemory* memory;
  uint32_t memBytes;  // MEM: 2^(N+20)

  int32_t finalProb = 2048;
  Mixer mixer;
  ContextHashing<Profile> contexts;
  Components components;

  uint32_t errorFlags = 0;     // error classes of the last bits, newest in bit 0; 0..255
  uint32_t errorSummary = 0;   // profile A: summary of the flags at the last byte end
  int32_t blendedProb = 2048;  // first blend of the previous update: the next error's reference

  MixingModel(CountedMemory& counted, uint32_t mem)
      : memory(&counted),
        memBytes(mem),
        mixer(counted),
        contexts(counted.allocUncounted(ContextHashing<Profile>::directEntries)) {}

  // Called once, before the first bit of a stream that has one: the memory figure of a stream
  // without bits stays that of the mixer alone.
  void buildComponents() {
    assert(components.refiner1.entries == nullptr);
    components = Components(*memory, memBytes);
    // The bucket tables and the match pointers are reached at random from the first bytes on, so
    // every page of them faults early; helpers take that off the coding thread. The history fills
    // in order and faults once per 2 MiB, and the maps and refiners are written when built.
    std::vector<MemoryRange> randomlyReached;
    for (const BucketHashTable& table : components.hashTables) randomlyReached.push_back(table.storage());
    randomlyReached.push_back(components.matchPredictor.pointerStorage());
    memory->populateInBackground(randomlyReached);
  }
  bool componentsBuilt() const { return components.refiner1.entries != nullptr; }

  int32_t probability() const { return finalProb; }

  [[gnu::always_inline]] void update(uint32_t bit) { step<false, false>(bit, nullptr); }
  void update(uint32_t bit, UpdateTrace& trace) { step<true, false>(bit, &trace); }

  // Compressing, the whole byte is known before its first bit: the buckets of the two passes it
  // leads to load exactly, four and eight bits ahead of their finds, instead of both candidates
  // one bit ahead. Call before the byte's first update; its updates are then updateKnownByte.
  // The refiner1 contexts of the byte's second to eighth bit and the match pointers its end will
  // search load at the same time; the first bit's context was loaded by the bit before.
  [[gnu::always_inline]] void prefetchByte(uint32_t byte) const {
    const auto& hashTables = components.hashTables;
    contexts.prefetchNibblePass(hashTables, 16 + (byte >> 4));
    contexts.prefetchBytePass(hashTables, byte);
    prefetchByteBlend(byte);
    components.matchPredictor.prefetchSearchAfter(byte);
  }
  [[gnu::always_inline]] void updateKnownByte(uint32_t bit) { step<false, true>(bit, nullptr); }

  // An update divided in two halves, for compressing on two threads. The data half depends only on
  // the coded bits; the blend half depends on its records and on the blends before. Neither reads
  // what the other writes, so two copies of the model, one for each half and both over the same
  // components, code exactly as one model does: the data copy runs dataUpdate (its byte's buckets
  // and search entries asked for by prefetchAhead a few bytes before, or by prefetchByteData at the
  // byte's start) for each bit of a byte and leaves a record per bit, and the blend copy then
  // runs blendUpdate with each record (after prefetchByteBlend). The six maps, small enough to
  // stay in the first-level cache, answer on the blend side: a record is then the six addressed
  // states and the match predictor's answer, eight bytes, and a byte's records one cache line.
  struct BitRecord {
    std::array<uint8_t, 6> states;  // the state of each slot, the index into its map
    uint16_t matchAndSet;           // the match input (-2047..2047, 12 bits) and the set index above it

    static uint16_t pack(int32_t matchInput, uint32_t setIndex) {
      return static_cast<uint16_t>((static_cast<uint32_t>(matchInput) & 0xFFF) | setIndex << 12);
    }
    int32_t matchInput() const { return static_cast<int16_t>(static_cast<uint16_t>(matchAndSet << 4)) >> 4; }
    uint32_t setIndex() const { return uint32_t{matchAndSet} >> 12; }
  };
  static_assert(sizeof(BitRecord) == 8 && setsPerPosition <= 16);

  // The buckets of the byte's two passes and the match pointers its end will search.
  [[gnu::always_inline]] void prefetchByteData(uint32_t byte) const {
    prefetchBytePasses(contexts, byte);
    components.matchPredictor.prefetchSearchAfter(byte);
  }
  // The buckets of both passes of byte, from histories that end just before it: these contexts',
  // or a copy run a few bytes ahead of them (ContextHashing::advanceHistories).
  [[gnu::always_inline]] void prefetchBytePasses(const ContextHashing<Profile>& before, uint32_t byte) const {
    before.prefetchNibblePass(components.hashTables, 16 + (byte >> 4));
    before.prefetchBytePass(components.hashTables, byte);
  }
  // The histories that tell which buckets and pointer entries a byte will read, copied so that the
  // data half can run them a few bytes ahead of the model: the input is there to read.
  struct Lookahead {
    ContextHashing<Profile> contexts;
    std::array<uint32_t, MatchPredictor<Profile>::hashCount> rollHash;
  };
  Lookahead lookahead() const { return {contexts, components.matchPredictor.rollHash}; }
  // The buckets of byte's two passes and the pointer entries its end may search; ahead then
  // holds the histories after byte.
  [[gnu::always_inline]] void prefetchAhead(Lookahead& ahead, uint32_t byte) const {
    prefetchBytePasses(ahead.contexts, byte);
    ahead.contexts.advanceHistories(byte);
    components.matchPredictor.prefetchSearchAhead(ahead.rollHash, byte);
  }
  // The refiner1 contexts of the byte's bits and of the next byte's first bit.
  [[gnu::always_inline]] void prefetchByteBlend(uint32_t byte) const {
    const uint32_t rowBase = contexts.lastByte * 256;
    for (int bitsCoded = 2; bitsCoded < 8; ++bitsCoded) {
      components.refiner1.prefetchContext(rowBase + ((256 | byte) >> (8 - bitsCoded)));
    }
    components.refiner1.prefetchContext(byte * 256 + 1);
  }

  // Ends a divided update: this copy, the blend half's, takes the data half's state over from the
  // copy that ran it, and codes on as a whole model. (The maps were the blend copy's all along.)
  void takeDataHalf(const MixingModel& data) {
    contexts = data.contexts;
    components.hashTables = data.components.hashTables;
    components.matchPredictor = data.components.matchPredictor;
  }

  // The data half: the addressed states learn the bit, the contexts move on (at a nibble or byte
  // boundary they find the next buckets; at a byte end the match predictor records the byte), the
  // match predictor answers and the weight set is chosen; the record keeps the states the maps
  // will read.
  [[gnu::always_inline]] void dataUpdate(uint32_t bit, BitRecord& record) {
    const int32_t bitTarget = static_cast<int32_t>(bit << 22);
    contexts.updateHistories(bit);
    const uint32_t completed = contexts.advanceContexts(bit, components.hashTables);
    if (completed != ContextHashing<Profile>::noByte) components.matchPredictor.recordByte(completed);
    int32_t matchInput;
    const MatchChoice match = predictMatch<true>(bitTarget, matchInput);
    for (uint32_t i = 0; i < 6; ++i) record.states[i] = *contexts.slotRef[i];
    record.matchAndSet = BitRecord::pack(matchInput, match.setIndex);
  }

  // The blend half: the error of the blend that predicted this bit, the position, the maps under
  // the record's states, the mixer's position (and at a byte end the error summary), the set, the
  // dot product, both refiners and the blends.
  [[gnu::always_inline]] void blendUpdate(uint32_t bit, const BitRecord& record) {
    const int32_t bitTarget = static_cast<int32_t>(bit << 22);
    learnError(bit);
    const uint32_t completed = contexts.advancePosition(bit);
    if (completed == ContextHashing<Profile>::noByte) {
      mixer.nextBit();
    } else {
      startMixerByte(completed);
    }
    mixer.mixerInput[0] = record.matchInput();
    mixer.select(record.setIndex());
    // As lookupMaps, under the record's states.
    auto& contextMaps = components.contextMaps;
    for (uint32_t i = 1; i < 6; ++i) mixer.mixerInput[i] = logit(contextMaps[i].lookup(record.states[i], bitTarget));
    mixer.mixerInput[6] = logit(contextMaps[0].lookup(record.states[0], bitTarget));
    mixAndRefine<true>(bitTarget);
  }

 private:
  // One update, on one thread: the pieces of both halves below, interleaved as the update was
  // tuned (states, the blend's error, the contexts and the mixer's position, the match predictor
  // and the set, the maps, the blend). The two halves one after the other ran 3% slower here.
  template <bool traced, bool passesPrefetched>
  [[gnu::always_inline]] void step(uint32_t bit, UpdateTrace* trace) {
    assert(componentsBuilt() && bit <= 1);
    const int32_t bitTarget = static_cast<int32_t>(bit << 22);
    contexts.updateHistories(bit);
    learnError(bit);
    const uint32_t completed = contexts.advanceContexts(bit, components.hashTables);
    if (completed == ContextHashing<Profile>::noByte) {
      mixer.nextBit();
    } else {
      startMixerByte(completed);
      components.matchPredictor.recordByte(completed);
    }
    prefetchGuessedPasses<passesPrefetched>();
    const MatchChoice match = predictMatch<passesPrefetched>(bitTarget, mixer.mixerInput[0]);
    mixer.select(match.setIndex);
    lookupMaps(bitTarget);
    const BlendResult blend = mixAndRefine<passesPrefetched>(bitTarget);
    if constexpr (traced) *trace = UpdateTrace{match.matchLen, match.setIndex, blend.mixerOut, blend.refined1, blend.refined2};
  }

  struct MatchChoice {
    int32_t matchLen;
    uint32_t setIndex;
  };
  struct BlendResult {
    int32_t mixerOut;
    int32_t refined1;
    int32_t refined2;
  };

  // The error history takes the class of the last blend's error, and the mixer trains the set
  // that made the prediction on it.
  [[gnu::always_inline]] void learnError(uint32_t bit) {
    const int32_t err = static_cast<int32_t>(bit * 4095) - blendedProb;
    assert(blendedProb >= 0 && blendedProb <= 4095);
    errorFlags = ((errorFlags << 1) | errorClass(err)) & 255;
    mixer.train(err);
  }

  [[gnu::always_inline]] void startMixerByte(uint32_t completed) {
    mixer.startByte(completed);
    if constexpr (Profile::errorSummaryAtByteEnd) {
      errorSummary = errorSummaryTable[errorFlags];
      errorFlags = 1;
    }
  }

  // The match predictor's input and the weight set: by the match's length where one is live,
  // else by how many of four addressed states have seen a bit.
  template <bool passesPrefetched>
  [[gnu::always_inline]] MatchChoice predictMatch(int32_t bitTarget, int32_t& matchInput) {
    const int32_t matchLen = components.matchPredictor.predict(contexts.partial, contexts.bitIndex, contexts.nibblePair,
                                                               bitTarget, matchInput);
    const auto& slotRef = contexts.slotRef;
    uint32_t setIndex;
    if (matchLen > 0) {
      setIndex = matchWeightSelect[matchLen];
    } else {
      setIndex = (*slotRef[1] != 0) + (*slotRef[2] != 0) + (*slotRef[3] != 0) + (*slotRef[4] != 0);
    }
    prefetchGuessedSearch<passesPrefetched>();
    return MatchChoice{matchLen, setIndex};
  }

  // The six maps, each under its addressed state, into inputs 1..6 (slot 0's map last).
  [[gnu::always_inline]] void lookupMaps(int32_t bitTarget) {
    auto& contextMaps = components.contextMaps;
    const auto& slotRef = contexts.slotRef;
    for (uint32_t i = 1; i < 6; ++i) mixer.mixerInput[i] = logit(contextMaps[i].lookup(*slotRef[i], bitTarget));
    mixer.mixerInput[6] = logit(contextMaps[0].lookup(*slotRef[0], bitTarget));
  }

  // The mix of the inputs under the selected set, refined twice and blended into the next
  // probability.
  template <bool passesPrefetched>
  [[gnu::always_inline]] BlendResult mixAndRefine(int32_t bitTarget) {
    Refiner& refiner1 = components.refiner1;
    Refiner& refiner2 = components.refiner2;
    const int32_t mixerOut = mixer.dot();
    assert(mixerOut >= -2047 && mixerOut <= 2047);

    const auto partial = static_cast<uint32_t>(contexts.partial);
    const int32_t refined1 = refiner1.refine(refinerInput(mixerOut), contexts.lastByte * 256 + partial, bitTarget);
    blendedProb = (Profile::blendRefinerWeight * refined1 +
                   logisticRoundTable<Profile::roundAddend>[mixerOut + 2047]) >> Profile::blendShift;

    uint32_t errorContext;
    if constexpr (Profile::errorSummaryAtByteEnd) {
      errorContext = errorFlags + errorSummary;
    } else {
      errorContext = errorFlags * 8 + static_cast<uint32_t>(contexts.bitIndex);
    }
    assert(errorContext < refiner2Entries / knotsPerContext);
    const int32_t refined2 = refiner2.refine(scaledLogit(blendedProb), errorContext, bitTarget);
    prefetchNextRefiner1Context<passesPrefetched>();
    finalProb = (Profile::finalRefinerWeight * refined2 + Profile::finalBlendWeight * blendedProb +
                 Profile::finalAddend) >> Profile::finalShift;
    assert(finalProb >= 0 && finalProb <= 4095);
    return BlendResult{mixerOut, refined1, refined2};
  }

  // Loads requested ahead of their use. Each is issued at its place in step, which is its timing:
  // removing one costs 3.5-4.9% (paired runs); none changes what the model computes.

  // One bit before a nibble or byte boundary, the buckets of both passes the next bit can lead to,
  // right after the context advance. A known byte has had its exact passes requested instead.
  template <bool passesPrefetched>
  [[gnu::always_inline]] void prefetchGuessedPasses() const {
    if constexpr (!passesPrefetched) contexts.prefetchNextPass(components.hashTables);
  }

  // One bit before a byte end, the match pointers either possible byte will search.
  template <bool passesPrefetched>
  [[gnu::always_inline]] void prefetchGuessedSearch() const {
    if (!passesPrefetched && contexts.bitIndex == 7) components.matchPredictor.prefetchNextSearch(contexts.partial);
  }

  // The next bit's refiner1 context is one of two: lastByte * 256 + 2 partial + bit, or, when the
  // byte ends with it, the completed byte * 256 + 1. Loading both early paid 3-6% at options 0
  // and 6 on 1 MiB of prose (paired runs, both directions). For a known byte, prefetchByte has
  // loaded every context but the next byte's first, which depends on the byte after it.
  template <bool passesPrefetched>
  [[gnu::always_inline]] void prefetchNextRefiner1Context() const {
    const auto partial = static_cast<uint32_t>(contexts.partial);
    if (passesPrefetched && partial != 1) return;
    if (partial < 128) {
      components.refiner1.prefetchContextPair(contexts.lastByte * 256 + 2 * partial);
    } else {
      components.refiner1.prefetchContext((2 * partial - 256) * 256 + 1);
      components.refiner1.prefetchContext((2 * partial - 255) * 256 + 1);
    }
  }
};

}  // namespace zarvo
