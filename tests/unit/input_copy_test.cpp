// The copy of an input that cannot be measured by seeking: the bytes come back whole on either
// side of the memory bound, the size limit stops the reading at the first byte past it, and the
// temporary file is private and already unlinked while the copy is in use.
#include "driver/input_copy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes patternBytes(size_t sizeBytes) {
  Bytes bytes(sizeBytes);
  for (size_t i = 0; i < sizeBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  return bytes;
}

// A pipe whose writer, a thread, sends the given bytes and closes its end.
class FedPipe {
 public:
  explicit FedPipe(Bytes bytes) : bytes_(std::move(bytes)) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error(std::strerror(errno));
    reader_ = fdopen(ends[0], "rb");
    std::setvbuf(reader_, nullptr, _IONBF, 0);  // as the programs open their input
    writer_ = std::thread([fd = ends[1], &bytes = bytes_] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) break;
        done += static_cast<size_t>(written);
      }
      close(fd);
    });
  }
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
  ~FedPipe() {
    drainedBytes();
    writer_.join();
    std::fclose(reader_);
  }

  std::FILE* reader() const { return reader_; }
  // Reads what is left in the pipe to its end; lets the writer finish.
  size_t drainedBytes() {
    size_t count = 0;
    char chunk[65536];
    for (ssize_t got; (got = read(fileno(reader_), chunk, sizeof chunk)) > 0;) count += static_cast<size_t>(got);
    return count;
  }

 private:
  Bytes bytes_;
  std::FILE* reader_ = nullptr;
  std::thread writer_;
};

Bytes readAll(ByteInput in) {
  Bytes bytes;
  for (int byte = in.get(); byte >= 0; byte = in.get()) bytes.push_back(static_cast<uint8_t>(byte));
  return bytes;
}

// Points TMPDIR at a fresh directory for one test.
class InputCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarvo-copy-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* previous = std::getenv("TMPDIR");
    if (previous != nullptr) previousTmpdir_ = previous;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (previousTmpdir_) {
      setenv("TMPDIR", previousTmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::optional<std::string> previousTmpdir_;
};

constexpr size_t memoryBytes = 4096;

class InputCopySizes : public InputCopyTest, public testing::WithParamInterface<size_t> {};

TEST_P(InputCopySizes, GivesBackEveryByteInMemoryOrInAFile) {
  const Bytes input = patternBytes(GetParam());
  FedPipe pipe(input);
  const InputCopy copy = InputCopy::readToEnd(pipe.reader(), maxCompressibleBytes, memoryBytes);
  EXPECT_EQ(copy.sizeBytes(), static_cast<int64_t>(input.size()));
  EXPECT_EQ(copy.inFile(), input.size() > memoryBytes);
  EXPECT_TRUE(readAll(copy.stream()) == input);
  // The size a regular file would give, by seeking.
  ByteInput measured = copy.stream();
  EXPECT_EQ(measured.seekEndSize(), static_cast<int64_t>(input.size()));
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "the temporary file is still linked";
}

INSTANTIATE_TEST_SUITE_P(Sizes, InputCopySizes,
                         testing::Values(0, 1, memoryBytes - 1, memoryBytes, memoryBytes + 1, 3 * memoryBytes + 5,
                                         size_t{200000}));

struct LimitCase {
  const char* name;
  int64_t inputBytes;
  bool accepted;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class InputCopyLimit : public InputCopyTest, public testing::WithParamInterface<LimitCase> {};

constexpr int64_t limitBytes = 150000;  // not a multiple of the read size
constexpr size_t bytesBeyond = 70000;   // more than a pipe holds, so a read too many would show

// The byte after the limit is the last one read; whatever follows stays in the pipe.
TEST_P(InputCopyLimit, StopsReadingAtTheFirstBytePastTheLimit) {
  const LimitCase& c = GetParam();
  FedPipe pipe(patternBytes(static_cast<size_t>(c.inputBytes)));
  if (c.accepted) {
    EXPECT_EQ(InputCopy::readToEnd(pipe.reader(), limitBytes, memoryBytes).sizeBytes(), c.inputBytes);
    return;
  }
  try {
    InputCopy::readToEnd(pipe.reader(), limitBytes, memoryBytes);
    ADD_FAILURE() << "accepted an input over the limit";
  } catch (const FatalError& failure) {
    EXPECT_EQ(failure.failure, Failure::inputTooBig);
  }
  EXPECT_EQ(pipe.drainedBytes(), static_cast<size_t>(c.inputBytes - limitBytes - 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, InputCopyLimit,
                         testing::Values(LimitCase{"AtTheLimit", limitBytes, true},
                                         LimitCase{"OneOver", limitBytes + 1, false},
                                         LimitCase{"FarOver", limitBytes + 1 + bytesBeyond, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that never ends is read up to the limit and refused, not read forever.
TEST_F(InputCopyTest, EndlessDeviceEndsAtTheLimit) {
  std::FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  std::setvbuf(zero, nullptr, _IONBF, 0);
  try {
    InputCopy::readToEnd(zero, limitBytes, memoryBytes);
    ADD_FAILURE() << "accepted an endless input";
  } catch (const FatalError& failure) {
    EXPECT_EQ(failure.failure, Failure::inputTooBig);
  }
  std::fclose(zero);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// While the copy lives, its file is open, unlinked, and readable and writable by its owner alone.
TEST_F(InputCopyTest, TemporaryFileIsPrivateAndUnlinked) {
  const Bytes input = patternBytes(3 * memoryBytes);
  FedPipe pipe(input);
  const InputCopy copy = InputCopy::readToEnd(pipe.reader(), maxCompressibleBytes, memoryBytes);
  ASSERT_TRUE(copy.inFile());
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with((dir_ / "zarvo-").string())) continue;
    struct stat status {};
    ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_nlink, 0u);
    EXPECT_EQ(status.st_size, static_cast<off_t>(input.size()));
    ++found;
  }
  EXPECT_EQ(found, 1);
}

TEST_F(InputCopyTest, UnusableTemporaryDirectoryIsATemporaryFailure) {
  setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  EXPECT_STREQ(temporaryDirectory(), (dir_ / "missing").c_str());
  const Bytes input = patternBytes(memoryBytes + 1);
  FedPipe pipe(input);
  try {
    InputCopy::readToEnd(pipe.reader(), maxCompressibleBytes, memoryBytes);
    ADD_FAILURE() << "no temporary file, but no failure";
  } catch (const StreamError& failure) {
    EXPECT_EQ(failure.role, StreamRole::temporary);
    EXPECT_EQ(failure.errorNumber, ENOENT);
  }
  // Within the memory bound no file is needed.
  FedPipe small(patternBytes(memoryBytes));
  EXPECT_EQ(InputCopy::readToEnd(small.reader(), maxCompressibleBytes, memoryBytes).sizeBytes(),
            static_cast<int64_t>(memoryBytes));
}

TEST_F(InputCopyTest, EmptyTmpdirMeansTmp) {
  setenv("TMPDIR", "", 1);
  EXPECT_STREQ(temporaryDirectory(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_STREQ(temporaryDirectory(), "/tmp");
}

// A read error is the input's, not an end of input: a directory opens, but does not read.
TEST_F(InputCopyTest, ReadErrorIsTheInputs) {
  std::FILE* directory = std::fopen(dir_.c_str(), "rb");
  ASSERT_NE(directory, nullptr);
  try {
    InputCopy::readToEnd(directory);
    ADD_FAILURE() << "a read error passed for the end of input";
  } catch (const StreamError& failure) {
    EXPECT_EQ(failure.role, StreamRole::input);
    EXPECT_EQ(failure.errorNumber, EISDIR);
  }
  std::fclose(directory);
}

}  // namespace
}  // namespace zarvo
