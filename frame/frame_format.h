// The framed format's records. A frame is a head (16 bytes), block records each followed by its
// payload (a complete plain stream of the block's bytes), an end record with the index of the
// blocks, and a footer. Multi-byte fields are little-endian; the plain stream inside a payload
// keeps its own big-endian header. docs/FORMAT.md lays every byte out.
//
// Every decode function checks its record before a field of it is believed: first the record's
// own check, then each field against its bounds. A failure is a FrameError that names the block
// (counted from 0 within its frame; for the end record, the number of blocks before it) and the
// byte offset of the record, for messages like "block 17 at offset 4521984: checksum mismatch".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/failure.h"
#include "driver/container.h"

namespace zarvo {

// Its first byte is never the plain header's, so every reader tells the two formats apart.
inline constexpr uint8_t frameMagic[4] = {0x89, 0x5A, 0x56, 0x46};
// The footer ends a frame with the head's magic backwards.
inline constexpr uint8_t frameEndMagic[4] = {frameMagic[3], frameMagic[2], frameMagic[1], frameMagic[0]};
static_assert(frameMagic[0] != plainMagic[0]);
inline constexpr uint8_t frameVersion = 1;
inline constexpr uint8_t checksumKindXxh3 = 1;
inline constexpr uint8_t blockTag = 0x42;
inline constexpr uint8_t endTag = 0x45;

// The records, as the format builds them: a tag byte, fields, and a check (the low 32 bits of the
// checksum of the bytes before it).
inline constexpr uint32_t tagBytes = 1;
inline constexpr uint32_t recordCheckBytes = 4;
// Magic; version, profile, option and checksum kind; block size; check.
inline constexpr uint32_t frameHeadBytes = sizeof frameMagic + 4 + 4 + recordCheckBytes;
// Uncompressed size, compressed size, checksum: a block record's bytes after its tag.
inline constexpr uint32_t indexEntryBytes = 4 + 8 + 8;
inline constexpr uint32_t blockRecordBytes = tagBytes + indexEntryBytes + recordCheckBytes;
// The end record before its index: its tag, the number of blocks, the total, the blocks' digest.
inline constexpr uint32_t endFixedBytes = tagBytes + 8 + 8 + 8;
inline constexpr uint32_t endCheckBytes = recordCheckBytes;
// The end record's size, then the end magic.
inline constexpr uint32_t frameFooterBytes = 8 + sizeof frameEndMagic;
inline constexpr uint32_t emptyFrameBytes = frameHeadBytes + endFixedBytes + endCheckBytes + frameFooterBytes;
static_assert(frameHeadBytes == 16 && blockRecordBytes == 25 && endFixedBytes == 25 && frameFooterBytes == 12 &&
              emptyFrameBytes == 57);

inline constexpr uint32_t minFrameBlockBytes = 4096;
// A block is a plain stream, whose size field bounds it.
inline constexpr uint32_t maxFrameBlockBytes = static_cast<uint32_t>(maxCompressibleBytes);
// The block size a writer uses unless told otherwise, at every memory option: the smallest whole
// number of MiB that keeps each file of the benchmark corpus in one block (splitting its 20.6 MB
// JSON file costs that file 2.5% at 16 MiB) and still cuts the corpus concatenated into 7 ranges
// (bench/results/block-size.md). It decides the bytes of a default run, so it never changes.
inline constexpr uint32_t defaultFrameBlockBytes = uint32_t{20} << 20;
inline constexpr uint64_t maxFrameTotalBytes = (uint64_t{1} << 63) - 1;

// What the head records. profile: 0 = A, 1 = B; option: 0..9.
struct FrameParams {
  uint32_t profile;
  uint32_t option;
  uint32_t blockBytes;
};

// A block record's fields, which are also its index entry.
struct BlockEntry {
  uint32_t uncompressedBytes;
  uint64_t compressedBytes;
  uint64_t checksum;  // of the uncompressed bytes
};

// A failure located in framed data. failure is damaged (or damagedWritten), truncated,
// trailingBytes or unsupported.
struct FrameError {
  Failure failure;
  uint64_t block;
  uint64_t offset;
  const char* reason;  // static
};

[[noreturn]] inline void frameFail(Failure failure, uint64_t block, uint64_t offset, const char* reason) {
  throw FrameError{failure, block, offset, reason};
}

// The largest frame of n input bytes at a block size. Every range yields blocks of at least
// minFrameBlockBytes but its last, so at most ranges + n / minFrameBlockBytes blocks; each adds its
// record, its index entry and its plain stream (plainStreamBound of its bytes), whose bytes per
// 2048, each block's rounded up, come to at most n / 2048 and one more per block.
constexpr uint64_t frameBound(uint64_t inputBytes, uint32_t blockBytes) {
  const uint64_t ranges = inputBytes / blockBytes + 1;
  const uint64_t blocks = ranges + inputBytes / minFrameBlockBytes;
  return emptyFrameBytes + shiftedBytesBound(inputBytes) +
         blocks * (blockRecordBytes + indexEntryBytes + minPlainStreamBytes + 1);
}

inline void storeLittle(uint8_t* out, uint64_t value, int byteCount) {
  for (int i = 0; i < byteCount; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint64_t loadLittle(const uint8_t* in, int byteCount) {
  uint64_t value = 0;
  for (int i = byteCount - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// Whether bytes[0..count) may begin a frame head: its magic's first two bytes, as far as count has
// them. Every reader tells a frame from plain data and from trailing bytes by these two.
constexpr bool mayStartFrame(const uint8_t* bytes, size_t count) {
  return count != 0 && bytes[0] == frameMagic[0] && (count < 2 || bytes[1] == frameMagic[1]);
}

void encodeHead(const FrameParams& params, uint8_t out[frameHeadBytes]);
// The head of the frame at offset. Order: magic (damaged, "bad frame head"), version
// (unsupported), head check (damaged), checksum kind (unsupported), profile (unsupported), option
// and block size (damaged).
FrameParams decodeHead(const uint8_t in[frameHeadBytes], uint64_t offset);

// A block's index entry: its record's bytes after the tag, up to the record check.
void encodeIndexEntry(const BlockEntry& entry, uint8_t out[indexEntryBytes]);
void appendIndexEntry(std::vector<uint8_t>& index, const BlockEntry& entry);

void encodeBlockRecord(const BlockEntry& entry, uint8_t out[blockRecordBytes]);
// Record check, then 1 <= uncompressed <= blockBytes and 9 <= compressed <= the plain bound.
BlockEntry decodeBlockRecord(const uint8_t in[blockRecordBytes], uint32_t blockBytes, uint64_t block,
                             uint64_t offset);

// The end record and footer of a frame whose index entries (each 20 bytes, in order) are given.
std::vector<uint8_t> encodeEnd(const std::vector<uint8_t>& indexEntries, uint64_t totalBytes);

// The end record and footer of a frame whose block records, each followed by its payload, are
// given in pieces in the order of the frame, starting right after its head (as the per-range
// interface writes them). Each record is decoded and checked (of any block size); a piece that
// ends inside a record or a payload is damaged with the truncation's message, at the block and
// the record's offset in the frame.
std::vector<uint8_t> encodeEndOfRecords(std::span<const std::span<const uint8_t>> pieces);

}  // namespace zarvo
