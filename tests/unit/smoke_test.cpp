/*
 * Round-trips 10000 bytes of a repeating twelve-byte phrase through ProfileA, checking exact
 * restoration and that the repetition packs into fewer than 200 bytes.
 */
#include <gtest/gtest.h>

#include "driver/codec.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

TEST(Smoke, RoundTrip) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 10000; ++i) data.push_back(static_cast<uint8_t>("hello world "[i % 12]));
  auto packed = compressBuffer<ProfileA>(data, '0');
  auto restored = decompressBuffer<ProfileA>(packed.data(), packed.size());
  EXPECT_EQ(restored, data);
  EXPECT_LT(packed.size(), 200u);
}

}  // namespace
}  // namespace zarvo
