// Limits: the largest input, the model's memory under a limited address space, and a standard
// error that stays quiet when it is not a terminal.
#include <filesystem>

#include "tests/cli/cli_harness.h"

namespace zarvo::cli {
namespace {

using namespace std::string_literals;

// Enough to start a program and to compress at option 0, far too little for option 9's 1542 MB.
constexpr uint64_t addressSpaceLimitBytes = uint64_t{1} << 30;

std::string programName(const testing::TestParamInfo<Program>& info) { return info.param.name; }

// ---- size limits (the inputs are sparse files, so they cost no disk)

class TooBigInput : public CliTest, public testing::WithParamInterface<std::tuple<Program, uint64_t>> {};

TEST_P(TooBigInput, RefusedBeforeOutputExists) {
  const auto& [program, sizeBytes] = GetParam();
  writeFile("big", "");
  std::filesystem::resize_file(path("big"), sizeBytes);
  const RunResult result = run(program, {"0", "big", "out"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, "input file too big\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(fileNames(), std::vector<std::string>{"big"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooBigInput,
                         testing::Combine(testing::ValuesIn(bothPrograms),
                                          testing::Values(uint64_t{2147483647}, uint64_t{2147483648},
                                                          uint64_t{1} << 32)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---- memory limits

class MemoryLimit : public CliTest, public testing::WithParamInterface<Program> {
 protected:
  void SetUp() override {
    if (sanitizedBuild) GTEST_SKIP() << "sanitized programs cannot start under an address-space limit";
    CliTest::SetUp();
  }
  RunResult runLimited(const std::vector<std::string>& args) const {
    return run(GetParam(), args, RunLimits{.addressSpaceBytes = addressSpaceLimitBytes});
  }
};

// Every allocation comes before the first coded byte leaves the coder, so only the header is
// written.
TEST_P(MemoryLimit, CompressingLeavesOnlyHeader) {
  writeFile("in", "a b");
  const RunResult result = runLimited({"9", "in", "in.zv"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, "out of memory\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(readFile("in.zv"), header('9', 3));
}

// With nothing to code, the model's tables are never created.
TEST_P(MemoryLimit, EmptyInputNeedsNoModelMemory) {
  writeFile("empty", "");
  const RunResult result = runLimited({"9", "empty", "empty.zv"});
  EXPECT_TRUE(isSummary(result.out, 0, 9, 0));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readFile("empty.zv"), header('9', 0) + "\0"s);
}

TEST_P(MemoryLimit, DecompressingLeavesEmptyOutput) {
  writeFile("in.zv", readDataFile("golden/expected/prose-64k."s + GetParam().name + "9.zv"));
  const RunResult result = runLimited({"d", "in.zv", "out"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, "out of memory\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(readFile("out"), "");
}

// The largest accepted input passes the size check: the run gets as far as the model's memory,
// with the size in the header. Coding 2 GiB would take half an hour, and the memory limit stops
// the run right there instead of a kill on a timer.
TEST_P(MemoryLimit, LargestInputPassesSizeCheck) {
  writeFile("big", "");
  std::filesystem::resize_file(path("big"), 2147483646);
  const RunResult result = runLimited({"9", "big", "big.zv"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, "out of memory\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(readFile("big.zv"), "\x6B\x5A\x03\x39\x7F\xFF\xFF\xFE"s);
}

INSTANTIATE_TEST_SUITE_P(Programs, MemoryLimit, testing::ValuesIn(bothPrograms), programName);

// ---- standard error when it is a pipe

class QuietStandardError : public CliTest, public testing::WithParamInterface<Program> {};

// Large enough for the progress display, which must appear only on a terminal.
TEST_P(QuietStandardError, LargeCompressionWritesNothingThere) {
  constexpr int64_t inputBytes = 6000000;
  writeFile("in", Bytes(inputBytes, '\0'));
  // A few seconds in a release build, much longer in a sanitized one on a busy machine.
  const RunResult result = run(GetParam(), {"0", "in", "in.zv"}, RunLimits{.timeoutSeconds = 600});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.err, "");
  const std::optional<Bytes> compressed = readFile("in.zv");
  ASSERT_TRUE(compressed.has_value());
  EXPECT_TRUE(isSummary(result.out, inputBytes, static_cast<int64_t>(compressed->size()), 9));
  EXPECT_EQ(result.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, QuietStandardError, testing::ValuesIn(bothPrograms), programName);

}  // namespace
}  // namespace zarvo::cli
