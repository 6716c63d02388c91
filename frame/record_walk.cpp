/*
 * Checks a frame against running state: blockRecord gathers count, bytes and digest, and the end
 * record's methods compare them with what the frame states. The calls follow the data's order,
 * since each relies on values stored by earlier ones.
 */
#include "frame/record_walk.h"

#include <cstring>

namespace zarvo {

FrameParams RecordWalk::head(const uint8_t in[frameHeadBytes], uint64_t frameOffset) {
  params_ = decodeHead(in, frameOffset);
  return params_;
}

RecordWalk::Record RecordWalk::tag(uint8_t tag, uint64_t offset) const {
  if (tag == blockTag) return Record::block;
  if (tag == endTag) return Record::end;
  frameFail(Failure::damaged, blocks_, offset, reasonRecordCheck);
}

BlockEntry RecordWalk::blockRecord(const uint8_t in[blockRecordBytes], uint64_t offset) {
  const BlockEntry entry = decodeBlockRecord(in, params_.blockBytes, blocks_, offset);
  // Tested before the digest, total and count change, so that the failure names this block.
  if (totalBytes_ + entry.uncompressedBytes > maxFrameTotalBytes) {
    frameFail(Failure::damaged, blocks_, offset, reasonBadSizes);
  }
  // Leaves the tag out, so that the digest covers the same bytes as the index entries and endCheck
  // can compare the two.
  recordsDigest_.add(in + tagBytes, indexEntryBytes);
  totalBytes_ += entry.uncompressedBytes;
  ++blocks_;
  return entry;
}

void RecordWalk::endMismatch() const { frameFail(Failure::damaged, blocks_, endOffset_, reasonEndRecord); }

void RecordWalk::endFields(const uint8_t in[endFixedBytes], uint64_t offset) {
  endOffset_ = offset;
  statedTotal_ = loadLittle(in + 9, 8);
  statedDigest_ = loadLittle(in + 17, 8);
  endCheck_.reset();
  endCheck_.add(in, endFixedBytes);
  indexDigest_.reset();
  // Tested before any index entry is taken, as blocks_ says how many follow.
  if (loadLittle(in + 1, 8) != blocks_) endMismatch();
}

void RecordWalk::indexEntry(const uint8_t in[indexEntryBytes]) {
  indexDigest_.add(in, indexEntryBytes);
  endCheck_.add(in, indexEntryBytes);
}

void RecordWalk::endCheck(const uint8_t in[endCheckBytes]) {
  const uint64_t recordsDigest = recordsDigest_.digest();
  // The check field holds the digest's low 32 bits only.
  if (loadLittle(in, 4) != static_cast<uint32_t>(endCheck_.digest()) || statedTotal_ != totalBytes_ ||
      statedDigest_ != recordsDigest || indexDigest_.digest() != recordsDigest) {
    endMismatch();
  }
}

void RecordWalk::footer(const uint8_t in[frameFooterBytes]) {
  if (loadLittle(in, 8) != endFixedBytes + indexEntryBytes * blocks_ + endCheckBytes ||
      std::memcmp(in + 8, frameEndMagic, sizeof frameEndMagic) != 0) {
    endMismatch();
  }
}

}  // namespace zarvo
