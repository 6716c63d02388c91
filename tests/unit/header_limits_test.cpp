// The header's size field at its limit: the decompressor accepts every size up to 2^31 - 1,
// one more than the compressor ever writes.
#include <gtest/gtest.h>

#include <cstdint>

#include "driver/container.h"

namespace zarvo {
namespace {

TEST(HeaderLimits, LargestSizeIsAccepted) {
  const uint8_t file[] = {0x6B, 0x5A, 0x03, '9', 0x7F, 0xFF, 0xFF, 0xFF};
  ByteInput in(file, sizeof file);
  const Header header = readHeader(in);
  EXPECT_EQ(header.size, 2147483647);
  EXPECT_EQ(header.optionChar, uint32_t{'9'});
  EXPECT_EQ(header.memBytes, uint32_t{536870912});
}

}  // namespace
}  // namespace zarvo
