// What the C test cannot see from C: the memory figure against the model's own count, a C++
// exception from a callback, which must end as a status instead of crossing the interface, and
// the file functions on paths that name descriptors the caller holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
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

// The caller's descriptors stay open and keep their flags; each call reads or writes from where
// its descriptor stands, as the programs do with /dev/stdin and /dev/stdout.
TEST(LibraryFiles, PathsNamingADescriptorUseItWhereItStands) {
  std::string folder = (std::filesystem::temp_directory_path() / "zarvo-library-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr) << std::strerror(errno);
  const std::string prefix = "kept before the data ";
  std::vector<uint8_t> original(5000);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>("zarvo files "[i % 12] + i / 700);
  const auto openScratch = [&](const char* name, int flags) {
    return open((folder + "/" + name).c_str(), flags | O_CREAT, 0600);
  };
  const auto named = [](int descriptor) { return "/dev/fd/" + std::to_string(descriptor); };
  // The input, past a prefix it is positioned after; the output appends to a prefix.
  const int input = openScratch("in", O_RDWR);
  const int compressed = openScratch("zv", O_RDWR | O_APPEND);
  const int restored = openScratch("out", O_WRONLY | O_APPEND);
  ASSERT_TRUE(input >= 0 && compressed >= 0 && restored >= 0) << std::strerror(errno);
  for (const int descriptor : {input, compressed, restored}) {
    ASSERT_EQ(write(descriptor, prefix.data(), prefix.size()), static_cast<ssize_t>(prefix.size()));
  }
  ASSERT_EQ(write(input, original.data(), original.size()), static_cast<ssize_t>(original.size()));
  ASSERT_EQ(lseek(input, static_cast<off_t>(prefix.size()), SEEK_SET), static_cast<off_t>(prefix.size()));

  uint64_t bytesRead = 0;
  uint64_t bytesWritten = 0;
  const std::string compressedPath = "/proc/self/fd/" + std::to_string(compressed);
  ASSERT_EQ(zarvo_compress_file(ZARVO_PROFILE_B, 1, named(input).c_str(), compressedPath.c_str(), nullptr, nullptr,
                                &bytesRead, &bytesWritten),
            ZARVO_OK);
  EXPECT_EQ(bytesRead, original.size());
  const std::vector<uint8_t> expected = compressBuffer<ProfileB>(original, '1');
  EXPECT_EQ(bytesWritten, expected.size());
  // Appending moved the position to the end; back to the compressed data after the prefix.
  ASSERT_EQ(lseek(compressed, static_cast<off_t>(prefix.size()), SEEK_SET), static_cast<off_t>(prefix.size()));
  ASSERT_EQ(zarvo_decompress_file(ZARVO_PROFILE_B, named(compressed).c_str(), named(restored).c_str(), nullptr,
                                  nullptr, &bytesRead, &bytesWritten),
            ZARVO_OK);
  EXPECT_EQ(bytesRead, expected.size());
  EXPECT_EQ(bytesWritten, original.size());

  const auto contents = [&](const char* name) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen((folder + "/" + name).c_str(), "rb");
    for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    if (file != nullptr) std::fclose(file);
    return bytes;
  };
  std::vector<uint8_t> withPrefix(prefix.begin(), prefix.end());
  std::vector<uint8_t> compressedFile = withPrefix;
  compressedFile.insert(compressedFile.end(), expected.begin(), expected.end());
  EXPECT_TRUE(contents("zv") == compressedFile);
  std::vector<uint8_t> restoredFile = withPrefix;
  restoredFile.insert(restoredFile.end(), original.begin(), original.end());
  EXPECT_TRUE(contents("out") == restoredFile);
  for (const int descriptor : {input, compressed, restored}) {
    EXPECT_NE(fcntl(descriptor, F_GETFD), -1) << "the caller's descriptor was closed";
    close(descriptor);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zarvo
