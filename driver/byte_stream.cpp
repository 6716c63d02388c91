#include "driver/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zarvo {

namespace {

[[noreturn]] void raise(StreamRole role) {
  int errorNumber = errno != 0 ? errno : EIO;
  throw StreamError{role, errorNumber};
}

}  // namespace

ByteInput::ByteInput(std::FILE* file)
    : file_(file), storage_(new uint8_t[streamBufferBytes]) {
  buffer_ = next_ = end_ = storage_.get();
}

ByteInput::ByteInput(const uint8_t* data, size_t sizeBytes)
    : buffer_(data), next_(data), end_(data + sizeBytes), memorySize_(sizeBytes) {}

int ByteInput::refill() {
  if (file_ == nullptr) return -1;
  bufferStart_ += end_ - buffer_;
  errno = 0;
  size_t got = std::fread(storage_.get(), 1, streamBufferBytes, file_);
  next_ = buffer_;
  end_ = buffer_ + got;
  if (got == 0) {
    if (std::ferror(file_)) raise(StreamRole::input);
    return -1;
  }
  return *next_++;
}

size_t ByteInput::read(uint8_t* dest, size_t byteCount) {
  size_t done = 0;
  while (done < byteCount) {
    if (next_ == end_) {
      int byte = refill();
      if (byte < 0) break;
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
  if (file_ == nullptr) {
    next_ = buffer_;
    return;
  }
  errno = 0;
  if (std::fseek(file_, 0, SEEK_SET) != 0) raise(StreamRole::input);
  std::clearerr(file_);
  bufferStart_ = 0;
  next_ = end_ = buffer_;
}

int64_t ByteInput::seekEndSize() {
  if (file_ == nullptr) {
    next_ = end_;
    return static_cast<int64_t>(memorySize_);
  }
  if (std::fseek(file_, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(file_);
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

void ByteOutput::drain() {
  size_t pending = static_cast<size_t>(next_ - buffer_);
  if (pending == 0) return;
  if (file_ != nullptr) {
    errno = 0;
    if (std::fwrite(buffer_, 1, pending, file_) != pending) raise(StreamRole::output);
  } else {
    sink_->insert(sink_->end(), buffer_, next_);
  }
  drained_ += static_cast<int64_t>(pending);
  next_ = buffer_;
}

void ByteOutput::write(const uint8_t* source, size_t byteCount) {
  while (byteCount != 0) {
    if (next_ == end_) drain();
    size_t chunk = std::min(static_cast<size_t>(end_ - next_), byteCount);
    std::memcpy(next_, source, chunk);
    next_ += chunk;
    source += chunk;
    byteCount -= chunk;
  }
}

void ByteOutput::flush() {
  drain();
  if (file_ != nullptr) {
    errno = 0;
    if (std::fflush(file_) != 0) raise(StreamRole::output);
  }
}

}  // namespace zarvo
