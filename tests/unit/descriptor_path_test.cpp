// Which paths name an open descriptor, whatever links lead there, and which name a file; the
// duplicate a run uses shares the descriptor's position and append flag and leaves it open; a
// file stream starts where its descriptor stands.
#include "driver/descriptor_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/byte_stream.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder of its own. Descriptors from openFile stay open for the whole
// test and are closed in TearDown, just before the folder is removed.
class DescriptorPath : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zarvo-descriptor-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs the string's writable data, and dir_ is
    // taken from the pattern only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const int descriptor : opened_) close(descriptor);
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A file of the scratch folder holding text, open with flags, positioned at offset.
  int openFile(const std::string& name, const std::string& text, int flags, off_t offset) {
    const int descriptor = open(path(name).c_str(), flags | O_CREAT, 0600);
    EXPECT_GE(descriptor, 0) << std::strerror(errno);
    // The text goes in through the same descriptor, so flags must allow writing unless text is
    // empty; that is what lets a caller pass O_RDONLY.
    if (!text.empty()) {
      EXPECT_EQ(write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The write above moved the position, so it is set last. An offset past the end is accepted:
    // 15 in a file of 10 bytes.
    EXPECT_EQ(lseek(descriptor, offset, SEEK_SET), offset);
    opened_.push_back(descriptor);
    return descriptor;
  }
  std::string contents(const std::string& name) const {
    std::FILE* file = std::fopen(path(name).c_str(), "rb");
    std::string text;
    // c is an int so that a byte of 255 stays distinct from EOF. A file that cannot be opened
    // reads as empty text.
    for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    if (file != nullptr) std::fclose(file);
    return text;
  }

 private:
  fs::path dir_;
  std::vector<int> opened_;
};

TEST_F(DescriptorPath, NamesOnlyTheEntriesOfThisProcesssDescriptorFolder) {
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  // -1 stands for a path that names no descriptor. The number must be spelled plainly, so 01, +1
  // and 1x fail, and 99999999999 does not fit an int.
  const struct {
    std::string path;
    int descriptor;
  } cases[] = {
      {"/dev/stdin", 0},       {"/dev/stdout", 1},       {"/dev/stderr", 2},
      {"/dev/fd/0", 0},        {"/dev/fd/1", 1},         {"/dev/fd/57", 57},  // open or not
      {"/proc/self/fd/1", 1},  {own + "3", 3},           {"//dev/./fd//1", 1},
      {"/dev/fd/01", -1},      {"/dev/fd/+1", -1},       {"/dev/fd/1x", -1},
      {"/dev/fd/", -1},        {"/proc/self/fd", -1},    {"/dev/null", -1},
      {"/proc/1/fd/1", -1},    {"/dev/fd/99999999999", -1},
      {"/no/such/folder/1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(namedDescriptor(c.path.c_str()), c.descriptor) << c.path;
}

TEST_F(DescriptorPath, FollowsLinksToADescriptorButNotToAFile) {
  fs::create_directory(path("sub"));
  fs::create_symlink("/dev/stdout", path("out"));
  // A relative target counts from the link's own folder: sub/../out is out, which leads on to
  // /dev/stdout, so two links are followed.
  fs::create_symlink("../out", path("sub/relative"));
  // Here the link is the folder part of the path: fds/2 becomes /proc/self/fd/2.
  fs::create_symlink("/proc/self/fd", path("fds"));
  std::FILE* named = std::fopen(path("1").c_str(), "wb");  // a file that happens to be called 1
  ASSERT_NE(named, nullptr);
  std::fclose(named);
  fs::create_symlink("1", path("to-file"));
  // A link to itself has no end; the lookup has to give up with -1.
  fs::create_symlink("loop", path("loop"));
  EXPECT_EQ(namedDescriptor(path("out").c_str()), 1);
  EXPECT_EQ(namedDescriptor(path("sub/relative").c_str()), 1);
  EXPECT_EQ(namedDescriptor(path("fds/2").c_str()), 2);
  EXPECT_EQ(namedDescriptor(path("1").c_str()), -1);
  EXPECT_EQ(namedDescriptor(path("to-file").c_str()), -1);
  EXPECT_EQ(namedDescriptor(path("loop").c_str()), -1);
}

TEST_F(DescriptorPath, UsableOnlyWhenOpenInThatDirection) {
  const int readOnly = openFile("r", "", O_RDONLY, 0);
  const int writeOnly = openFile("w", "", O_WRONLY, 0);
  const int both = openFile("rw", "", O_RDWR, 0);
  const auto named = [](int descriptor) { return "/dev/fd/" + std::to_string(descriptor); };
  EXPECT_EQ(usableNamedDescriptor(named(readOnly).c_str(), Direction::read), readOnly);
  EXPECT_EQ(usableNamedDescriptor(named(readOnly).c_str(), Direction::write), -1);
  EXPECT_EQ(usableNamedDescriptor(named(writeOnly).c_str(), Direction::write), writeOnly);
  EXPECT_EQ(usableNamedDescriptor(named(writeOnly).c_str(), Direction::read), -1);
  EXPECT_EQ(usableNamedDescriptor(named(both).c_str(), Direction::read), both);
  EXPECT_EQ(usableNamedDescriptor(named(both).c_str(), Direction::write), both);
  // namedDescriptor returns 57 for this same path; only the usable variant asks whether it is
  // open.
  EXPECT_EQ(usableNamedDescriptor("/dev/fd/57", Direction::read), -1);  // not open here
}

TEST_F(DescriptorPath, DuplicateWritesWhereTheDescriptorStandsAndLeavesItOpen) {
  // From position 4, "ab" and then "c" replace 4, 5 and 6. With O_APPEND the position 2 has no
  // effect and all three bytes land after the 9.
  const int positioned = openFile("positioned", "0123456789", O_WRONLY, 4);
  const int appending = openFile("appending", "0123456789", O_WRONLY | O_APPEND, 2);
  for (const int descriptor : {positioned, appending}) {
    std::FILE* stream = openDuplicate(descriptor, Direction::write);
    ASSERT_NE(stream, nullptr) << std::strerror(errno);
    EXPECT_EQ(std::fwrite("ab", 1, 2, stream), 2u);
    // fclose flushes the buffered "ab", so it reaches the file before the "c" written directly
    // below.
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(write(descriptor, "c", 1), 1) << "the descriptor was closed";
  }
  EXPECT_EQ(contents("positioned"), "0123abc789");
  EXPECT_EQ(contents("appending"), "0123456789abc");
}

TEST_F(DescriptorPath, FileStreamStartsWhereTheDescriptorStands) {
  // size is what remains from the offset, 10 - 3 = 7, and 0 rather than -5 when the descriptor
  // stands at 15.
  const struct {
    off_t offset;
    int64_t size;
    std::string firstBytes;
  } cases[] = {{0, 10, "0123456789"}, {3, 7, "3456789"}, {10, 0, ""}, {15, 0, ""}};
  for (const auto& c : cases) {
    const int descriptor = openFile("in" + std::to_string(c.offset), "0123456789", O_RDWR, c.offset);
    std::FILE* stream = openDuplicate(descriptor, Direction::read);
    ASSERT_NE(stream, nullptr);
    ByteInput in(stream);
    EXPECT_EQ(in.seekEndSize(), c.size) << c.offset;
    // Start means where the descriptor stood, not the start of the file: with offset 3 the first
    // byte read is '3'.
    in.seekStart();
    uint8_t bytes[16];
    const size_t got = in.read(bytes, sizeof bytes);
    EXPECT_EQ(std::string(bytes, bytes + got), c.firstBytes) << c.offset;
    // The position counts from that same start, so offset 3 ends at 7, not 10.
    EXPECT_EQ(in.position(), static_cast<int64_t>(got));
    std::fclose(stream);
  }
}

}  // namespace
}  // namespace zarvo
