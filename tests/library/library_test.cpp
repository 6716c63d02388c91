// What the C test cannot see from C: the memory figure against the model's own count, and a C++
// exception from a callback, which must end as a status instead of crossing the interface.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "driver/codec.h"
#include "model/profile_a.h"
#include "model/profile_b.h"
#include "zarvo.h"

namespace zarvo {
namespace {

template <class Profile>
void checkMemoryFigure(zarvo_profile profile) {
  const std::vector<uint8_t> oneByte = {'x'};
  for (int option = 0; option <= 2; ++option) {
    uint32_t counted = 0;
    compressBuffer<Profile>(oneByte, static_cast<uint32_t>('0' + option), &counted);
    EXPECT_EQ(zarvo_memory_bytes(profile, option), counted) << "option " << option;
  }
}

TEST(LibraryMemoryFigure, IsWhatTheModelCounts) {
  checkMemoryFigure<ProfileA>(ZARVO_PROFILE_A);
  checkMemoryFigure<ProfileB>(ZARVO_PROFILE_B);
}

struct Source {
  std::vector<uint8_t> data = std::vector<uint8_t>(100000, 'a');
  size_t position = 0;
};

ptrdiff_t readSource(void* opaque, void* buffer, size_t capacity) {
  auto* source = static_cast<Source*>(opaque);
  const size_t count = std::min(capacity, source->data.size() - source->position);
  std::memcpy(buffer, source->data.data() + source->position, count);
  source->position += count;
  return static_cast<ptrdiff_t>(count);
}

int discard(void*, const void*, size_t) { return 0; }

TEST(LibraryCallbacks, ExceptionFromACallbackBecomesInternalError) {
  Source source;
  const zarvo_read_fn throwingRead = [](void*, void*, size_t) -> ptrdiff_t { throw std::runtime_error("read"); };
  const zarvo_write_fn throwingWrite = [](void*, const void*, size_t) -> int { throw 42; };
  const zarvo_progress_fn throwingProgress = [](void*, uint64_t, uint64_t) { throw std::logic_error("progress"); };
  EXPECT_EQ(zarvo_compress_stream(ZARVO_PROFILE_A, 0, source.data.size(), throwingRead, discard, nullptr, &source),
            ZARVO_INTERNAL_ERROR);
  source.position = 0;
  EXPECT_EQ(zarvo_compress_stream(ZARVO_PROFILE_A, 0, source.data.size(), readSource, throwingWrite, nullptr, &source),
            ZARVO_INTERNAL_ERROR);
  source.position = 0;
  EXPECT_EQ(
      zarvo_compress_stream(ZARVO_PROFILE_B, 0, source.data.size(), readSource, discard, throwingProgress, &source),
      ZARVO_INTERNAL_ERROR);
}

// A bad_alloc from a callback is the one exception with a meaning of its own.
TEST(LibraryCallbacks, BadAllocFromACallbackIsOutOfMemory) {
  Source source;
  const zarvo_write_fn failingWrite = [](void*, const void*, size_t) -> int { throw std::bad_alloc(); };
  EXPECT_EQ(zarvo_compress_stream(ZARVO_PROFILE_A, 0, source.data.size(), readSource, failingWrite, nullptr, &source),
            ZARVO_OUT_OF_MEMORY);
}

}  // namespace
}  // namespace zarvo
