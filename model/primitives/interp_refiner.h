// Interpolating refiner: corrects a probability under a small context. Each context owns 24 knots
// (packed probability entries) spaced 4096 apart on the input scale refinerInput(stretched); the
// answer interpolates the two knots around the input. Each call first trains the knot nearest to
// the previous input with the bit just coded. Called once per coded bit per instance.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "base/counted_memory.h"
#include "model/primitives/prefetch.h"
#include "model/primitives/probability_entry.h"
#include "model/primitives/probability_tables.h"

namespace zarvo {

inline constexpr uint32_t knotsPerContext = 24;

// Every context starts from these knots: logistic at 24 points spaced 4096/24 apart, count 8.
inline constexpr std::array<uint32_t, knotsPerContext> initialKnots = [] {
  std::array<uint32_t, knotsPerContext> knots{};
  for (int32_t r = 0; r < 24; ++r) {
    int32_t stretched = (8192 * r + 4096) / 48 - 2048;
    knots[r] = (static_cast<uint32_t>(logistic(stretched)) << 20) + 8;
  }
  return knots;
}();

static_assert(initialKnots[0] >> 20 == 2 && initialKnots[12] >> 20 == 2380 && initialKnots[23] >> 20 == 4093);

template <uint32_t countLimit>
struct InterpRefiner {
  static_assert(countLimit >= 8 && countLimit < 1024);

  // Between calls: cursor is the knot nearest to the last input, inside that input's context;
  // every count lies in 8..countLimit.
  uint32_t* entries = nullptr;
  uint32_t cursor = 0;
  uint32_t entryCount = 0;  // a multiple of knotsPerContext

  InterpRefiner() = default;
  InterpRefiner(CountedMemory& memory, uint32_t entryCount) { build(memory, entryCount); }

  void build(CountedMemory& memory, uint32_t entryCount) {
    assert(entryCount % knotsPerContext == 0);
    entries = memory.allocWords(entryCount);
    this->entryCount = entryCount;
    for (uint32_t base = 0; base < entryCount; base += knotsPerContext) {
      for (uint32_t knot = 0; knot < knotsPerContext; ++knot) entries[base + knot] = initialKnots[knot];
    }
    cursor = 0;
  }

  // Starts loading the knots of a context and the one after it: 192 bytes, three lines when the
  // entries are 64-byte aligned and the context is even.
  void prefetchContextPair(uint32_t evenContext) const {
    const auto* first = reinterpret_cast<const char*>(entries + knotsPerContext * evenContext);
    prefetchLine(first);
    prefetchLine(first + 64);
    prefetchLine(first + 128);
  }
  // Starts loading the knots of one context: 96 bytes, two lines.
  void prefetchContext(uint32_t context) const {
    const auto* first = reinterpret_cast<const char*>(entries + knotsPerContext * context);
    prefetchLine(first);
    prefetchLine(first + 95);
  }

  // scaledInput: 23..94185; context: below entry count / 24.
  [[gnu::always_inline]] int32_t refine(int32_t scaledInput, uint32_t context, int32_t bitTarget) {
    assert(scaledInput >= 23 && scaledInput <= 94185 && context < entryCount / knotsPerContext);
    // Counts never fall below 8, so the product stays below 524288 * 862 in magnitude.
    assert((entries[cursor] & 1023) >= 8);
    entries[cursor] = learnedEntry<countLimit, 512>(entries[cursor], entryTarget(bitTarget));
    assert((entries[cursor] & 1023) <= countLimit);

    auto input = static_cast<uint32_t>(scaledInput);
    uint32_t weight = input & 4095;  // weight of the upper knot
    uint32_t lower = (input >> 12) + knotsPerContext * context;
    cursor = lower + (weight >> 11);  // a tie goes to the upper knot
    // lowerKnot * (4096 - weight) + upperKnot * weight on 19-bit knot values, written with one
    // product: every term and the sum stay inside 31 bits, and the sum is never negative.
    const auto lowerKnot = static_cast<int32_t>(entries[lower] >> 13);
    const auto upperKnot = static_cast<int32_t>(entries[lower + 1] >> 13);
    return (lowerKnot * 4096 + (upperKnot - lowerKnot) * static_cast<int32_t>(weight)) >> 19;
  }
};

}  // namespace zarvo
