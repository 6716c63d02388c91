// Buffered byte streams over a stdio file or a block of memory. The per-byte operations are
// inline and touch only the buffer; the file is read and written in blocks of bufferBytes.
// A failed read or write raises StreamError, so a read error never passes for end of input
// and a write error never passes for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/failure.h"

namespace zarvo {

inline constexpr size_t streamBufferBytes = size_t{64} << 10;

class ByteInput {
 public:
  explicit ByteInput(std::FILE* file);
  ByteInput(const uint8_t* data, size_t sizeBytes);

  // Next byte 0..255, or -1 at end of input.
  int get() {
    if (next_ != end_) [[likely]] return *next_++;
    return refill();
  }

  // Up to byteCount bytes into dest; returns how many were read (fewer only at end of input).
  size_t read(uint8_t* dest, size_t byteCount);

  void seekStart();
  // Size found by seeking to the end; -1 when the stream has no position.
  int64_t seekEndSize();
  // Bytes consumed from the start of the stream.
  int64_t position() const { return bufferStart_ + (next_ - buffer_); }

 private:
  int refill();

  std::FILE* file_ = nullptr;  // null: memory stream
  std::unique_ptr<uint8_t[]> storage_;
  const uint8_t* buffer_ = nullptr;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t bufferStart_ = 0;  // stream offset of buffer_[0]
  size_t memorySize_ = 0;
};

class ByteOutput {
 public:
  explicit ByteOutput(std::FILE* file);
  explicit ByteOutput(std::vector<uint8_t>& sink);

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

  std::FILE* file_ = nullptr;  // null: memory sink
  std::vector<uint8_t>* sink_ = nullptr;
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* buffer_ = nullptr;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
  int64_t drained_ = 0;
};

}  // namespace zarvo
