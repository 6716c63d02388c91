// Framed data read at random, without decoding a payload: a frame's records walked from its head
// (34 bytes read a block: its record and its payload's plain header), then its end record and
// footer, all through the records' one decoder (RecordWalk). The verdict is the streaming
// reader's, at the same block and offset, for everything but what only decoding shows (a
// payload's coded stream and its checksum): data that ends inside the frame is truncated, a record
// or an end that does not hold is damaged, and bytes after a frame that do not begin a frame are
// trailing. Frame and block information, listing and seeking stand on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "frame/frame_format.h"

namespace zarvo {

// Framed data to read at any offset: a buffer the caller keeps, or a file opened by path.
class RandomSource {
 public:
  RandomSource(const uint8_t* data, uint64_t sizeBytes) : buffer_(data), sizeBytes_(sizeBytes) {}
  // StreamError{input} with the system's errno when it cannot be opened or measured.
  explicit RandomSource(const char* path);

  uint64_t sizeBytes() const { return sizeBytes_; }
  // All count bytes at offset, or false where the data ends before them; StreamError{input} when
  // a file cannot be read.
  bool readAt(uint64_t offset, void* dest, size_t count) const;
  // The count bytes at offset where they are in memory already (a buffer), so that a reader need
  // not copy them; null for a file, and where the data ends before them.
  const uint8_t* viewAt(uint64_t offset, size_t count) const;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  const uint8_t* buffer_ = nullptr;
  std::unique_ptr<std::FILE, FileCloser> file_;
  uint64_t sizeBytes_ = 0;
};

// Where a block lies: its number in its frame, the offset of its record from the start of the
// data, the uncompressed offset of its first byte within the frame, and its record's fields (its
// sizes and checksum). Its payload, a plain stream, is entry.compressedBytes at payloadOffset().
struct BlockPlace {
  uint64_t number = 0;
  uint64_t recordOffset = 0;
  uint64_t startByte = 0;
  BlockEntry entry{};

  uint64_t payloadOffset() const { return recordOffset + blockRecordBytes; }
};

// What the data at a frame's offset holds: a frame (its head's parameters, its blocks, its total)
// or plain data (its header's option and size, and everything from the offset on as its bytes).
struct FrameLayout {
  bool framed = false;
  FrameParams params{};
  int plainOption = 0;
  uint64_t plainSize = 0;
  uint64_t blocks = 0;
  uint64_t totalBytes = 0;
  uint64_t frameBytes = 0;  // from the head to the footer's end
  uint64_t endOffset = 0;   // of the end record
};

// Called with each block's place once its record and its payload's header hold, in order; the
// places are the frame's only once readFrameLayout has returned.
using BlockVisitor = std::function<void(const BlockPlace&)>;

// Reads and checks the frame at frameOffset (0 for the first; a later offset follows a frame, and
// there only a frame head may begin) into layout. Returns false, having read nothing, where
// frameOffset is at or past the end of data that is not empty: no frame begins there. No data at
// all is truncated, as the decoder says. Raises FrameError, FatalError and StreamError; a failure
// after the head leaves the head's fields (framed, params) in layout.
bool readFrameLayout(const RandomSource& source, uint64_t frameOffset, FrameLayout& layout,
                     const BlockVisitor& eachBlock = {});

// The place of block `block` of the frame at frameOffset, and where params is not null the
// frame's head, the whole frame read and checked as readFrameLayout does; false where no frame
// begins there, where the data is plain, or where the frame has no such block.
bool locateBlock(const RandomSource& source, uint64_t frameOffset, uint64_t block, BlockPlace& place,
                 FrameParams* params = nullptr);

// The uncompressed bytes of every frame in source, read one after another from offset 0 to the
// end; FatalError{badFileSize} where they add up past 64 bits.
uint64_t framesTotalBytes(const RandomSource& source);

}  // namespace zarvo
