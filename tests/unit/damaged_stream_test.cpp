// A header that promises more bytes than its coded stream holds: decoding stops at the fourth read
// past the end of the stream, keeps exactly the bytes decoded before it, and fails as truncated,
// also when the stream runs out inside the first block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/codec.h"
#include "model/profile_a.h"
#include "model/profile_b.h"
#include "tests/test_data.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes goldenInput(const std::string& name) {
  return testing_data::readTestData(std::string(ZARVO_TEST_DATA_DIR) + "/golden/inputs/" + name);
}

Bytes withSize(Bytes file, uint32_t size) {
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return file;
}

struct Decoded {
  Bytes bytes;
  std::optional<Failure> failure;
};

// Decodes a file as the programs do, keeping what was written also when the run fails; sizeLimit
// lowers the header's size.
template <class Profile>
Decoded decode(const Bytes& file, int32_t sizeLimit = INT32_MAX) {
  ByteInput in(file.data(), file.size());
  Header header = readHeader(in);
  header.size = std::min(header.size, sizeLimit);
  Decoded decoded;
  ByteOutput out(decoded.bytes);
  CountedMemory memory;
  try {
    decompressBody<Profile>(in, out, header, memory);
  } catch (const FatalError& failure) {
    decoded.failure = failure.failure;
  }
  out.flush();
  return decoded;
}

struct DamageCase {
  const char* name;
  const char* input;
  size_t inputBytes;     // a prefix of the input, 0 for all of it
  uint32_t claimedSize;  // the damaged size field
};

const DamageCase damageCases[] = {
    {"LargestSizeOnProse", "prose-64k.bin", 0, 2147483647},
    {"TopSizeBitOfByteFiveOnBinary", "elf-64k.bin", 0, 0x00400000 | 65536},
    {"OneMoreOnRandom", "random-20k.bin", 0, 20481},
    // Streams that run out inside the first block.
    {"LargestSizeOnTextInFirstBlock", "prose-64k.bin", 3000, 2147483647},
    {"FirstBlockSizeOnShortText", "prose-64k.bin", 1000, 4096},
    {"EmptyInputClaimingBytes", "empty.bin", 0, 2147483647},
};

template <class Profile>
class DamagedSize : public testing::Test {};
using Profiles = testing::Types<ProfileA, ProfileB>;
class ProfileNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, ProfileA> ? "A" : "B";
  }
};
TYPED_TEST_SUITE(DamagedSize, Profiles, ProfileNames);

// The bytes kept are pinned down from outside: decoding that many bytes never reads a fourth time
// past the end, and decoding one more does.
TYPED_TEST(DamagedSize, KeepsExactlyTheBytesDecodedBeforeTheStreamRanOut) {
  for (const DamageCase& c : damageCases) {
    SCOPED_TRACE(c.name);
    Bytes original = goldenInput(c.input);
    if (c.inputBytes != 0) original.resize(c.inputBytes);
    const Bytes damaged = withSize(compressBuffer<TypeParam>(original, '0'), c.claimedSize);

    const Decoded decoded = decode<TypeParam>(damaged);
    ASSERT_EQ(decoded.failure, Failure::truncated);
    const auto keptBytes = static_cast<int32_t>(decoded.bytes.size());
    ASSERT_GE(decoded.bytes.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), decoded.bytes.begin())) << "the original is not kept";
    // Three fill bytes are less than 32 bits of code: the tail of garbage is short.
    EXPECT_LT(decoded.bytes.size(), original.size() + 4096);

    const Decoded exactly = decode<TypeParam>(damaged, keptBytes);
    EXPECT_NE(exactly.failure, Failure::truncated);
    EXPECT_TRUE(exactly.bytes == decoded.bytes);
    EXPECT_EQ(decode<TypeParam>(damaged, keptBytes + 1).failure, Failure::truncated);
  }
}

}  // namespace
}  // namespace zarvo
