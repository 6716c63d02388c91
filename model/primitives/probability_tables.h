// The two number domains of the model and the tables between them.
// A 12-bit probability is 0..4095 (chance of a 1, scaled by 4096); a stretched value is
// -2047..2047. logistic maps stretched -> 12-bit by interpolating 33 fixed points; logitTable is
// its inverse; the other tables serve the refiners, the blend and the learning rates.
// All tables are computed at compile time and only read per bit.
#pragma once

#include <array>
#include <cstdint>

namespace zarvo {

// logistic(128 * (k - 16)) for k = 0..32; point 32 lies one step past the domain.
inline constexpr std::array<int32_t, 33> logisticPoints = {
    1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,  310,  488,  747,  1101, 1546, 2047,
    2549, 2994, 3348, 3607, 3785, 3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

// x in -2047..2047 -> 12-bit probability, non-decreasing. The ends are pinned to 0 and 4095, which
// the interpolation alone would give as 1 and 4094.
constexpr int32_t logistic(int32_t x) {
  if (x == 2047) return 4095;
  if (x == -2047) return 0;
  int32_t k = (x >> 7) + 16;  // arithmetic shift: -1 selects points 15 and 16
  int32_t w = x & 127;        // low bits of the two's complement: -1 gives 127
  return ((128 - w) * logisticPoints[k] + w * logisticPoints[k + 1] + 64) >> 7;
}

// The refiners' input scale: stretched -2047..2047 -> 23..94185, 23 * (stretched + 2048), which
// spaces their 24 knots 4096 apart.
constexpr int32_t refinerInput(int32_t stretched) { return 23 * stretched + 47104; }

// The per-bit tables hold 16-bit values where they fit, to leave the first-level cache to the
// model's own state.
struct StretchTables {
  std::array<int16_t, 4096> logit{};        // smallest x with logistic(x) >= p
  std::array<int32_t, 4096> scaledLogit{};  // refinerInput(logit)
};

inline constexpr StretchTables stretchTables = [] {
  StretchTables tables;
  int32_t next = 0;  // smallest probability without an entry yet
  for (int32_t x = -2047; x <= 2047; ++x) {
    int32_t prob12 = logistic(x);
    for (int32_t p = next; p <= prob12; ++p) {
      tables.logit[p] = static_cast<int16_t>(x);
      tables.scaledLogit[p] = refinerInput(x);
    }
    next = prob12 + 1;
  }
  tables.logit[4095] = 2047;
  tables.scaledLogit[4095] = refinerInput(2047);
  return tables;
}();

inline constexpr const std::array<int16_t, 4096>& logitTable = stretchTables.logit;
inline constexpr const std::array<int32_t, 4096>& scaledLogitTable = stretchTables.scaledLogit;

constexpr int32_t logit(int32_t prob12) { return logitTable[prob12]; }

// scaledLogitTable[p] without its table.
constexpr int32_t scaledLogit(int32_t prob12) { return refinerInput(logitTable[prob12]); }

// logistic(x) + roundAddend for x = -2047..2047, stored from index 0; the first blend reads it.
template <int32_t roundAddend>
inline constexpr std::array<int16_t, 4095> logisticRoundTable = [] {
  std::array<int16_t, 4095> table{};
  for (int32_t x = -2047; x <= 2047; ++x) table[x + 2047] = static_cast<int16_t>(logistic(x) + roundAddend);
  return table;
}();

// Learning rate for an observation count n: 16384 / (2n + 3), truncated.
inline constexpr std::array<int32_t, 1024> reciprocalTable = [] {
  std::array<int32_t, 1024> table{};
  for (int32_t n = 0; n < 1024; ++n) table[n] = 16384 / (2 * n + 3);
  return table;
}();

static_assert(logistic(0) == 2047 && logistic(-1) == 2043 && logistic(2046) == 4094);
static_assert(logit(0) == -2047 && logit(1) == -2046 && logit(4094) == 1984 && logit(4095) == 2047);
static_assert(refinerInput(-2047) == 23 && refinerInput(0) == 47104 && refinerInput(2047) == 94185);
static_assert(scaledLogitTable[0] == 23 && scaledLogitTable[2047] == 47104);
static_assert(reciprocalTable[0] == 5461 && reciprocalTable[159] == 51 && reciprocalTable[1023] == 7);

}  // namespace zarvo
