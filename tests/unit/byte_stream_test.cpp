// Byte streams over a caller's callbacks and over a caller's fixed buffer: short reads fill whole
// buffers, the first block can be read again, the end and failures are told apart, and a full
// fixed buffer is never written past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/byte_stream.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes counting(size_t sizeBytes) {
  Bytes bytes(sizeBytes);
  for (size_t i = 0; i < sizeBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Gives at most chunkBytes a call; counts the calls after it has reported the end.
struct ChunkedSource {
  const Bytes* data;
  size_t chunkBytes;
  size_t position = 0;
  int callsAfterEnd = 0;
  bool ended = false;
  ptrdiff_t failWith = 0;  // returned instead of data once non-zero

  static ptrdiff_t read(void* self, void* dest, size_t capacity) {
    auto* source = static_cast<ChunkedSource*>(self);
    if (source->ended) ++source->callsAfterEnd;
    if (source->failWith != 0) return source->failWith;
    const size_t count = std::min({capacity, source->chunkBytes, source->data->size() - source->position});
    if (count != 0) std::memcpy(dest, source->data->data() + source->position, count);
    source->position += count;
    source->ended = count == 0;
    return static_cast<ptrdiff_t>(count);
  }
  ReadCallback callback() { return ReadCallback{&ChunkedSource::read, this}; }
};

TEST(CallbackInput, ShortReadsGiveEveryByteAndTheEndOnce) {
  for (size_t sizeBytes : {size_t{0}, size_t{1}, size_t{4096}, streamBufferBytes, streamBufferBytes + 3}) {
    SCOPED_TRACE(sizeBytes);
    const Bytes data = counting(sizeBytes);
    ChunkedSource source{&data, 13};
    ByteInput in(source.callback(), static_cast<int64_t>(sizeBytes));
    EXPECT_EQ(in.seekEndSize(), static_cast<int64_t>(sizeBytes));
    Bytes got;
    for (int byte = in.get(); byte >= 0; byte = in.get()) got.push_back(static_cast<uint8_t>(byte));
    EXPECT_EQ(in.get(), -1);
    EXPECT_EQ(got, data);
    EXPECT_EQ(in.position(), static_cast<int64_t>(sizeBytes));
    EXPECT_EQ(source.callsAfterEnd, 0);
  }
}

// What the text-mode check does: read the first block, go back, read everything.
TEST(CallbackInput, FirstBlockCanBeReadAgain) {
  const Bytes data = counting(100000);
  ChunkedSource source{&data, 1000};
  ByteInput in(source.callback(), 100000);
  uint8_t block[4096];
  ASSERT_EQ(in.read(block, sizeof block), sizeof block);
  in.seekStart();
  EXPECT_EQ(in.position(), 0);
  Bytes got(data.size());
  EXPECT_EQ(in.read(got.data(), got.size()), data.size());
  EXPECT_EQ(got, data);
  // Past the first buffer there is no way back.
  try {
    in.seekStart();
    FAIL() << "went back past the first buffer";
  } catch (const StreamError& failure) {
    EXPECT_EQ(failure.role, StreamRole::input);
    EXPECT_EQ(failure.errorNumber, ESPIPE);
  }
}

TEST(CallbackInput, FailureIsAReadErrorNotTheEnd) {
  const Bytes data = counting(10);
  for (ptrdiff_t failure : {ptrdiff_t{-1}, ptrdiff_t{-5}, static_cast<ptrdiff_t>(streamBufferBytes + 1)}) {
    SCOPED_TRACE(failure);
    ChunkedSource source{&data, 4};
    source.failWith = failure;
    ByteInput in(source.callback(), 10);
    errno = 0;
    try {
      in.get();
      FAIL() << "a failed read passed";
    } catch (const StreamError& error) {
      EXPECT_EQ(error.role, StreamRole::input);
      EXPECT_EQ(error.errorNumber, EIO);  // the callback did not set errno
    }
  }
}

// peek shows the bytes after the next one exactly where the buffer holds them (the callback's
// short reads fill whole buffers), -1 past the buffer's end or the input's, and reads nothing.
TEST(ByteInputPeek, ShowsBufferedBytesWithoutReading) {
  const size_t sizeBytes = 2 * streamBufferBytes + 3;
  const Bytes data = counting(sizeBytes);
  ChunkedSource source{&data, 5000};
  ByteInput in(source.callback(), static_cast<int64_t>(sizeBytes));
  EXPECT_EQ(in.peek(0), -1);  // nothing buffered yet
  EXPECT_EQ(source.position, 0u);
  for (size_t at = 0; at < sizeBytes; ++at) {
    ASSERT_EQ(in.get(), data[at]);
    const size_t readBefore = source.position;
    const size_t bufferEnd = std::min((at / streamBufferBytes + 1) * streamBufferBytes, sizeBytes);
    for (size_t offset = 0; offset < 3; ++offset) {
      const size_t later = at + 1 + offset;
      ASSERT_EQ(in.peek(offset), later < bufferEnd ? int{data[later]} : -1) << at << " + " << offset;
    }
    ASSERT_EQ(source.position, readBefore);
  }
  EXPECT_EQ(in.get(), -1);
}

struct CollectingSink {
  Bytes bytes;
  int calls = 0;
  int failOnCall = -1;
  static int write(void* self, const void* source, size_t byteCount) {
    auto* sink = static_cast<CollectingSink*>(self);
    if (sink->calls++ == sink->failOnCall) {
      errno = ENOSPC;
      return 1;
    }
    const auto* bytes = static_cast<const uint8_t*>(source);
    sink->bytes.insert(sink->bytes.end(), bytes, bytes + byteCount);
    return 0;
  }
};

TEST(CallbackOutput, WritesWholeBuffersAndReportsAFailure) {
  const Bytes data = counting(streamBufferBytes * 2 + 5);
  CollectingSink sink;
  ByteOutput out(WriteCallback{&CollectingSink::write, &sink});
  for (uint8_t byte : data) out.put(byte);
  EXPECT_EQ(sink.calls, 2);
  out.flush();
  EXPECT_EQ(sink.calls, 3);
  EXPECT_EQ(sink.bytes, data);

  CollectingSink failing;
  failing.failOnCall = 0;
  ByteOutput broken(WriteCallback{&CollectingSink::write, &failing});
  broken.write(data.data(), 10);
  try {
    broken.flush();
    FAIL() << "a failed write passed";
  } catch (const StreamError& error) {
    EXPECT_EQ(error.role, StreamRole::output);
    EXPECT_EQ(error.errorNumber, ENOSPC);
  }
}

TEST(FixedOutput, FillsToCapacityAndNeverPast) {
  uint8_t memory[16];
  std::memset(memory, 0xEE, sizeof memory);
  ByteOutput out(memory, 8);
  const Bytes data = counting(12);
  try {
    out.write(data.data(), data.size());
    FAIL() << "12 bytes went into 8";
  } catch (const StreamError& error) {
    EXPECT_EQ(error.role, StreamRole::output);
    EXPECT_EQ(error.errorNumber, ENOBUFS);
  }
  EXPECT_EQ(std::memcmp(memory, data.data(), 8), 0);
  for (size_t i = 8; i < sizeof memory; ++i) EXPECT_EQ(memory[i], 0xEE) << i;
  EXPECT_EQ(out.position(), 8);
  out.flush();  // nothing to hand on

  ByteOutput exact(memory, 4);
  for (uint8_t byte : {1, 2, 3, 4}) exact.put(byte);
  exact.flush();
  EXPECT_EQ(exact.position(), 4);
  EXPECT_THROW(exact.put(5), StreamError);
  ByteOutput none(nullptr, 0);
  EXPECT_THROW(none.put(0), StreamError);
}

}  // namespace
}  // namespace zarvo
