// Runaway watch of the framed compressor. The mixer's weights are unbounded and its dot product
// wraps at 32 bits; on some changes of data kind a wrapped sum gives the clamped output the wrong
// sign, training pushes the same weights further, and the stream never recovers. A framed block
// can end there and the next one start with a fresh model. This is the test for "there": a weight
// of the mixer lies beyond a bound that normal data never reaches.
//
// Called once per compressed byte, on the framed path only (never in the plain programs' loop),
// it reads one set of eight weights, a different one at each byte: the set numbered by the bytes
// coded in the block modulo 1024, folded onto the 640 sets (positions 640..1023 read sets 256..639 again),
// so every set is read at least once every 1024 bytes. A runaway takes tens of thousands of bytes
// to grow from the bound to a wrapped sum's size, so the sweep fires at most about a thousand
// bytes after a weight passes the bound. The set a byte end has selected would be cheaper to
// reach but is one of the 80 sets of a byte's first bit, and a runaway can leave those alone: on
// the measured one they never left the normal range while other sets reached 1.4e9.
#pragma once

#include <cassert>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/mixing_model.h"
#include "model/primitives/weight_mixer.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

// The largest |weight| the watch lets pass, per profile, chosen from instrumented runs of
// bench/studies/frame_measure.cpp (bench/studies/runaway-watch.py,
// bench/results/runaway-watch.md). Over every file of the public corpus as one stream at option 6,
// and four of them at 0 and 9, no weight of profile A passed 48,833 and none of profile B 215,722,
// and no dot product wrapped.
// A CSV file followed by a JSON file runs away in profile A at options 0 and 6: weights drift to
// 2^17 over a few megabytes of the JSON, the first sum wraps, and within 200 KB they pass 2^24,
// on to 1.6e9. 2^20 lies 21 times above A's normal range and fires 10-11 KB after the first
// wrap; a bound of 2^17 would fire 1.3 MB earlier and save only 0.6% of the pair, with a third
// of the margin. B's weights start 8 times higher and its normal range is 4.4 times A's: 2^22
// keeps the same margin (19 times). No runaway of B was found to measure it against.
template <class Profile>
inline constexpr uint32_t runawayWeightBound = 0;
template <>
inline constexpr uint32_t runawayWeightBound<ProfileA> = 1u << 20;
template <>
inline constexpr uint32_t runawayWeightBound<ProfileB> = 1u << 22;

// First weight of the set the watch reads after the block's bytesCoded-th byte. The count comes
// from the coding loop, not from the model: divided over two threads, the coding thread's model
// holds the mixer but not the match predictor, whose write position (the same count modulo a
// power of two of at least 2^19) only the data half moves.
[[gnu::always_inline]] inline uint32_t watchedSet(int64_t bytesCoded) {
  const uint32_t sweep = static_cast<uint32_t>(bytesCoded) & 1023;
  constexpr uint32_t sets = weightCount / weightsPerSet;  // 640
  return weightsPerSet * (sweep < sets ? sweep : sweep - (1024 - sets));
}

// True when a weight w of the set has |w| > bound, as two's complement: w + bound then lies outside
// 0 .. 2 * bound modulo 2^32. With SSE2, which compares signed only, the sum is moved by 2^31 more
// and compared with 2 * bound - 2^31: two loads, two adds, two compares and a mask.
[[gnu::always_inline]] inline bool setOutside(const uint32_t* set, uint32_t bound) {
  assert(bound > 0 && bound < (1u << 30));
#if defined(__SSE2__)
  const __m128i shift = _mm_set1_epi32(static_cast<int32_t>(bound + 0x80000000u));
  const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(2 * bound + 0x80000000u));
  const __m128i low = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set)), shift);
  const __m128i high = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set + 4)), shift);
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(low, limit), _mm_cmpgt_epi32(high, limit));
  return _mm_movemask_epi8(outside) != 0;
#else
  uint32_t outside = 0;
  for (uint32_t j = 0; j < weightsPerSet; ++j) outside |= static_cast<uint32_t>(set[j] + bound > 2 * bound);
  return outside != 0;
#endif
}

// After the block's bytesCoded-th byte; reads the mixer's weights alone. (Tests give a bound of
// their own to make it fire on small inputs.)
template <class Profile, uint32_t bound = runawayWeightBound<Profile>>
[[gnu::always_inline]] inline bool runawayFired(const MixingModel<Profile>& model, int64_t bytesCoded) {
  static_assert(bound > 0 && bound < (1u << 30), "a bound for every profile, with 2 * bound below 2^31");
  return setOutside(model.mixer.weights + watchedSet(bytesCoded), bound);
}

}  // namespace zarvo
