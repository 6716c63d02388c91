/*
 * Decodes single blocks, or the blocks under a byte range, from frames in a source that can be
 * read at any offset. find only locates a block; decode and range first put the frame's parameters
 * through admit and then decode through decodeInto, which writes one whole block into a buffer.
 * Progress runs through shared counters: decodedBefore_ and codedBefore_ cover the finished blocks
 * of the current call, and codedInBlock_ covers the block in work. Both entry points reset the
 * first two and set the report's total before decoding.
 */
#include "frame/block_access.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/failure.h"
#include "driver/byte_stream.h"
#include "frame/engine_plan.h"
#include "frame/frame_blocks.h"

namespace zarvo {

namespace {

// Room for count bytes in buffer, which holds capacity; what it held is not kept.
uint8_t* roomFor(std::unique_ptr<uint8_t[]>& buffer, size_t& capacity, uint64_t count) {
  // Where size_t is narrower than 64 bits, the casts below would cut a larger count short.
  if (count > SIZE_MAX) throw std::bad_alloc();
  // The buffer only grows: after a request for 400 bytes, one for 200 reuses the same memory.
  if (capacity < count) {
    buffer.reset();
    buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(count));
    capacity = static_cast<size_t>(count);
  }
  return buffer.get();
}

// A block's decoded bytes into the caller's buffer of its size; the decoder writes its size and
// no more, and checks the block's checksum before it returns.
struct BufferFill {
  uint8_t* at;
  uint64_t left;
  static int write(void* self, const void* data, size_t size) {
    auto* fill = static_cast<BufferFill*>(self);
    if (size > fill->left) throw std::logic_error("a block decoded past its size");
    // data may be null when size is 0, and memcpy must not get a null pointer.
    if (size == 0) return 0;
    std::memcpy(fill->at, data, size);
    fill->at += size;
    fill->left -= size;
    return 0;
  }
};

// Whether [blockStart, blockStart + blockBytes) holds a byte of [start, stop).
bool touches(uint64_t blockStart, uint64_t blockBytes, uint64_t start, uint64_t stop) {
  // Both ranges exclude their end: a block over [100, 200) does not touch [200, 300), because 200
  // > 200 is false.
  return blockStart < stop && blockStart + blockBytes > start;
}

}  // namespace

bool BlockAccess::find(uint64_t frameOffset, uint64_t block, FoundBlock& found) const {
  return locateBlock(source_, frameOffset, block, found.place, &found.params);
}

// The streaming reader's rules at a frame's head, before anything of the frame is decoded.
void BlockAccess::admit(const FrameParams& params) const {
  // A negative plainProfile asks for no particular profile, and framesAnyProfile lifts the demand
  // for frames.
  if (options_.plainProfile >= 0 && !options_.framesAnyProfile &&
      params.profile != static_cast<uint32_t>(options_.plainProfile)) {
    fatal(Failure::profileMismatch);
  }
  planEngine(params, 1, options_.memoryLimit, options_.explicitLimit, false);
}

void BlockAccess::reportBlock(void* self, int64_t doneBytes) {
  auto* access = static_cast<BlockAccess*>(self);
  // doneBytes counts within the current block only, so the finished blocks are added: after a
  // block of 100 bytes, 20 bytes into the next are reported as 120.
  access->options_.report.tell(access->decodedBefore_ + static_cast<uint64_t>(doneBytes),
                               access->codedBefore_ + access->codedInBlock_);
}

// out must have room for the entry's uncompressedBytes. The payload is used in place when the
// source can give a view of it, and is otherwise read into payload_, which is reused from block to
// block.
void BlockAccess::decodeInto(const FrameParams& params, const BlockPlace& place, uint8_t* out) {
  const BlockEntry& entry = place.entry;
  if (entry.compressedBytes > SIZE_MAX) throw std::bad_alloc();
  const auto payloadBytes = static_cast<size_t>(entry.compressedBytes);
  const uint8_t* payload = source_.viewAt(place.payloadOffset(), payloadBytes);
  if (payload == nullptr) {
    uint8_t* copy = roomFor(payload_, payloadCapacity_, payloadBytes);
    // The frame's walk found the payload whole; a file that has shrunk since ends inside it.
    if (!source_.readAt(place.payloadOffset(), copy, payloadBytes)) {
      frameFail(Failure::truncated, place.number, place.recordOffset, failureMessage(Failure::truncated));
    }
    payload = copy;
  }
  codedInBlock_ = 0;
  const BlockProgress progress{ProgressSink{nullptr, &BlockAccess::reportBlock, this}, &codedInBlock_};
  BufferFill fill{out, entry.uncompressedBytes};
  blockDecoderFor(params.profile)(payload, entry, params.option, memory_, progress,
                                  WriteCallback{&BufferFill::write, &fill}, place.number, place.recordOffset);
  // Reached only when the decoder has returned, so a block that fails is not counted as finished.
  decodedBefore_ += entry.uncompressedBytes;
  codedBefore_ += entry.compressedBytes;
  codedInBlock_ = 0;
  options_.report.tell(decodedBefore_, codedBefore_, true);
}

void BlockAccess::decode(const FoundBlock& found, uint8_t* out) {
  admit(found.params);
  decodedBefore_ = 0;
  codedBefore_ = 0;
  options_.report.total = found.place.entry.uncompressedBytes;
  options_.report.tell(0, 0);
  decodeInto(found.params, found.place, out);
}

// Works in two passes: the first reads layouts and admits the touched frames, the second decodes.
// Nothing is written until the range is known to lie within the frames' contents, so plain and
// pastTheEnd are returned with no output.
BlockAccess::Range BlockAccess::range(uint64_t start, uint64_t stop, const WriteChunk& write) {
  // The frames the range touches, found by reading every frame up to the one that holds its end.
  struct TouchedFrame {
    uint64_t offset;
    // Counted in decoded bytes across all frames before this one, whereas offset is a position in
    // the source.
    uint64_t contentsStart;
    FrameParams params;
  };
  std::vector<TouchedFrame> touched;
  uint64_t contentsBytes = 0;
  uint64_t decodeBytes = 0;
  uint64_t offset = 0;
  do {
    const uint64_t frameStart = contentsBytes;
    const auto count = [&](const BlockPlace& place) {
      if (touches(frameStart + place.startByte, place.entry.uncompressedBytes, start, stop)) {
        // A touched block counts in full, because it is decoded whole: with blocks of 100 bytes,
        // the range [150, 260) decodes 200 bytes to write 110.
        decodeBytes += place.entry.uncompressedBytes;
      }
    };
    FrameLayout layout;
    if (!readFrameLayout(source_, offset, layout, count)) break;
    if (!layout.framed) return Range::plain;
    // Keeps the sum below from wrapping around, which would misplace the later frames.
    if (layout.totalBytes > UINT64_MAX - contentsBytes) fatal(Failure::badFileSize);
    contentsBytes += layout.totalBytes;
    if (touches(frameStart, layout.totalBytes, start, stop)) {
      admit(layout.params);
      touched.push_back({offset, frameStart, layout.params});
    }
    offset += layout.frameBytes;
  } while (contentsBytes < stop && offset < source_.sizeBytes());
  // The frames ran out before the range did: contents of 300 bytes cannot serve a stop of 301.
  if (contentsBytes < stop) return Range::pastTheEnd;

  decodedBefore_ = 0;
  codedBefore_ = 0;
  options_.report.total = decodeBytes;
  options_.report.tell(0, 0);
  for (const TouchedFrame& frame : touched) {
    const auto decodeTouched = [&](const BlockPlace& place) {
      const uint64_t blockStart = frame.contentsStart + place.startByte;
      const uint32_t blockBytes = place.entry.uncompressedBytes;
      if (!touches(blockStart, blockBytes, start, stop)) return;
      // The next block overwrites this buffer, so write must be done with the bytes when it
      // returns.
      uint8_t* block = roomFor(decoded_, decodedCapacity_, blockBytes);
      decodeInto(frame.params, place, block);
      // from and to are relative to the block: for the range [150, 260), the block at 100 gives 50
      // to 100 and the block at 200 gives 0 to 60.
      const uint64_t to = std::min(stop, blockStart + blockBytes) - blockStart;
      for (uint64_t from = std::max(start, blockStart) - blockStart; from < to;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(to - from, streamBufferBytes));
        write(block + from, piece);
        from += piece;
      }
    };
    FrameLayout layout;
    // The decoding happens inside this second walk, as the callback is handed each block's place.
    readFrameLayout(source_, frame.offset, layout, decodeTouched);
  }
  return Range::decoded;
}

}  // namespace zarvo
