// Round trips through the in-process codec for both profiles: every generated input must come back
// byte for byte, compressing it again must give the same bytes, and the model must have allocated
// exactly its fixed budget. Inputs are generated from a seed, which every failure reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/codec.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

// splitmix64: the same sequence on every platform, unlike the standard distributions.
struct SeededBytes {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
};

// Words, blanks, punctuation and newlines; plain ASCII, so the whole file is coded in text mode.
// A few unit separators (31) sit beside the blanks (32), so a swap applied on one side only shows.
Bytes makeText(size_t sizeBytes, uint64_t seed) {
  static const char* const syllables[] = {"the", "an", "or", "ing", "ex", "con", "tion", "pre", "al", "is",
                                          "re", "un", "ver", "sta", "mo", "de", "ly", "ar", "qu", "en"};
  SeededBytes rng{seed};
  Bytes text;
  text.reserve(sizeBytes + 16);
  while (text.size() < sizeBytes) {
    const uint32_t syllableCount = 1 + rng.below(3);
    for (uint32_t i = 0; i < syllableCount; ++i) {
      for (const char* s = syllables[rng.below(20)]; *s != 0; ++s) text.push_back(static_cast<uint8_t>(*s));
    }
    const uint32_t separator = rng.below(100);
    if (separator < 80) {
      text.push_back(' ');
    } else if (separator < 88) {
      text.insert(text.end(), {',', ' '});
    } else if (separator < 94) {
      text.insert(text.end(), {'.', '\n'});
    } else if (separator < 97) {
      text.insert(text.end(), {31, ' '});
    } else {
      text.insert(text.end(), {'\t', '7', '3', 31});
    }
  }
  text.resize(sizeBytes);
  return text;
}

// Little-endian records with a counter, a small tag set that includes high bytes, 31 and 32, and a
// noisy field: the kind of data text mode must stay off for (the first record has a byte >= 128).
Bytes makeBinary(size_t sizeBytes, uint64_t seed) {
  static const uint8_t tags[] = {0x00, 0x1F, 0x20, 0x7F, 0x80, 0xE9, 0xFF, 0x41};
  SeededBytes rng{seed};
  Bytes data;
  data.reserve(sizeBytes + 16);
  for (uint32_t record = 0; data.size() < sizeBytes; ++record) {
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<uint8_t>(record >> shift));
    data.push_back(record == 0 ? 0xE9 : tags[rng.below(8)]);
    data.push_back(tags[rng.below(8)]);
    const uint32_t noise = rng.below(1u << 12);
    data.push_back(static_cast<uint8_t>(noise));
    data.push_back(static_cast<uint8_t>(noise >> 8));
  }
  data.resize(sizeBytes);
  return data;
}

Bytes makeRandom(size_t sizeBytes, uint64_t seed) {
  SeededBytes rng{seed};
  Bytes data(sizeBytes);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(rng.next() >> 56);
  return data;
}

// Only the two values text mode exchanges: every byte is swapped on the way in and out.
Bytes makeOnly31And32(size_t sizeBytes, uint64_t seed) {
  SeededBytes rng{seed};
  Bytes data(sizeBytes);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(31 + rng.below(2));
  return data;
}

// Starts with zeros (the very first byte 0 matches the zero-filled history at full length), then
// alternates text with zero runs long enough to follow a match at its 62-byte ceiling.
Bytes makeZeroRuns(size_t sizeBytes, uint64_t seed) {
  SeededBytes rng{seed};
  Bytes data(300 + rng.below(300), 0);
  while (data.size() < sizeBytes) {
    const Bytes text = makeText(50 + rng.below(2000), rng.next());
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), 100 + rng.below(5000), 0);
  }
  data.resize(sizeBytes);
  return data;
}

enum class Kind { text, binary, random, only31And32, zeroRuns };

Bytes generate(Kind kind, size_t sizeBytes, uint64_t seed) {
  switch (kind) {
    case Kind::text: return makeText(sizeBytes, seed);
    case Kind::binary: return makeBinary(sizeBytes, seed);
    case Kind::random: return makeRandom(sizeBytes, seed);
    case Kind::only31And32: return makeOnly31And32(sizeBytes, seed);
    case Kind::zeroRuns: return makeZeroRuns(sizeBytes, seed);
  }
  return {};
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::text: return "text";
    case Kind::binary: return "binary";
    case Kind::random: return "random";
    case Kind::only31And32: return "only31And32";
    case Kind::zeroRuns: return "zeroRuns";
  }
  return "?";
}

struct GeneratedCase {
  Kind kind;
  size_t sizeBytes;
  uint64_t seed;
  std::string options;  // memory option characters to run
};

std::string describe(const GeneratedCase& c) {
  return std::string(kindName(c.kind)) + ", " + std::to_string(c.sizeBytes) + " bytes, seed " +
         std::to_string(c.seed);
}

// Reports the first differing offset instead of dumping megabytes.
testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
  const size_t common = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < common; ++i) {
    if (actual[i] != expected[i]) {
      return testing::AssertionFailure() << "first difference at offset " << i << ": " << int{actual[i]}
                                         << " instead of " << int{expected[i]};
    }
  }
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size();
  }
  return testing::AssertionSuccess();
}

// The mixer's weights exist from the coder's construction; everything else comes with the first bit.
constexpr uint32_t mixerWeightBytes = 20480;

// A failure message of the decoder (a stream it calls cut short or overlong) becomes a test failure
// inside the caller's trace instead of an exception that escapes it.
template <class Profile>
Bytes restore(const Bytes& compressed) {
  try {
    return decompressBuffer<Profile>(compressed.data(), compressed.size());
  } catch (const FatalError& error) {
    ADD_FAILURE() << "decompression failed: " << error.message();
    return {};
  }
}

// The first compression runs on one thread, the second with the model's update divided between
// two: both must give the same bytes.
template <class Profile>
Bytes roundTrip(const Bytes& input, char option) {
  uint32_t bytesAllocated = 0;
  const Bytes compressed =
      compressBuffer<Profile>(input, static_cast<uint32_t>(option), &bytesAllocated, {SplitMode::off});

  const uint32_t memBytes = memBytesForOption(static_cast<uint32_t>(option));
  const uint64_t expectedBytes = input.empty() ? mixerWeightBytes : MixingModel<Profile>::countedBytes(memBytes);
  EXPECT_EQ(bytesAllocated, expectedBytes);

  const Bytes header = {0x6B, 0x5A, 3, static_cast<uint8_t>(option),
                        static_cast<uint8_t>(input.size() >> 24), static_cast<uint8_t>(input.size() >> 16),
                        static_cast<uint8_t>(input.size() >> 8), static_cast<uint8_t>(input.size())};
  EXPECT_TRUE(sameBytes(Bytes(compressed.begin(), compressed.begin() + std::min<size_t>(8, compressed.size())),
                        header))
      << "header";

  EXPECT_TRUE(sameBytes(restore<Profile>(compressed), input)) << "restored";
  // After a decompression in the same process, so that state left behind by either direction shows.
  uint32_t dividedBytesAllocated = 0;
  EXPECT_TRUE(sameBytes(
      compressBuffer<Profile>(input, static_cast<uint32_t>(option), &dividedBytesAllocated, {SplitMode::on}),
      compressed))
      << "second compression, divided";
  EXPECT_EQ(dividedBytesAllocated, bytesAllocated);
  return compressed;
}

template <class Profile>
void runCases(const std::vector<GeneratedCase>& cases) {
  for (const GeneratedCase& c : cases) {
    const Bytes input = generate(c.kind, c.sizeBytes, c.seed);
    for (char option : c.options) {
      SCOPED_TRACE(describe(c) + ", option " + option);
      roundTrip<Profile>(input, option);
    }
  }
}

template <class Profile>
class RoundTrip : public testing::Test {};

using Profiles = testing::Types<ProfileA, ProfileB>;
class ProfileNames {
 public:
  template <class Profile>
  static std::string GetName(int) {
    return std::is_same_v<Profile, ProfileA> ? "A" : "B";
  }
};
TYPED_TEST_SUITE(RoundTrip, Profiles, ProfileNames);

TYPED_TEST(RoundTrip, EmptyAndSingleBytes) {
  for (const Bytes& input : {Bytes{}, Bytes{0x00}, Bytes{0x41}, Bytes{31}, Bytes{0xFF}}) {
    for (char option : {'0', '3'}) {
      const std::string value = input.empty() ? "none" : std::to_string(input[0]);
      SCOPED_TRACE(std::to_string(input.size()) + " bytes, value " + value + ", option " + option);
      const Bytes compressed = roundTrip<TypeParam>(input, option);
      if (input.empty()) {
        EXPECT_EQ(compressed.size(), 9u);
      }
    }
  }
}

// The first 4096 bytes decide text mode and are decoded as one block; the rest byte by byte.
TYPED_TEST(RoundTrip, AroundTheFirstBlock) {
  runCases<TypeParam>({
      {Kind::text, 4095, 11, "03"},
      {Kind::text, 4096, 12, "03"},
      {Kind::text, 4097, 13, "03"},
      {Kind::binary, 4095, 14, "03"},
      {Kind::binary, 4096, 15, "03"},
      {Kind::binary, 4097, 16, "03"},
      {Kind::random, 4097, 17, "0"},
  });
}

// Text mode follows only the first block: a high byte at offset 4095 turns it off for the whole
// file, one at 4096 or later leaves it on, and 31 and 32 must come back unswapped either way.
TYPED_TEST(RoundTrip, OnlyHighByteNearTheFirstBlockEnd) {
  const uint64_t seed = 21;
  for (size_t highOffset : {4095, 4096, 4097, 15000}) {
    Bytes input = makeText(20000, seed);
    input[highOffset] = 0xE9;
    for (char option : {'0', '3'}) {
      SCOPED_TRACE("text, 20000 bytes, seed " + std::to_string(seed) + ", 0xE9 at " + std::to_string(highOffset) +
                   ", option " + option);
      roundTrip<TypeParam>(input, option);
    }
  }
}

TYPED_TEST(RoundTrip, Only31And32) {
  runCases<TypeParam>({
      {Kind::only31And32, 1, 31, "0"},
      {Kind::only31And32, 4097, 32, "0"},
      {Kind::only31And32, 30000, 33, "03"},
  });
}

// Zero runs keep the match predictor at its longest match for thousands of bytes, then drop it.
TYPED_TEST(RoundTrip, LongZeroRuns) {
  runCases<TypeParam>({
      {Kind::zeroRuns, 200000, 41, "03"},
  });
  Bytes zeros(70000, 0);
  zeros[65000] = 1;  // a single miss late in a 62-byte match
  SCOPED_TRACE("70000 zeros with a 1 at 65000");
  roundTrip<TypeParam>(zeros, '0');
}

// Past the match history (half of the 1 MiB memory unit at option 0) and well into the hash tables.
TYPED_TEST(RoundTrip, HundredsOfKilobytes) {
  runCases<TypeParam>({
      {Kind::text, 200000, 51, "0123"},
      {Kind::binary, 200000, 52, "0"},
      {Kind::random, 100000, 53, "0"},
  });
}

// The history wraps around several times at option 0.
TYPED_TEST(RoundTrip, TwoMegabytes) {
  runCases<TypeParam>({
      {Kind::text, 2u << 20, 61, "0"},
  });
}

// Option 9 reserves 1.5 GB, touched only where the input reaches; one small input keeps it cheap.
TYPED_TEST(RoundTrip, LargeMemoryOptions) {
  runCases<TypeParam>({
      {Kind::text, 20000, 71, "6"},
      {Kind::binary, 20000, 72, "6"},
      {Kind::text, 3000, 73, "9"},
  });
}

// Coding that round-trips but models nothing would still pass the tests above.
TYPED_TEST(RoundTrip, SizesAreSane) {
  const Bytes text = makeText(100000, 81);
  EXPECT_LT(compressBuffer<TypeParam>(text, '0').size(), text.size() / 3) << "text, seed 81";
  const Bytes random = makeRandom(100000, 82);
  EXPECT_LT(compressBuffer<TypeParam>(random, '0').size(), random.size() + random.size() / 100) << "random, seed 82";
}

// Runs share no state: interleaving profiles, options, text mode and binary inputs in one process
// gives each the bytes it gets alone, in any order.
TEST(RoundTripInterleaved, RunsDoNotInfluenceEachOther) {
  const std::vector<Bytes> inputs = {makeText(6000, 91), makeBinary(6000, 92), makeOnly31And32(5000, 93), Bytes{}};
  // Per input: profile A at option 0, then profile B at option 3, each followed by a decompression.
  const auto compressAll = [&](bool reversed) {
    std::vector<Bytes> results(2 * inputs.size());
    for (size_t step = 0; step < inputs.size(); ++step) {
      const size_t n = reversed ? inputs.size() - 1 - step : step;
      results[2 * n] = compressBuffer<ProfileA>(inputs[n], '0');
      EXPECT_TRUE(sameBytes(restore<ProfileA>(results[2 * n]), inputs[n]));
      results[2 * n + 1] = compressBuffer<ProfileB>(inputs[n], '3');
      EXPECT_TRUE(sameBytes(restore<ProfileB>(results[2 * n + 1]), inputs[n]));
    }
    return results;
  };
  const std::vector<Bytes> forward = compressAll(false);
  const std::vector<Bytes> backward = compressAll(true);
  for (size_t n = 0; n < forward.size(); ++n) {
    EXPECT_TRUE(sameBytes(backward[n], forward[n])) << "input " << n / 2 << ", profile " << (n % 2 == 0 ? "A" : "B");
  }
}

}  // namespace
}  // namespace zarvo
