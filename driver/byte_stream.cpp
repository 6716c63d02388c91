/*
 * Moves bytes between a 64 KiB buffer and a stdio file, a callback or a vector, or works directly
 * in the caller's memory. next_ runs from buffer_ towards end_; when they meet, input calls refill
 * and output calls drain. A position is the stream offset of buffer_[0], held in bufferStart_ or
 * drained_, plus how far next_ has come, so that offset must move whenever the buffer is reloaded
 * or emptied. Nothing drains the output on destruction: whoever writes must call flush at the end.
 */
#include "driver/byte_stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zarvo {

ByteInput::ByteInput(std::FILE* file)
    : file_(file), storage_(new uint8_t[streamBufferBytes]) {
  buffer_ = next_ = end_ = storage_.get();
  const int64_t offset = ftello(file);
  fileStart_ = offset > 0 ? offset : 0;
}

// The whole block is the buffer and is not copied, so data must outlive the stream.
ByteInput::ByteInput(const uint8_t* data, size_t sizeBytes)
    : buffer_(data), next_(data), end_(data + sizeBytes), memorySize_(sizeBytes) {}

ByteInput::ByteInput(ReadCallback source, int64_t declaredBytes)
    : source_(source), declaredBytes_(declaredBytes), storage_(new uint8_t[streamBufferBytes]) {
  buffer_ = next_ = end_ = storage_.get();
}

int ByteInput::refill() {
  if (source_.read != nullptr) return refillFromCallback();
  if (file_ == nullptr) return -1;
  // Counts the old buffer before end_ is overwritten: after one full buffer it goes from 0 to
  // 65536.
  bufferStart_ += end_ - buffer_;
  errno = 0;
  size_t got = std::fread(storage_.get(), 1, streamBufferBytes, file_);
  next_ = buffer_;
  end_ = buffer_ + got;
  if (got == 0) {
    // Nothing read can mean the end or an error; only the file's error flag tells them apart.
    if (std::ferror(file_)) throwStreamError(StreamRole::input);
    return -1;
  }
  return *next_++;
}

// Fills the whole buffer, however little each call gives (a pipe or a socket may give a few bytes
// at a time), so that the first block is in the first buffer and seekStart can return to it.
int ByteInput::refillFromCallback() {
  // Leaving before bufferStart_ moves keeps an input shorter than the buffer in place, so
  // seekStart still works after its end.
  if (sourceEnded_) return -1;
  bufferStart_ += end_ - buffer_;
  size_t got = 0;
  while (got < streamBufferBytes) {
    const size_t room = streamBufferBytes - got;
    errno = 0;
    const ptrdiff_t count = source_.read(source_.context, storage_.get() + got, room);
    if (count == 0) {
      sourceEnded_ = true;
      break;
    }
    if (count < 0 || static_cast<size_t>(count) > room) throwStreamError(StreamRole::input);
    got += static_cast<size_t>(count);
  }
  next_ = buffer_;
  end_ = buffer_ + got;
  if (got == 0) return -1;
  return *next_++;
}

size_t ByteInput::read(uint8_t* dest, size_t byteCount) {
  size_t done = 0;
  while (done < byteCount) {
    if (next_ == end_) {
      int byte = refill();
      if (byte < 0) break;
      // refill has already consumed this byte, so it is stored here; the rest of the buffer
      // follows by memcpy.
      dest[done++] = static_cast<uint8_t>(byte);
      continue;
    }
    size_t chunk = std::min(static_cast<size_t>(end_ - next_), byteCount - done);
    std::memcpy(dest + done, next_, chunk);
    next_ += chunk;
    done += chunk;
  }
  return done;
}

void ByteInput::seekStart() {
  if (source_.read != nullptr) {
    if (bufferStart_ != 0) throw StreamError{StreamRole::input, ESPIPE};
    next_ = buffer_;
    return;
  }
  if (file_ == nullptr) {
    next_ = buffer_;
    return;
  }
  errno = 0;
  if (fseeko(file_, static_cast<off_t>(fileStart_), SEEK_SET) != 0) throwStreamError(StreamRole::input);
  std::clearerr(file_);
  bufferStart_ = 0;
  next_ = end_ = buffer_;
}

// A file or memory stream is left at its end, so seekStart must come before the next read; a
// callback stream does not move.
int64_t ByteInput::seekEndSize() {
  if (source_.read != nullptr) return declaredBytes_;
  if (file_ == nullptr) {
    next_ = end_;
    return static_cast<int64_t>(memorySize_);
  }
  if (std::fseek(file_, 0, SEEK_END) != 0) return -1;
  const int64_t end = ftello(file_);
  // With a start of 100, an end at 1000 gives 900 and an end at 60 gives 0.
  const int64_t size = end < 0 ? -1 : std::max<int64_t>(end - fileStart_, 0);
  bufferStart_ = size < 0 ? 0 : size;
  next_ = end_ = buffer_;
  return size;
}

ByteOutput::ByteOutput(std::FILE* file) : file_(file), storage_(new uint8_t[streamBufferBytes]) {
  buffer_ = next_ = storage_.get();
  end_ = buffer_ + streamBufferBytes;
}

ByteOutput::ByteOutput(std::vector<uint8_t>& sink)
    : sink_(&sink), storage_(new uint8_t[streamBufferBytes]) {
  buffer_ = next_ = storage_.get();
  end_ = buffer_ + streamBufferBytes;
}

ByteOutput::ByteOutput(WriteCallback sink) : writer_(sink), storage_(new uint8_t[streamBufferBytes]) {
  buffer_ = next_ = storage_.get();
  end_ = buffer_ + streamBufferBytes;
}

ByteOutput::ByteOutput(uint8_t* dest, size_t capacity)
    : fixed_(true), buffer_(dest), next_(dest), end_(dest + capacity) {}

void ByteOutput::drain() {
  // A fixed sink is drained only when it is full and another byte is due.
  if (fixed_) throw StreamError{StreamRole::output, ENOBUFS};
  size_t pending = static_cast<size_t>(next_ - buffer_);
  if (pending == 0) return;
  if (file_ != nullptr) {
    errno = 0;
    if (std::fwrite(buffer_, 1, pending, file_) != pending) throwStreamError(StreamRole::output);
  } else if (writer_.write != nullptr) {
    errno = 0;
    if (writer_.write(writer_.context, buffer_, pending) != 0) throwStreamError(StreamRole::output);
  } else {
    sink_->insert(sink_->end(), buffer_, next_);
  }
  // Reached only when the sink took the bytes; after a throw they stay buffered and a later flush
  // offers them again.
  drained_ += static_cast<int64_t>(pending);
  next_ = buffer_;
}

void ByteOutput::write(const uint8_t* source, size_t byteCount) {
  while (byteCount != 0) {
    // A fixed sink of 10 bytes given 12 takes 10, then throws here.
    if (next_ == end_) drain();
    size_t chunk = std::min(static_cast<size_t>(end_ - next_), byteCount);
    std::memcpy(next_, source, chunk);
    next_ += chunk;
    source += chunk;
    byteCount -= chunk;
  }
}

void ByteOutput::flush() {
  if (fixed_) return;  // the bytes are in place
  drain();
  if (file_ != nullptr) {
    errno = 0;
    if (std::fflush(file_) != 0) throwStreamError(StreamRole::output);
  }
}

}  // namespace zarvo
