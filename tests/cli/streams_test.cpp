// The programs in a pipeline, run through the shell as a user types them: pipes, FIFOs and
// /dev/stdin as the input to compress (the same bytes out as from a file of that input).
#include <cstdlib>
#include <filesystem>

#include "tests/cli/cli_harness.h"

namespace zarvo::cli {
namespace {

using namespace std::string_literals;

constexpr Program shellProgram{"sh", "/bin/sh"};

class StreamsTest : public CliTest {
 protected:
  // Runs a shell script in the scratch directory, with Z naming the program.
  RunResult shell(const Program& program, const std::string& script, const RunLimits& limits = {}) const {
    return run(shellProgram, {"-c", "Z='"s + program.path + "'\n" + script}, limits);
  }
  // Compresses a file of the scratch directory the ordinary way, as the reference.
  Bytes compressedReference(const Program& program, const std::string& name) const {
    const RunResult result = run(program, {"0", name, name + ".ref"}, RunLimits{.timeoutSeconds = 600});
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    return readFile(name + ".ref").value_or("");
  }
};

std::string caseName(const Program& program, const std::string& name) { return std::string(program.name) + "_" + name; }

// ---- pipes, FIFOs and /dev/stdin as the input to compress

struct PipeSource {
  const char* name;
  const char* script;  // compresses the file "data" into "x.zv" through the source
};
void PrintTo(const PipeSource& source, std::ostream* os) { *os << source.name; }

const PipeSource pipeSources[] = {
    {"DevStdinOnPipe", "cat data | \"$Z\" 0 /dev/stdin x.zv"},
    {"OtherDescriptorPipe", "cat data | \"$Z\" 0 /dev/fd/3 x.zv 3<&0 </dev/null"},
    {"Fifo", "mkfifo fifo && { cat data >fifo & } && \"$Z\" 0 fifo x.zv; status=$?; wait; exit $status"},
};

// Text sizes around the first block, and binary data beyond the memory bound of the copy, which
// then goes through a temporary file.
constexpr size_t pipeSizes[] = {0, 1, 4096, 4097, (size_t{2} << 20) + 1};

Bytes pipeData(size_t sizeBytes) {
  const Bytes source = readDataFile(sizeBytes <= 4097 ? "golden/inputs/prose-64k.bin" : "golden/inputs/elf-64k.bin");
  Bytes data;
  while (data.size() < sizeBytes) data += source;
  return data.substr(0, sizeBytes);
}

class PipeInput : public StreamsTest,
                  public testing::WithParamInterface<std::tuple<Program, PipeSource, size_t>> {};

TEST_P(PipeInput, CompressesAsAFileOfTheSameBytes) {
  const auto& [program, source, sizeBytes] = GetParam();
  writeFile("data", pipeData(sizeBytes));
  const Bytes expected = compressedReference(program, "data");
  std::filesystem::create_directory(path("tmp"));
  const RunResult result =
      shell(program, "TMPDIR=\"$PWD/tmp\"; export TMPDIR\n"s + source.script, RunLimits{.timeoutSeconds = 600});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(isSummary(result.out, static_cast<int64_t>(sizeBytes), static_cast<int64_t>(expected.size()),
                        summaryMegabytes(0, static_cast<int64_t>(sizeBytes))));
  EXPECT_TRUE(readFile("x.zv") == expected) << "differs from compressing the same bytes from a file";
  EXPECT_TRUE(std::filesystem::is_empty(path("tmp"))) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeInput,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(pipeSources),
                                          testing::ValuesIn(pipeSizes)),
                         [](const auto& info) {
                           return caseName(std::get<0>(info.param), std::get<1>(info.param).name) + "_" +
                                  std::to_string(std::get<2>(info.param));
                         });

struct TemporaryCase {
  const char* name;
  size_t inputBytes;
  bool succeeds;
};
void PrintTo(const TemporaryCase& testCase, std::ostream* os) { *os << testCase.name; }

class TemporaryDirectory : public StreamsTest,
                           public testing::WithParamInterface<std::tuple<Program, TemporaryCase>> {};

// A pipe within the memory bound needs no temporary directory; a longer one that cannot get its
// temporary file is reported for the directory, and nothing is created.
TEST_P(TemporaryDirectory, NeededOnlyBeyondTheMemoryBound) {
  const auto& [program, c] = GetParam();
  writeFile("data", Bytes(c.inputBytes, 'z'));
  const RunResult result = shell(program, "cat data | TMPDIR=missing \"$Z\" 0 /dev/stdin x.zv");
  ASSERT_TRUE(endedNormally(result));
  if (c.succeeds) {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(readFile("x.zv").has_value());
  } else {
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "missing: No such file or directory\n");
    EXPECT_EQ(fileNames(), std::vector<std::string>{"data"});
  }
}

const TemporaryCase temporaryCases[] = {
    {"AtTheMemoryBound", size_t{1} << 20, true},
    {"OneByteBeyond", (size_t{1} << 20) + 1, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, TemporaryDirectory,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(temporaryCases)),
                         [](const auto& info) { return caseName(std::get<0>(info.param), std::get<1>(info.param).name); });

}  // namespace
}  // namespace zarvo::cli
