// Buffered byte streams over a stdio file, a block of memory or a caller's callback. The per-byte
// operations are inline and touch only the buffer; a file or a callback is read and written in
// blocks of streamBufferBytes. A failed read or write raises StreamError, so a read error never
// passes for end of input and a write error never passes for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/failure.h"

namespace zarvo {

inline constexpr size_t streamBufferBytes = size_t{64} << 10;

// A caller's source: read places up to capacity bytes at dest and returns how many, 0 at the end of
// the input, or a negative value on a failure (errno, when set, says which). It is called once per
// buffer refill, never per byte, and not again once it has returned 0.
struct ReadCallback {
  ptrdiff_t (*read)(void* context, void* dest, size_t capacity) = nullptr;
  void* context = nullptr;
};

// A caller's sink: write takes all byteCount bytes and returns 0, or returns non-zero on a failure.
// It is called once per full buffer and at the flush.
struct WriteCallback {
  int (*write)(void* context, const void* source, size_t byteCount) = nullptr;
  void* context = nullptr;
};

class ByteInput {
 public:
  // The stream starts where the file stands: seekStart returns there, and seekEndSize counts
  // from there (a file without a position starts at 0).
  explicit ByteInput(std::FILE* file);
  ByteInput(const uint8_t* data, size_t sizeBytes);
  // declaredBytes is what seekEndSize reports: a callback stream cannot be measured. The stream
  // can go back to its start only while its first buffer holds everything read so far, which is
  // all that the text-mode check needs.
  ByteInput(ReadCallback source, int64_t declaredBytes);

  // Next byte 0..255, or -1 at end of input.
  int get() {
    if (next_ != end_) [[likely]] return *next_++;
    return refill();
  }

  // The byte offset places after the next one, 0..255, when it is already in the buffer; -1
  // otherwise (not read yet, or past the end). Reads nothing and moves nothing.
  int peek(size_t offset) const {
    if (offset < static_cast<size_t>(end_ - next_)) return next_[offset];
    return -1;
  }

  // Up to byteCount bytes into dest; returns how many were read (fewer only at end of input).
  size_t read(uint8_t* dest, size_t byteCount);

  void seekStart();
  // Size found by seeking to the end, less the start (0 when the start is past the end); -1 when
  // the stream has no position.
  int64_t seekEndSize();
  // Bytes consumed from the start of the stream.
  int64_t position() const { return bufferStart_ + (next_ - buffer_); }

 private:
  int refill();

  int refillFromCallback();

  std::FILE* file_ = nullptr;  // null: memory or callback stream
  ReadCallback source_;        // read null: memory or file stream
  bool sourceEnded_ = false;   // the callback has returned 0
  int64_t declaredBytes_ = -1;
  std::unique_ptr<uint8_t[]> storage_;
  const uint8_t* buffer_ = nullptr;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t bufferStart_ = 0;  // stream offset of buffer_[0]
  int64_t fileStart_ = 0;    // file offset of stream offset 0
  size_t memorySize_ = 0;
};

class ByteOutput {
 public:
  explicit ByteOutput(std::FILE* file);
  explicit ByteOutput(std::vector<uint8_t>& sink);
  explicit ByteOutput(WriteCallback sink);
  // The bytes go straight into dest; one byte more than capacity raises StreamError (ENOBUFS) and
  // nothing is written past dest + capacity.
  ByteOutput(uint8_t* dest, size_t capacity);

  void put(uint8_t byte) {
    if (next_ == end_) [[unlikely]] drain();
    *next_++ = byte;
  }

  void write(const uint8_t* source, size_t byteCount);

  // Hands every buffered byte to the file and the file's buffer to the system.
  void flush();
  // Bytes written from the start of the stream.
  int64_t position() const { return drained_ + (next_ - buffer_); }

 private:
  void drain();

  std::FILE* file_ = nullptr;  // null: vector, callback or fixed sink
  std::vector<uint8_t>* sink_ = nullptr;
  WriteCallback writer_;
  bool fixed_ = false;  // the buffer is the caller's memory
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* buffer_ = nullptr;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  int64_t drained_ = 0;
};

}  // namespace zarvo
