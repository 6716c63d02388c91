// The runaway cut with an injected low bound, and the 64-bit arithmetic of the index, through the
// driver and the per-block functions.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/counted_memory.h"
#include "driver/codec.h"
#include "frame/frame_blocks_impl.h"
#include "model/profile_a.h"
#include "model/profile_b.h"
#include "tests/frame/frame_helpers.h"

namespace zarvo::frametest {
namespace {

// Fires as soon as a weight of the last trained set has moved from its start by more than 64.
template <class Profile>
struct LowBoundCut {
  template <class Model>
  static bool cutAfter(const Model& model, int64_t bytesCoded) {
    if (bytesCoded < 4096) return false;
    const uint32_t* set = model.mixer.weights + model.mixer.selected;
    for (uint32_t j = 0; j < weightsPerSet; ++j) {
      const int32_t moved = static_cast<int32_t>(set[j]) - Profile::initialWeight;
      if (moved > 64 || moved < -64) return true;
    }
    return false;
  }
};

// The engine's own watch, its sweep and its test, with a bound just above the fresh weights.
template <class Profile>
struct SweptLowBoundCut {
  template <class Model>
  static bool cutAfter(const Model& model, int64_t bytesCoded) {
    constexpr uint32_t bound = static_cast<uint32_t>(Profile::initialWeight) * 3 / 2;
    return bytesCoded >= 4096 && runawayFired<Profile, bound>(model, bytesCoded);
  }
};

// Grants every block a second thread, whatever its size, and counts the grants.
struct EveryBlockDivided {
  int claims = 0;
  int releases = 0;
  static bool claim(void* context, int64_t) {
    ++static_cast<EveryBlockDivided*>(context)->claims;
    return true;
  }
  static void release(void* context) { ++static_cast<EveryBlockDivided*>(context)->releases; }
  SplitGrant grant() { return SplitGrant{&claim, &release, this}; }
};

// Leaves the range's records in records.
template <class Profile, class Cut>
void checkCutRange(bool divided, Bytes& records) {
  SCOPED_TRACE(divided ? "divided" : "one thread");
  const Bytes input = mixedInput(20000, 31);
  CountedMemory memory;
  std::vector<BlockEntry> entries;
  EveryBlockDivided grants;
  const SplitGrant split = divided ? grants.grant() : SplitGrant{};
  compressRange<Profile, Cut>(input.data(), input.size(), 0, memory, {}, split, records, entries);
  EXPECT_GT(entries.size(), 2u);
  // Every block after a cut starts afresh with a second thread of its own, given back at its end.
  EXPECT_EQ(grants.claims, divided ? static_cast<int>(entries.size()) : 0);
  EXPECT_EQ(grants.releases, grants.claims);
  size_t start = 0;
  size_t position = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    if (i + 1 < entries.size()) {
      EXPECT_GE(entries[i].uncompressedBytes, 4096u);
    }
    const Bytes block(input.begin() + static_cast<ptrdiff_t>(start),
                      input.begin() + static_cast<ptrdiff_t>(start + entries[i].uncompressedBytes));
    const Bytes payload(records.begin() + static_cast<ptrdiff_t>(position + 25),
                        records.begin() + static_cast<ptrdiff_t>(position + 25 + entries[i].compressedBytes));
    // A cut block is the plain stream of its own bytes, with the patched size, from a fresh model.
    EXPECT_EQ(payload, compressBuffer<Profile>(block, '0'));
    EXPECT_EQ(decompressBuffer<Profile>(payload.data(), payload.size()), block);
    start += entries[i].uncompressedBytes;
    position += 25 + entries[i].compressedBytes;
  }
  EXPECT_EQ(start, input.size());
  EXPECT_EQ(position, records.size());

  // Assembled into a frame, the blocks restore through the interface: readers take any cut.
  zarvo_params params = paramsFor(std::is_same_v<Profile, ProfileB> ? ZARVO_PROFILE_B : ZARVO_PROFILE_A, 32768);
  Bytes frame(16);
  size_t produced = 0;
  ASSERT_EQ(zarvo_frame_head(&params, frame.data(), frame.size(), &produced), ZARVO_OK);
  frame.insert(frame.end(), records.begin(), records.end());
  const void* pieces[] = {records.data()};
  const size_t pieceBytes[] = {records.size()};
  void* end = nullptr;
  size_t endBytes = 0;
  ASSERT_EQ(zarvo_frame_end(pieces, pieceBytes, 1, &end, &endBytes), ZARVO_OK);
  frame.insert(frame.end(), static_cast<uint8_t*>(end), static_cast<uint8_t*>(end) + endBytes);
  zarvo_free(end);
  EXPECT_EQ(decompress(params, frame, input.size()).bytes, input);
}

template <class Profile, class Cut>
void checkCutBothWays() {
  Bytes alone;
  Bytes divided;
  checkCutRange<Profile, Cut>(false, alone);
  // Divided, the cut ends both halves at the same byte (the data half's work past it is dropped),
  // so the records are the one-thread ones: a watch that read what only the data half moves
  // would cut elsewhere.
  checkCutRange<Profile, Cut>(true, divided);
  EXPECT_EQ(divided, alone);
}

TEST(FrameCut, ALowBoundCutsBlocksThatArePlainStreams) {
  checkCutBothWays<ProfileA, LowBoundCut<ProfileA>>();
  checkCutBothWays<ProfileB, LowBoundCut<ProfileB>>();
  checkCutBothWays<ProfileA, SweptLowBoundCut<ProfileA>>();
  checkCutBothWays<ProfileB, SweptLowBoundCut<ProfileB>>();
}

// The placeholder bound never fires on ordinary data: a range is one block.
TEST(FrameCut, TheEngineBoundLeavesOrdinaryDataWhole) {
  const Bytes input = mixedInput(60000, 32);
  const Bytes frame = compress(paramsFor(ZARVO_PROFILE_A, 65536), input);
  EXPECT_EQ(layoutOf(frame).recordOffsets.size(), 1u);
}

// A frame assembled from ranges coded one by one is the threaded engine's, byte for byte.
TEST(FrameRanges, AssembledFrameIsTheEngines) {
  const Bytes input = mixedInput(50000, 33);
  const zarvo_params params = paramsFor(ZARVO_PROFILE_B, 16384, 3);
  Bytes frame(16);
  size_t produced = 0;
  ASSERT_EQ(zarvo_frame_head(&params, frame.data(), frame.size(), &produced), ZARVO_OK);
  std::vector<void*> outputs;
  std::vector<size_t> sizes;
  for (size_t start = 0; start < input.size(); start += 16384) {
    void* out = nullptr;
    size_t outBytes = 0;
    const size_t count = std::min<size_t>(16384, input.size() - start);
    ASSERT_EQ(zarvo_compress_range(&params, input.data() + start, count, &out, &outBytes), ZARVO_OK);
    frame.insert(frame.end(), static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outBytes);
    outputs.push_back(out);
    sizes.push_back(outBytes);
  }
  void* end = nullptr;
  size_t endBytes = 0;
  ASSERT_EQ(zarvo_frame_end(const_cast<const void* const*>(outputs.data()), sizes.data(), outputs.size(), &end,
                            &endBytes),
            ZARVO_OK);
  frame.insert(frame.end(), static_cast<uint8_t*>(end), static_cast<uint8_t*>(end) + endBytes);
  zarvo_free(end);
  for (void* out : outputs) zarvo_free(out);
  EXPECT_EQ(frame, compress(params, input));
  // A range output that is no sequence of records is refused.
  const Bytes junk(40, 0x42);
  const void* pieces[] = {junk.data()};
  const size_t pieceBytes[] = {junk.size()};
  EXPECT_EQ(zarvo_frame_end(pieces, pieceBytes, 1, &end, &endBytes), ZARVO_DAMAGED);
}

// Sizes above 2^32: records that claim the largest blocks add up in 64 bits in the end record,
// the frame information and the block offsets. Each payload is a plain header that agrees with
// its record and one coded byte, which no reader but the decoder looks into.
TEST(FrameRanges, TotalsAndOffsetsAbove4GiB) {
  const uint32_t blockBytes = ZARVO_FRAME_MAX_BLOCK_BYTES;
  Bytes ranges;
  std::vector<uint8_t> record = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 'k', 'Z', 3, '0', 0x7f, 0xff, 0xff, 0xfe, 0x00};
  for (int i = 0; i < 3; ++i) {
    BlockEntry entry{blockBytes, 9, 0x1234 + static_cast<uint64_t>(i)};
    encodeBlockRecord(entry, record.data());
    ranges.insert(ranges.end(), record.begin(), record.end());
  }
  const void* pieces[] = {ranges.data()};
  const size_t pieceBytes[] = {ranges.size()};
  void* end = nullptr;
  size_t endBytes = 0;
  ASSERT_EQ(zarvo_frame_end(pieces, pieceBytes, 1, &end, &endBytes), ZARVO_OK);
  zarvo_params params = paramsFor(ZARVO_PROFILE_A, blockBytes);
  Bytes frame(16);
  size_t produced = 0;
  ASSERT_EQ(zarvo_frame_head(&params, frame.data(), frame.size(), &produced), ZARVO_OK);
  frame.insert(frame.end(), ranges.begin(), ranges.end());
  frame.insert(frame.end(), static_cast<uint8_t*>(end), static_cast<uint8_t*>(end) + endBytes);
  zarvo_free(end);
  const uint64_t total = 3 * uint64_t{blockBytes};
  EXPECT_EQ(little(&frame[16 + ranges.size() + 9], 8), total);
  zarvo_frame_info info{};
  info.size = sizeof info;
  ASSERT_EQ(zarvo_frame_info_buffer(frame.data(), frame.size(), 0, &info), ZARVO_OK);
  EXPECT_EQ(info.index_ok, 1);
  EXPECT_EQ(info.uncompressed_bytes, total);
  const std::string path = std::string(ZARVO_FRAME_SCRATCH) + "/large-index.zv";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(frame.data(), 1, frame.size(), file);
  std::fclose(file);
  zarvo_block_info block{};
  block.size = sizeof block;
  ASSERT_EQ(zarvo_block_info_file(path.c_str(), 0, 2, &block), ZARVO_OK);
  EXPECT_EQ(block.uncompressed_start, 2 * uint64_t{blockBytes});
  EXPECT_EQ(block.offset, 16u + 2 * 34);
  EXPECT_EQ(zarvo_block_info_file(path.c_str(), 0, 3, &block), ZARVO_BAD_ARGUMENT);
  // A streaming reader decodes the first payload, which ends at once, and stops there (writing
  // nothing of it: there is no room, and verified output holds it back anyway).
  params.verified_output = 1;
  const Decoded decoded = decompress(params, frame, 0);
  EXPECT_EQ(decoded.status, ZARVO_DAMAGED);
  EXPECT_EQ(decoded.damage.block, 0u);
  // The bound is computed in 64 bits where size_t has them.
  if (sizeof(size_t) == 8) {
    const size_t big = size_t{5} << 30;
    EXPECT_GT(zarvo_frame_bound(big, 4096), 12 * big);
    EXPECT_GT(zarvo_frame_bound(big, 0), zarvo_frame_bound(big, 1 << 24));
  }
}

// The ledger reused for a second model hands back the same blocks, zeroed, and the second
// stream is byte-identical to one coded on a fresh ledger.
TEST(FrameMemory, RecycledLedgerCodesAsAFreshOne) {
  const Bytes first = mixedInput(30000, 40);
  const Bytes second = mixedInput(30000, 41);
  CountedMemory memory;
  Bytes recycled;
  std::vector<BlockEntry> entries;
  compressRange<ProfileA, NeverCut>(first.data(), first.size(), 1, memory, {}, {}, recycled, entries);
  const uint32_t counted = memory.bytesAllocated();
  recycled.clear();
  compressRange<ProfileA, NeverCut>(second.data(), second.size(), 1, memory, {}, {}, recycled, entries);
  EXPECT_EQ(memory.bytesAllocated(), counted);
  EXPECT_EQ(Bytes(recycled.begin() + 25, recycled.end()), compressBuffer<ProfileA>(second, '1'));
}

}  // namespace
}  // namespace zarvo::frametest
