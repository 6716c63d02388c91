// The random-access reader's places: each block of a frame that follows another, found by number
// from a buffer and from a file, lies where its record says, and its payload alone restores the
// block's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "frame/checksum.h"
#include "frame/frame_index.h"
#include "tests/frame/frame_helpers.h"

namespace zarvo::frametest {
namespace {

// Builds two frames back to back, walks the second with layoutOf as an independent reference, and
// holds the index reader to that walk. The same checks run over a memory source and a file source,
// so both must give identical places. For each source, readFrameLayout visits the whole frame
// first, then locateBlock finds each block by number and its payload is decompressed alone.
// Starting at first.size() rather than 0 catches offsets taken from the frame's start instead of
// the data's.
TEST(FrameIndex, EveryBlocksPlaceHoldsItsBytes) {
  const Bytes first = compress(paramsFor(ZARVO_PROFILE_A, 4096), mixedInput(5000, 41));
  const Bytes input = mixedInput(11000, 42);
  const Bytes second = compress(paramsFor(ZARVO_PROFILE_B, 4096), input);
  Bytes data = first;
  data.insert(data.end(), second.begin(), second.end());
  const Layout expected = layoutOf(data, first.size());
  // 11000 bytes in blocks of 4096 make 4096 + 4096 + 2808, hence three records.
  ASSERT_EQ(expected.recordOffsets.size(), 3u);

  const std::string path = std::string(ZARVO_FRAME_SCRATCH) + "/index-places.zv";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
  std::fclose(file);

  const RandomSource buffer(data.data(), data.size());
  // The fclose above has to come first: it flushes what stdio still buffers, so this source finds
  // the whole data.
  const RandomSource fromFile(path.c_str());
  for (const RandomSource* source : {&buffer, &fromFile}) {
    std::vector<BlockPlace> visited;
    FrameLayout layout;
    ASSERT_TRUE(readFrameLayout(*source, first.size(), layout,
                                [&](const BlockPlace& place) { visited.push_back(place); }));
    EXPECT_TRUE(layout.framed);
    EXPECT_EQ(layout.params.profile, 1u);
    EXPECT_EQ(layout.blocks, 3u);
    EXPECT_EQ(layout.totalBytes, input.size());
    // endOffset counts from the start of the data, the first frame included, while frameBytes is
    // the length of the second frame alone.
    EXPECT_EQ(layout.endOffset, expected.endOffset);
    EXPECT_EQ(layout.frameBytes, second.size());
    ASSERT_EQ(visited.size(), 3u);

    // Running sum of the block sizes: the blocks begin at 0, 4096 and 8192, and the sum ends at
    // 11000.
    uint64_t start = 0;
    for (uint64_t block = 0; block < 3; ++block) {
      SCOPED_TRACE(block);
      BlockPlace place;
      ASSERT_TRUE(locateBlock(*source, first.size(), block, place));
      EXPECT_EQ(place.number, block);
      EXPECT_EQ(place.recordOffset, expected.recordOffsets[block]);
      EXPECT_EQ(place.startByte, start);
      EXPECT_EQ(place.entry.compressedBytes, expected.compressed[block]);
      EXPECT_EQ(visited[block].recordOffset, place.recordOffset);

      // payloadOffset() also counts from the start of the data, so first.size() is not added
      // again.
      const uint8_t* payload = data.data() + place.payloadOffset();
      Bytes restored(place.entry.uncompressedBytes);
      size_t restoredBytes = 0;
      ASSERT_EQ(zarvo_decompress_buffer(ZARVO_PROFILE_B, payload, place.entry.compressedBytes, restored.data(),
                                        restored.size(), &restoredBytes),
                ZARVO_OK);
      EXPECT_TRUE(std::equal(restored.begin(), restored.end(), input.begin() + static_cast<ptrdiff_t>(start)));
      EXPECT_EQ(place.entry.checksum, checksum64(input.data() + start, place.entry.uncompressedBytes));
      start += place.entry.uncompressedBytes;
    }
    EXPECT_EQ(start, input.size());

    BlockPlace none;
    EXPECT_FALSE(locateBlock(*source, first.size(), 3, none));    // past the frame's last block
    EXPECT_FALSE(locateBlock(*source, data.size(), 0, none));     // no frame begins past the data
    // Takes no starting offset and adds up both frames: 5000 + 11000 = 16000.
    EXPECT_EQ(framesTotalBytes(*source), 5000 + input.size());
  }

  // Plain data has no blocks to place.
  size_t plainBytes = 0;
  Bytes plain(zarvo_compress_bound(100));
  ASSERT_EQ(zarvo_compress_buffer(ZARVO_PROFILE_A, 0, input.data(), 100, plain.data(), plain.size(), &plainBytes),
            ZARVO_OK);
  BlockPlace none;
  // The source gets the length actually written, not the larger bound the buffer was sized with.
  EXPECT_FALSE(locateBlock(RandomSource(plain.data(), plainBytes), 0, 0, none));
}

}  // namespace
}  // namespace zarvo::frametest
