/*
 * Walks a frame's records through a RandomSource, which hides whether the bytes come from a buffer
 * or a file, and checks them with a RecordWalk. readFrameLayout drives the walk: head, then
 * readBlock for each block, then readEnd, with the walk carrying the running block count and total
 * from step to step. Payloads are jumped over by their recorded sizes. locateBlock and
 * framesTotalBytes are built on readFrameLayout, one catching a single place through the visitor,
 * the other stepping from frame to frame.
 */
#include "frame/frame_index.h"

#include <cerrno>
#include <cstring>
#include <sys/types.h>

#include "base/failure.h"
#include "driver/byte_stream.h"
#include "driver/container.h"
#include "frame/frame_blocks.h"
#include "frame/record_walk.h"

namespace zarvo {

RandomSource::RandomSource(const char* path) : file_(std::fopen(path, "rb")) {
  if (file_ == nullptr) throw StreamError{StreamRole::input, errno};
  if (fseeko(file_.get(), 0, SEEK_END) != 0) throw StreamError{StreamRole::input, errno};
  // The position after seeking to the end is the size. It is measured once, and later bounds tests
  // rely on it.
  const off_t size = ftello(file_.get());
  if (size < 0) throw StreamError{StreamRole::input, errno};
  sizeBytes_ = static_cast<uint64_t>(size);
}

bool RandomSource::readAt(uint64_t offset, void* dest, size_t count) const {
  // Testing the offset first keeps the subtraction from wrapping, and offset + count, which could
  // overflow, is never formed.
  if (offset > sizeBytes_ || count > sizeBytes_ - offset) return false;
  if (buffer_ != nullptr) {
    std::memcpy(dest, buffer_ + offset, count);
    return true;
  }
  // Although the method is const, it moves the file's one shared position, so calls on a file
  // source must not overlap between threads.
  if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) throw StreamError{StreamRole::input, errno};
  // A short read at the end of the file need not set errno, so EIO stands in for 0.
  if (std::fread(dest, 1, count, file_.get()) != count) throw StreamError{StreamRole::input, errno != 0 ? errno : EIO};
  return true;
}

const uint8_t* RandomSource::viewAt(uint64_t offset, size_t count) const {
  if (buffer_ == nullptr || offset > sizeBytes_ || count > sizeBytes_ - offset) return nullptr;
  return buffer_ + offset;
}

namespace {

// Callers pass the offset of the record being read, not the point where the data ran out.
[[noreturn]] void cut(uint64_t block, uint64_t offset) {
  frameFail(Failure::truncated, block, offset, failureMessage(Failure::truncated));
}

// The block record at offset and its payload's plain header, checked in the streaming reader's
// order: the record, the sizes, the running total, the payload's header against the record, and
// that the payload is all there.
BlockPlace readBlock(const RandomSource& source, RecordWalk& walk, uint64_t offset) {
  // The number and start byte are taken before the walk accepts this record, so they count just
  // the blocks ahead of it.
  BlockPlace place{walk.blocks(), offset, walk.totalBytes(), {}};
  uint8_t record[blockRecordBytes + headerBytes];
  if (!source.readAt(offset, record, blockRecordBytes)) cut(place.number, offset);
  place.entry = walk.blockRecord(record, offset);
  if (!source.readAt(place.payloadOffset(), record + blockRecordBytes, headerBytes)) cut(place.number, offset);
  checkPayloadHeader(record + blockRecordBytes, place.entry, walk.params().option, place.number, offset);
  // The header read above succeeded, so payloadOffset() is within the data and the subtraction
  // cannot wrap. A record at 16 has its payload at 41; in 141 bytes of data that payload may take
  // up to 100.
  if (place.entry.compressedBytes > source.sizeBytes() - place.payloadOffset()) cut(place.number, offset);
  return place;
}

// The end record at endOffset and the footer after it, piece by piece as the streaming reader
// takes them; returns the offset just past the footer.
uint64_t readEnd(const RandomSource& source, RecordWalk& walk, uint64_t endOffset) {
  uint64_t at = endOffset;
  const auto readPiece = [&](uint8_t* piece, size_t count) {
    if (!source.readAt(at, piece, count)) cut(walk.blocks(), endOffset);
    at += count;
  };
  uint8_t fields[endFixedBytes];
  readPiece(fields, endFixedBytes);
  walk.endFields(fields, endOffset);
  // Entries pass through one 20-byte buffer, so a long index is never held whole. The loop runs on
  // the number of blocks walked; two blocks make the end 25 + 40 + 4 + 12 = 81 bytes.
  for (uint64_t i = 0; i < walk.blocks(); ++i) {
    uint8_t entry[indexEntryBytes];
    readPiece(entry, indexEntryBytes);
    walk.indexEntry(entry);
  }
  uint8_t check[endCheckBytes];
  readPiece(check, endCheckBytes);
  walk.endCheck(check);
  uint8_t footer[frameFooterBytes];
  readPiece(footer, frameFooterBytes);
  walk.footer(footer);
  return at;
}

}  // namespace

bool readFrameLayout(const RandomSource& source, uint64_t frameOffset, FrameLayout& layout,
                     const BlockVisitor& eachBlock) {
  layout = FrameLayout{};
  if (frameOffset >= source.sizeBytes()) {
    if (frameOffset == 0) fatal(Failure::truncated);
    return false;
  }
  uint8_t head[frameHeadBytes] = {};
  const uint64_t available = source.sizeBytes() - frameOffset;
  const size_t headHave = static_cast<size_t>(available < frameHeadBytes ? available : frameHeadBytes);
  // The count was cut to what is available, so this read stays in bounds and its result needs no
  // test.
  source.readAt(frameOffset, head, headHave);
  const bool frameMagicSeen = mayStartFrame(head, headHave);
  if (frameOffset != 0 && !frameMagicSeen) frameFail(Failure::trailingBytes, 0, frameOffset, reasonTrailingBytes);
  if (startsPlainHeader(head, headHave)) {
    ByteInput in(head, headHave);
    const Header header = readHeader(in);
    layout.plainOption = static_cast<int>(header.optionChar - '0');
    layout.plainSize = static_cast<uint64_t>(header.size);
    // Plain data claims everything up to the end, so a caller stepping by frameBytes stops after
    // it.
    layout.frameBytes = available;
    return true;
  }
  if (!frameMagicSeen) fatal(Failure::notZarvoFile);
  if (headHave < frameHeadBytes) cut(0, frameOffset);
  RecordWalk walk;
  layout.params = walk.head(head, frameOffset);
  layout.framed = true;
  uint64_t position = frameOffset + frameHeadBytes;
  for (;;) {
    uint8_t tag = 0;
    // Only the tag is read here, to choose the record's kind; position stays on it because
    // readBlock and readEnd read the tag again as part of their record.
    if (!source.readAt(position, &tag, 1)) cut(walk.blocks(), position);
    if (walk.tag(tag, position) == RecordWalk::Record::end) break;
    const BlockPlace place = readBlock(source, walk, position);
    if (eachBlock) eachBlock(place);
    position = place.payloadOffset() + place.entry.compressedBytes;
  }
  const uint64_t frameEnd = readEnd(source, walk, position);
  layout.blocks = walk.blocks();
  layout.totalBytes = walk.totalBytes();
  layout.endOffset = position;
  layout.frameBytes = frameEnd - frameOffset;
  return true;
}

bool locateBlock(const RandomSource& source, uint64_t frameOffset, uint64_t block, BlockPlace& place,
                 FrameParams* params) {
  FrameLayout layout;
  const auto wanted = [&](const BlockPlace& each) {
    if (each.number == block) place = each;
  };
  // The walk does not stop at the wanted block, since a place counts only once the whole frame
  // holds. If the frame fails later, place may already have been written; if the block number is
  // too high, it is left alone.
  if (!readFrameLayout(source, frameOffset, layout, wanted) || !layout.framed || block >= layout.blocks) return false;
  if (params != nullptr) *params = layout.params;
  return true;
}

uint64_t framesTotalBytes(const RandomSource& source) {
  uint64_t total = 0;
  for (uint64_t offset = 0; offset < source.sizeBytes();) {
    FrameLayout frame;
    readFrameLayout(source, offset, frame);
    // Compared before adding, as the unsigned sum would wrap silently.
    if (frame.totalBytes > UINT64_MAX - total) fatal(Failure::badFileSize);
    total += frame.totalBytes;
    // This always moves forward: a frame is at least 57 bytes, and plain data covers the nonempty
    // rest.
    offset += frame.frameBytes;
  }
  return total;
}

}  // namespace zarvo
