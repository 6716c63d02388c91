// Damaged framed data: every cut at a record boundary and inside blocks, a flipped bit in every
// byte of a small frame's records, dropped, repeated and swapped blocks, trailing bytes. Each case
// fails with the block and offset of the first damage, and the output holds exactly the blocks
// before it: nothing at or past the damage is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frame/checksum.h"
#include "frame/frame_format.h"
#include "tests/frame/frame_helpers.h"

namespace zarvo::frametest {
namespace {

// Damages copies of one small valid frame, decodes them, and compares the reported block, offset
// and output with what the intact frame's layout predicts. SmallFrame compresses an input and
// notes where its blocks lie; each damage test builds its own and alters a copy, so the layout
// keeps describing the undamaged bytes. blockAt turns a damaged position into the expected block,
// and expectStoppedAt checks the decoder's report and output against it. The cancellation test
// stands apart, with larger data and a progress callback that stops the call.
struct SmallFrame {
  // In blocks of 4096 bytes, 11000 bytes make three: 4096, 4096 and 2808.
  Bytes input = mixedInput(11000, 21);
  zarvo_params params = paramsFor(ZARVO_PROFILE_A, 4096, 2);
  // Members initialise in declaration order: the frame needs input and params before it, and the
  // layout needs the finished frame.
  Bytes frame = compress(params, input);
  Layout layout = layoutOf(frame);

  // The index of the block whose record or payload holds byte offset, or the block count for the
  // end record and footer.
  size_t blockAt(uint64_t offset) const {
    size_t block = 0;
    // With <=, the position just after a payload belongs to the next block: a cut there leaves
    // this block whole. Offsets inside the 16-byte head give block 0.
    while (block < layout.recordOffsets.size() && layout.recordOffsets[block] + 25 + layout.compressed[block] <= offset) {
      ++block;
    }
    return block;
  }
  size_t bytesBefore(size_t block) const {
    size_t bytes = 0;
    for (size_t i = 0; i < block; ++i) bytes += layout.uncompressed[i];
    return bytes;
  }
  // Takes the block count as well, since blockAt can return it: with three blocks, block 3 is the
  // end record.
  uint64_t recordOf(size_t block) const {
    return block < layout.recordOffsets.size() ? layout.recordOffsets[block] : layout.endOffset;
  }
};

// The failure named the block, and the output is exactly the blocks before it.
// The head's failures name block 0 at the frame's offset, 0.
void expectStoppedAt(const SmallFrame& small, const Decoded& decoded, size_t block, bool inHead = false) {
  EXPECT_EQ(decoded.damage.block, block);
  EXPECT_EQ(decoded.damage.offset, inHead ? 0 : small.recordOf(block));
  ASSERT_NE(decoded.damage.reason, nullptr);
  const size_t before = small.bytesBefore(block);
  // Must stop the helper on a mismatch, as std::equal below would read past the input if too many
  // bytes came out.
  ASSERT_EQ(decoded.bytes.size(), before);
  EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), small.input.begin()));
}

// Cuts in the head, at and around every record's start, inside records and payloads, and in the
// end record and footer.
std::vector<uint64_t> cutsOf(const SmallFrame& small) {
  std::vector<uint64_t> cuts = {1, 8, 15, 16, 17, 40, small.layout.endOffset, small.layout.endOffset + 1,
                                small.layout.endOffset + 30, small.frame.size() - 12, small.frame.size() - 1};
  for (const uint64_t record : small.layout.recordOffsets) {
    for (const uint64_t delta : {0, 1, 24, 25, 26, 33, 60}) cuts.push_back(record + delta);
  }
  return cuts;
}

TEST(FrameDamage, EveryCutIsTruncatedAtItsRecord) {
  const SmallFrame small;
  ASSERT_EQ(small.layout.recordOffsets.size(), 3u);
  for (const uint64_t cut : cutsOf(small)) {
    SCOPED_TRACE(cut);
    const Bytes cutFrame(small.frame.begin(), small.frame.begin() + static_cast<ptrdiff_t>(cut));
    const Decoded decoded = decompress(small.params, cutFrame, small.input.size());
    EXPECT_EQ(decoded.status, ZARVO_TRUNCATED);
    expectStoppedAt(small, decoded, cut < 16 ? 0 : small.blockAt(cut), cut < 16);
  }
}

TEST(FrameDamage, AFlippedBitInAnyRecordByteIsCaughtThere) {
  const SmallFrame small;
  std::vector<uint64_t> recordBytes;
  for (uint64_t i = 0; i < 16; ++i) recordBytes.push_back(i);
  for (const uint64_t record : small.layout.recordOffsets) {
    for (uint64_t i = 0; i < 25 + 8; ++i) recordBytes.push_back(record + i);  // with the payload's plain header
  }
  for (uint64_t i = small.layout.endOffset; i < small.frame.size(); ++i) recordBytes.push_back(i);
  for (const uint64_t at : recordBytes) {
    for (const int bit : {0, 7}) {
      SCOPED_TRACE(testing::Message() << "byte " << at << " bit " << bit);
      Bytes damaged = small.frame;
      damaged[at] ^= static_cast<uint8_t>(1 << bit);
      const Decoded decoded = decompress(small.params, damaged, small.input.size());
      if (at < 2) {
        EXPECT_EQ(decoded.status, ZARVO_NOT_ZARVO_FILE);
        EXPECT_TRUE(decoded.bytes.empty());
        continue;
      }
      if (at < 16) {
        EXPECT_TRUE(decoded.status == ZARVO_DAMAGED || decoded.status == ZARVO_UNSUPPORTED) << decoded.status;
        expectStoppedAt(small, decoded, 0, true);
        continue;
      }
      // Covers the size fields too: a flipped size that claims more bytes than remain must still
      // be damage, not truncation.
      EXPECT_EQ(decoded.status, ZARVO_DAMAGED);
      expectStoppedAt(small, decoded, small.blockAt(at));
    }
  }
}

// Inside a frame the record gives every block's sizes, so a payload that does not decode to its
// block is corrupt, never cut short or followed by more: those words are for the file's own end.
// Decoding as it goes, what the damaged block decoded has been written, and nothing beyond it;
// with verified output, nothing of it.
void expectDamagedBlock(const SmallFrame& small, const Decoded& decoded, size_t block, bool verified) {
  const size_t before = small.bytesBefore(block);
  if (verified || decoded.bytes.size() == before) {
    EXPECT_EQ(decoded.status, ZARVO_DAMAGED);
    expectStoppedAt(small, decoded, block);
    return;
  }
  EXPECT_EQ(decoded.status, ZARVO_DAMAGED_WRITTEN);
  EXPECT_EQ(decoded.damage.block, block);
  EXPECT_EQ(decoded.damage.offset, small.recordOf(block));
  ASSERT_NE(decoded.damage.reason, nullptr);
  ASSERT_GT(decoded.bytes.size(), before);
  ASSERT_LE(decoded.bytes.size(), before + small.layout.uncompressed[block]);
  EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.begin() + static_cast<ptrdiff_t>(before),
                         small.input.begin()));
  // A checksum is checked over the whole block: all of it was written.
  if (std::string(decoded.damage.reason) == "checksum mismatch") {
    EXPECT_EQ(decoded.bytes.size(), before + small.layout.uncompressed[block]);
  }
}

TEST(FrameDamage, APayloadFlipFailsItsBlock) {
  const SmallFrame small;
  for (const int verified : {0, 1}) {
    zarvo_params params = small.params;
    params.verified_output = verified;
    for (size_t block = 0; block < small.layout.recordOffsets.size(); ++block) {
      const uint64_t payload = small.layout.recordOffsets[block] + 25;
      for (const uint64_t at : {payload + 8, payload + 20, payload + small.layout.compressed[block] / 2,
                                payload + small.layout.compressed[block] - 1}) {
        SCOPED_TRACE(testing::Message() << (verified ? "verified" : "as it decodes") << ", byte " << at);
        Bytes damaged = small.frame;
        damaged[at] ^= 0x10;
        const Decoded decoded = decompress(params, damaged, small.input.size());
        expectDamagedBlock(small, decoded, block, verified != 0);
        const std::string reason = decoded.damage.reason != nullptr ? decoded.damage.reason : "";
        EXPECT_TRUE(reason == "checksum mismatch" || reason.rfind("corrupt data (", 0) == 0) << reason;
      }
    }
  }
}

// A block's payload cut to half its coded stream, or given a byte more, with a record that agrees:
// the stream ends early, or leaves a byte over.
TEST(FrameDamage, ACodedStreamThatEndsEarlyOrLeavesBytesOverIsCorrupt) {
  const SmallFrame small;
  const uint64_t record = small.layout.recordOffsets[1];
  const uint64_t payloadEnd = record + 25 + small.layout.compressed[1];
  for (const bool longer : {false, true}) {
    Bytes forged(small.frame.begin(), small.frame.begin() + static_cast<ptrdiff_t>(payloadEnd));
    if (longer) {
      forged.push_back(0);
    } else {
      forged.resize(record + 25 + 8 + (small.layout.compressed[1] - 8) / 2);
    }
    const BlockEntry entry{small.layout.uncompressed[1], forged.size() - record - 25, little(&small.frame[record + 13], 8)};
    encodeBlockRecord(entry, forged.data() + record);
    forged.insert(forged.end(), small.frame.begin() + static_cast<ptrdiff_t>(payloadEnd), small.frame.end());
    for (const int verified : {0, 1}) {
      SCOPED_TRACE(testing::Message() << (longer ? "a byte more" : "half of it") << (verified ? ", verified" : ""));
      zarvo_params params = small.params;
      params.verified_output = verified;
      const Decoded decoded = decompress(params, forged, small.input.size());
      expectDamagedBlock(small, decoded, 1, verified != 0);
      EXPECT_STREQ(decoded.damage.reason,
                   longer ? "corrupt data (coded stream leaves bytes over)" : "corrupt data (coded stream ends early)");
      // Half of the coded stream decodes to some of the block, one byte more to all of it.
      if (!verified) EXPECT_EQ(decoded.status, ZARVO_DAMAGED_WRITTEN);
      if (!verified && longer) EXPECT_EQ(decoded.bytes.size(), small.bytesBefore(2));
    }
  }
}

// Keeps the original head, end record and footer around the listed blocks. Each copied record
// stays intact, so the disagreement is with the end record.
Bytes spliceBlocks(const SmallFrame& small, const std::vector<size_t>& order) {
  Bytes frame(small.frame.begin(), small.frame.begin() + 16);
  for (const size_t block : order) {
    const auto start = static_cast<ptrdiff_t>(small.layout.recordOffsets[block]);
    frame.insert(frame.end(), small.frame.begin() + start,
                 small.frame.begin() + start + 25 + static_cast<ptrdiff_t>(small.layout.compressed[block]));
  }
  frame.insert(frame.end(), small.frame.begin() + static_cast<ptrdiff_t>(small.layout.endOffset), small.frame.end());
  return frame;
}

// The frame information reads the records alone, and says what the decoder says of them: the
// same status, block, offset and reason for every cut and every flipped bit of a record or of a
// payload's plain header.
TEST(FrameDamage, TheFrameInformationAgreesWithTheDecoder) {
  const SmallFrame small;
  std::vector<Bytes> damaged = {Bytes{}};
  for (const uint64_t cut : cutsOf(small)) {
    damaged.emplace_back(small.frame.begin(), small.frame.begin() + static_cast<ptrdiff_t>(cut));
  }
  std::vector<uint64_t> recordBytes;
  for (uint64_t i = 2; i < 16; ++i) recordBytes.push_back(i);
  for (const uint64_t record : small.layout.recordOffsets) {
    for (uint64_t i = 0; i < 25 + 8; ++i) recordBytes.push_back(record + i);
  }
  for (uint64_t i = small.layout.endOffset; i < small.frame.size(); ++i) recordBytes.push_back(i);
  for (const uint64_t at : recordBytes) {
    damaged.push_back(small.frame);
    damaged.back()[at] ^= 0x20;
  }
  for (const std::vector<size_t>& order : {std::vector<size_t>{0, 2}, std::vector<size_t>{2, 1, 0}}) {
    damaged.push_back(spliceBlocks(small, order));
  }
  for (const Bytes& data : damaged) {
    SCOPED_TRACE(testing::Message() << data.size() << " bytes, first change at "
                                    << std::mismatch(data.begin(), data.end(), small.frame.begin()).first - data.begin());
    const Decoded decoded = decompress(small.params, data, small.input.size());
    ASSERT_NE(decoded.status, ZARVO_OK);
    zarvo_damage damage{9, 9, "unset", 9};
    zarvo_frame_info info{};
    info.size = sizeof info;
    info.damage = &damage;
    EXPECT_EQ(zarvo_frame_info_buffer(data.data(), data.size(), 0, &info), decoded.status);
    EXPECT_EQ(damage.block, decoded.damage.block);
    EXPECT_EQ(damage.offset, decoded.damage.offset);
    EXPECT_STREQ(damage.reason, decoded.damage.reason);
  }
}

TEST(FrameDamage, DroppedRepeatedAndSwappedBlocksFailAtTheEndRecord) {
  const SmallFrame small;
  // The swap keeps both the block count and the total size, so comparing those alone would miss
  // it.
  for (const std::vector<size_t>& order :
       {std::vector<size_t>{0, 2}, std::vector<size_t>{0, 1, 1, 2}, std::vector<size_t>{1, 0, 2}}) {
    const Bytes frame = spliceBlocks(small, order);
    // Repeating block 1 restores 15096 bytes, more than the input, hence the doubled capacity.
    const Decoded decoded = decompress(small.params, frame, 2 * small.input.size());
    EXPECT_EQ(decoded.status, ZARVO_DAMAGED);
    EXPECT_STREQ(decoded.damage.reason, "end record mismatch");
    EXPECT_EQ(decoded.damage.block, order.size());
    // The end record and footer keep their length, so subtracting it from the new size gives the
    // end record's new offset.
    EXPECT_EQ(decoded.damage.offset, frame.size() - (small.frame.size() - small.layout.endOffset));
  }
}

// Bytes after a frame that begin no frame have a message of their own; the start of a frame's
// head there is a cut frame.
TEST(FrameDamage, TrailingBytesAfterTheFooter) {
  const SmallFrame small;
  for (const Bytes& tail : {Bytes{0}, Bytes{'x', 'y'}, Bytes{0x89, 0x5A, 0x56}, Bytes{'k', 'Z', 3, '0'}}) {
    Bytes frame = small.frame;
    frame.insert(frame.end(), tail.begin(), tail.end());
    const Decoded decoded = decompress(small.params, frame, small.input.size());
    const bool cutHead = tail[0] == 0x89;
    EXPECT_EQ(decoded.status, cutHead ? ZARVO_TRUNCATED : ZARVO_TRAILING_BYTES);
    EXPECT_STREQ(decoded.damage.reason, cutHead ? "compressed data is truncated" : "trailing bytes after the frame");
    EXPECT_EQ(decoded.damage.offset, small.frame.size());
    EXPECT_EQ(decoded.bytes, small.input);
  }
}

// Lets a report of zero pass and cancels at the first one showing progress, logging each done
// value through opaque.
int stopAtOnce(void* opaque, uint64_t done, uint64_t total) {
  auto* calls = static_cast<std::vector<uint64_t>*>(opaque);
  calls->push_back(done);
  (void)total;
  return done > 0 ? 1 : 0;
}

TEST(FrameCancel, ANonZeroReportEndsALongCall) {
  const Bytes input = mixedInput(3 << 20, 2);
  for (const int framed : {1, 0}) {
    SCOPED_TRACE(framed);
    std::vector<uint64_t> calls;
    zarvo_params params = paramsFor(ZARVO_PROFILE_A, 1 << 20, 2);
    params.framed = framed;
    params.report = &stopAtOnce;
    params.opaque = &calls;
    void* out = nullptr;
    size_t outBytes = 0;
    EXPECT_EQ(zarvo_compress2_alloc(&params, input.data(), input.size(), &out, &outBytes), ZARVO_CANCELLED);
    EXPECT_EQ(out, nullptr);
    ASSERT_FALSE(calls.empty());
    // The last logged value shows how far the call got: with 3 MiB of input, it must stop before
    // 1.5 MiB.
    EXPECT_LT(calls.back(), input.size() / 2);
  }
  // Decompressing, too.
  const Bytes frame = compress(paramsFor(ZARVO_PROFILE_A, 1 << 20, 2), input);
  std::vector<uint64_t> calls;
  zarvo_params params = paramsFor(ZARVO_PROFILE_A, 0, 2);
  params.report = &stopAtOnce;
  params.opaque = &calls;
  // The helper copies params and replaces just the damage pointer, so the callback stays in force.
  const Decoded decoded = decompress(params, frame, input.size());
  EXPECT_EQ(decoded.status, ZARVO_CANCELLED);
  EXPECT_LT(decoded.bytes.size(), input.size());
}

// Records forged with good checks at the edges of their bounds: the largest block claimed by a
// tiny payload, a compressed size at and past the bound of the largest block, an end record
// that states 2^63 - 1 blocks or bytes, a footer size near 2^64. Each fails at its record, and
// the decoder keeps returning the same status.
TEST(FrameDamage, ForgedRecordsAtTheirBounds) {
  constexpr uint32_t largest = ZARVO_FRAME_MAX_BLOCK_BYTES;
  const Bytes payload = {'k', 'Z', 3, '0', 0x7f, 0xff, 0xff, 0xfe, 0x00};
  const auto frameOf = [&](uint64_t compressed, bool withEnd) {
    Bytes frame(16);
    encodeHead(FrameParams{0, 0, largest}, frame.data());
    uint8_t record[blockRecordBytes];
    encodeBlockRecord(BlockEntry{largest, compressed, 0}, record);
    frame.insert(frame.end(), record, record + blockRecordBytes);
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (withEnd) {
      const Bytes end = encodeEnd(Bytes(record + 1, record + 1 + indexEntryBytes), largest);
      frame.insert(frame.end(), end.begin(), end.end());
    }
    return frame;
  };
  const auto emptyWithEnd = [](int field, uint64_t value) {
    Bytes frame(16);
    encodeHead(FrameParams{0, 0, 4096}, frame.data());
    Bytes end = encodeEnd({}, 0);
    storeLittle(end.data() + field, value, 8);
    if (field < 25) storeLittle(end.data() + 25, static_cast<uint32_t>(checksum64(end.data(), 25)), 4);
    frame.insert(frame.end(), end.begin(), end.end());
    return frame;
  };
  struct Case {
    const char* name;
    Bytes frame;
    zarvo_status status;
    const char* reason;
  };
  // The largest block claimed from 9 bytes decodes what those give (a few dozen bytes, which go out
  // as they decode), not its size.
  const Case cases[] = {
      {"largest block from 9 bytes", frameOf(9, true), ZARVO_DAMAGED_WRITTEN, "corrupt data (coded stream ends early)"},
      {"compressed at the bound, cut", frameOf(plainStreamBound(largest), false), ZARVO_TRUNCATED,
       "compressed data is truncated"},
      {"compressed past the bound", frameOf(plainStreamBound(largest) + 1, false), ZARVO_DAMAGED, "bad sizes"},
      {"2^63 - 1 blocks", emptyWithEnd(1, maxFrameTotalBytes), ZARVO_DAMAGED, "end record mismatch"},
      {"2^63 - 1 bytes", emptyWithEnd(9, maxFrameTotalBytes), ZARVO_DAMAGED, "end record mismatch"},
      {"footer near 2^64", emptyWithEnd(29, UINT64_MAX - 5), ZARVO_DAMAGED, "end record mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zarvo_params params = paramsFor(ZARVO_PROFILE_DEFAULT, 0, 2);
    zarvo_damage damage{};
    params.damage = &damage;
    zarvo_decoder* decoder = nullptr;
    ASSERT_EQ(zarvo_decoder_create(&params, &decoder), ZARVO_OK);
    uint8_t room[256];
    size_t consumed = 0;
    size_t produced = 0;
    size_t producedInAll = 0;
    zarvo_status status = zarvo_decoder_push(decoder, c.frame.data(), c.frame.size(), &consumed, room, sizeof room,
                                             &produced);
    producedInAll += produced;
    while (status == ZARVO_OK) {
      status = zarvo_decoder_finish(decoder, room, sizeof room, &produced);
      producedInAll += produced;
      if (status == ZARVO_MORE_OUTPUT) status = ZARVO_OK;
    }
    EXPECT_EQ(status, c.status);
    if (c.status == ZARVO_DAMAGED_WRITTEN) {
      EXPECT_GT(producedInAll, 0u);
      EXPECT_LT(producedInAll, 4096u);
    } else {
      EXPECT_EQ(producedInAll, 0u);
    }
    EXPECT_STREQ(damage.reason, c.reason);
    EXPECT_EQ(damage.offset, 16u);
    EXPECT_EQ(zarvo_decoder_finish(decoder, room, sizeof room, &produced), c.status);
    EXPECT_EQ(zarvo_decoder_push(decoder, c.frame.data(), c.frame.size(), &consumed, room, sizeof room, &produced),
              c.status);
    zarvo_decoder_free(decoder);
  }
}

}  // namespace
}  // namespace zarvo::frametest
