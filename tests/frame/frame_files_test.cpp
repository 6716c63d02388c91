// The framed file functions between paths: the checks they share with the plain ones. A path that
// names a descriptor is that descriptor where it stands (appending, or read from its position), a
// pipe is read as its bytes come, and an output that is the input under any name is refused
// before anything is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/frame/frame_helpers.h"

namespace zarvo::frametest {
namespace {

namespace fs = std::filesystem;

class FrameFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(ZARVO_FRAME_SCRATCH) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const char* name) const { return (folder_ / name).string(); }

  void writeFile(const char* name, const Bytes& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  Bytes readFile(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Runs call with descriptor `target` (0 or 1) standing for the open file `descriptor`.
  template <class Call>
  static zarvo_status withStandard(int target, int descriptor, Call call) {
    std::fflush(stdout);
    const int saved = dup(target);
    EXPECT_GE(saved, 0) << std::strerror(errno);
    EXPECT_EQ(dup2(descriptor, target), target) << std::strerror(errno);
    const zarvo_status status = call();
    EXPECT_EQ(dup2(saved, target), target) << std::strerror(errno);
    close(saved);
    return status;
  }

  fs::path folder_;
};

Bytes concatenated(const Bytes& a, const Bytes& b) {
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  return both;
}

// /dev/stdout appended to a file that holds data keeps the data; /dev/stdin positioned past a
// prefix is read from there, and what is left is the total.
TEST_F(FrameFiles, StandardDescriptorsAreUsedWhereTheyStand) {
  const zarvo_params params = paramsFor(ZARVO_PROFILE_A, 16384);
  const Bytes input = mixedInput(70000);
  const Bytes frame = compress(params, input);
  const Bytes prefix = mixedInput(1000, 7);
  writeFile("in", concatenated(prefix, input));
  writeFile("zv", prefix);
  writeFile("out", prefix);

  uint64_t read = 0;
  uint64_t written = 0;
  const int in = open(path("in").c_str(), O_RDONLY);
  const int zv = open(path("zv").c_str(), O_WRONLY | O_APPEND);
  ASSERT_TRUE(in >= 0 && zv >= 0) << std::strerror(errno);
  ASSERT_EQ(lseek(in, static_cast<off_t>(prefix.size()), SEEK_SET), static_cast<off_t>(prefix.size()));
  EXPECT_EQ(withStandard(0, in, [&] {
              return withStandard(1, zv, [&] {
                return zarvo_compress2_file(&params, "/dev/stdin", "/dev/stdout", &read, &written);
              });
            }),
            ZARVO_OK);
  EXPECT_EQ(read, input.size());
  EXPECT_EQ(written, frame.size());
  EXPECT_TRUE(readFile("zv") == concatenated(prefix, frame));
  close(in);
  close(zv);

  // Back: the frame after the prefix, restored onto the end of another file with data.
  const int framed = open(path("zv").c_str(), O_RDONLY);
  const int out = open(path("out").c_str(), O_WRONLY | O_APPEND);
  ASSERT_TRUE(framed >= 0 && out >= 0) << std::strerror(errno);
  ASSERT_EQ(lseek(framed, static_cast<off_t>(prefix.size()), SEEK_SET), static_cast<off_t>(prefix.size()));
  EXPECT_EQ(withStandard(0, framed, [&] {
              return withStandard(1, out, [&] {
                return zarvo_decompress2_file(&params, "/dev/stdin", "/dev/stdout", &read, &written);
              });
            }),
            ZARVO_OK);
  EXPECT_EQ(read, frame.size());
  EXPECT_EQ(written, input.size());
  EXPECT_TRUE(readFile("out") == concatenated(prefix, input));
  close(framed);
  close(out);
}

// A pipe has no size: framed compression reads it as it comes, and the frame is the one a buffer
// gives; a pipe of framed data restores the same way.
TEST_F(FrameFiles, PipesNamedByDescriptor) {
  const zarvo_params params = paramsFor(ZARVO_PROFILE_B, 16384);
  const Bytes input = mixedInput(50000, 3);
  const Bytes frame = compress(params, input);
  const auto throughPipe = [&](const Bytes& bytes, const auto& call) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0) << std::strerror(errno);
    std::thread feeder([&] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t count = write(ends[1], bytes.data() + done, bytes.size() - done);
        if (count <= 0) break;
        done += static_cast<size_t>(count);
      }
      close(ends[1]);
    });
    const zarvo_status status = call("/dev/fd/" + std::to_string(ends[0]));
    feeder.join();
    close(ends[0]);
    return status;
  };
  uint64_t read = 0;
  uint64_t written = 0;
  EXPECT_EQ(throughPipe(input,
                        [&](const std::string& source) {
                          return zarvo_compress2_file(&params, source.c_str(), path("zv").c_str(), &read, &written);
                        }),
            ZARVO_OK);
  EXPECT_EQ(read, input.size());
  EXPECT_TRUE(readFile("zv") == frame);
  EXPECT_EQ(throughPipe(frame,
                        [&](const std::string& source) {
                          return zarvo_decompress2_file(&params, source.c_str(), path("out").c_str(), &read, &written);
                        }),
            ZARVO_OK);
  EXPECT_TRUE(readFile("out") == input);
}

// The output is the input by its own path, a symbolic link, a hard link and a descriptor open
// for writing: refused in both directions, and the input is left as it was.
TEST_F(FrameFiles, OutputThatIsTheInputIsRefused) {
  const zarvo_params params = paramsFor(ZARVO_PROFILE_A, 16384);
  const Bytes input = mixedInput(20000, 5);
  const Bytes frame = compress(params, input);
  for (const bool compressing : {true, false}) {
    SCOPED_TRACE(compressing ? "compress" : "decompress");
    const Bytes original = compressing ? input : frame;
    writeFile("file", original);
    fs::remove(path("link"));
    fs::remove(path("hard"));
    fs::create_symlink(path("file"), path("link"));
    fs::create_hard_link(path("file"), path("hard"));
    const int descriptor = open(path("file").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    for (const std::string& output :
         {path("file"), path("link"), path("hard"), "/dev/fd/" + std::to_string(descriptor)}) {
      SCOPED_TRACE(output);
      uint64_t read = 0;
      uint64_t written = 0;
      const zarvo_status status =
          compressing ? zarvo_compress2_file(&params, path("file").c_str(), output.c_str(), &read, &written)
                      : zarvo_decompress2_file(&params, path("file").c_str(), output.c_str(), &read, &written);
      EXPECT_EQ(status, ZARVO_SAME_FILE);
      EXPECT_TRUE(readFile("file") == original);
    }
    close(descriptor);
  }
}

// A directory is not an input, and a failed write is not success.
TEST_F(FrameFiles, DirectoryInputAndFullDeviceFail) {
  const zarvo_params params = paramsFor(ZARVO_PROFILE_A, 16384);
  writeFile("in", mixedInput(30000));
  uint64_t read = 0;
  uint64_t written = 0;
  EXPECT_EQ(zarvo_compress2_file(&params, folder_.c_str(), path("zv").c_str(), &read, &written), ZARVO_READ_ERROR);
  EXPECT_FALSE(fs::exists(path("zv")));
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(zarvo_compress2_file(&params, path("in").c_str(), "/dev/full", &read, &written), ZARVO_WRITE_ERROR);
  }
}

}  // namespace
}  // namespace zarvo::frametest
