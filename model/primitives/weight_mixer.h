// Weight mixer: combines the seven stretched predictions and a bias input of 256 with one of 640
// sets of eight weights (byte group of the last byte x bit position x set index) into one
// stretched prediction, and trains that set on the error of the blended probability.
// Per bit: train, then nextBit or startByte, select, the inputs, dot.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "base/counted_memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarvo {

inline constexpr uint32_t mixerInputCount = 7;
inline constexpr uint32_t weightsPerSet = 8;
inline constexpr uint32_t setsPerPosition = 10;
inline constexpr uint32_t byteGroupCount = 8;  // the last byte's top three bits
inline constexpr uint32_t bitPositionCount = 8;
inline constexpr uint32_t weightsPerPosition = setsPerPosition * weightsPerSet;           // 80
inline constexpr uint32_t weightsPerByteGroup = bitPositionCount * weightsPerPosition;    // 640
inline constexpr uint32_t weightCount = byteGroupCount * weightsPerByteGroup;             // 5120
inline constexpr int32_t biasInput = 256;

// Set index for a live match of length 1..62.
inline constexpr std::array<uint32_t, 63> matchWeightSelect = [] {
  std::array<uint32_t, 63> table{};
  for (int32_t length = 1; length <= 62; ++length) {
    table[length] = 5 + (length >= 8) + (length >= 12) + (length >= 16) + (length >= 32);
  }
  return table;
}();

template <int32_t initialWeight, int dotShift>
struct WeightMixer {
  // The weights are unbounded and wrap modulo 2^32; they are stored unsigned so that every sum
  // is defined, and read back as two's complement.
  uint32_t* weights = nullptr;
  uint32_t positionBase = 0;  // weightsPerByteGroup * byte group + weightsPerPosition * bit index
  uint32_t selected = 0;      // first weight of the set that made the current prediction
  // -2047..2047 each. The bias input 256 follows directly, so that dot and train treat all eight
  // weights alike as lanes 0..7: (256 * err + 8192) >> 14 equals the bias step (err + 32) >> 6.
  alignas(16) std::array<int32_t, mixerInputCount> mixerInput{};
  int32_t biasLane = biasInput;

  WeightMixer() = default;
  explicit WeightMixer(CountedMemory& memory) { build(memory); }

  void build(CountedMemory& memory) {
    weights = memory.allocWords(weightCount);
    for (uint32_t i = 0; i < weightCount; ++i) weights[i] = static_cast<uint32_t>(initialWeight);
    positionBase = selected = 0;
  }

  // err: y * 4095 - blendedProb, in -4095..4095. Products stay below 2047 * 4095.
  [[gnu::always_inline]] void train(int32_t err) {
    assert(err >= -4095 && err <= 4095);
#if defined(__SSE2__)
    trainVector(err);
#else
    trainScalar(err);
#endif
  }

  // Both forms give the same weights for every input; the unit tests hold them to that.
  void trainScalar(int32_t err) {
    uint32_t* set = weights + selected;
    for (uint32_t j = 0; j < mixerInputCount; ++j) {
      set[j] += static_cast<uint32_t>((mixerInput[j] * err + 8192) >> 14);  // arithmetic shift
    }
    set[7] += static_cast<uint32_t>((err + 32) >> 6);
  }

#if defined(__SSE2__)
  [[gnu::always_inline]] void trainVector(int32_t err) {
    uint32_t* set = weights + selected;
    // Each input and err fit in 16 signed bits. Against err in the low half of every lane and 0
    // in the high half, the 16-bit multiply-add gives the exact 32-bit product input * err.
    const __m128i errLow = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(err) & 0xFFFF));
    const __m128i half = _mm_set1_epi32(8192);
    for (uint32_t j = 0; j < weightsPerSet; j += 4) {
      const __m128i input = _mm_load_si128(reinterpret_cast<const __m128i*>(mixerInput.data() + j));
      const __m128i step = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(input, errLow), half), 14);
      auto* lane = reinterpret_cast<__m128i*>(set + j);
      _mm_storeu_si128(lane, _mm_add_epi32(_mm_loadu_si128(lane), step));
    }
  }
#endif

  void nextBit() {
    positionBase += weightsPerPosition;
    assert(positionBase % weightsPerByteGroup != 0);  // at most seven steps after a byte start
  }
  void startByte(uint32_t byte) {
    assert(byte < 256);
    positionBase = weightsPerByteGroup * (byte >> 5);
  }
  void select(uint32_t setIndex) {
    assert(setIndex < setsPerPosition);
    selected = positionBase + weightsPerSet * setIndex;
  }

  // Stretched result in -2047..2047.
  [[gnu::always_inline]] int32_t dot() const {
    const uint32_t* set = weights + selected;
    uint32_t sum = static_cast<uint32_t>(biasLane) * set[7];
    for (uint32_t j = 0; j < mixerInputCount; ++j) sum += static_cast<uint32_t>(mixerInput[j]) * set[j];
    int32_t mixed = static_cast<int32_t>(sum) >> dotShift;  // arithmetic: -1 stays -1
    if (mixed > 2047) mixed = 2047;
    if (mixed < -2047) mixed = -2047;
    return mixed;
  }
};

// The eight lanes that dot and train read as one block.
using MixerLayoutCheck = WeightMixer<4096, 14>;
static_assert(weightsPerByteGroup == 640 && weightCount == 5120);
static_assert(offsetof(MixerLayoutCheck, biasLane) == offsetof(MixerLayoutCheck, mixerInput) + sizeof(int32_t) * mixerInputCount);

}  // namespace zarvo
