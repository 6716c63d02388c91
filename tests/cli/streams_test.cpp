// The programs in a pipeline, run through the shell as a user types them: standard output as the
// output (the data alone there, the summary and the messages on standard error), the standard
// descriptors used where they stand (after other output, appending, part-read), and pipes, FIFOs
// and /dev/stdin as the input to compress (the same bytes out as from a file of that input).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// ---- standard output as the output

// Where standard output goes: a file the shell redirects it to, a pipe into a file, or the
// harness's own pipe, which the result then holds.
enum class Sink { redirectedFile, pipeIntoFile, capturedPipe };

struct StdoutCase {
  const char* name;
  bool compressing;
  const char* outputPath;  // a name of standard output
  Sink sink;
};
void PrintTo(const StdoutCase& testCase, std::ostream* os) { *os << testCase.name; }

std::string stdoutScript(const std::string& command, Sink sink) {
  switch (sink) {
    case Sink::redirectedFile: return "exec " + command + " >x";
    case Sink::pipeIntoFile: return "{ " + command + "; echo $? >status; } | cat >x; exit \"$(cat status)\"";
    case Sink::capturedPipe: return "exec " + command;
  }
  return "";
}

class StandardOutput : public StreamsTest, public testing::WithParamInterface<std::tuple<Program, StdoutCase>> {};

TEST_P(StandardOutput, CarriesTheDataAloneAndTheSummaryGoesToStandardError) {
  const auto& [program, c] = GetParam();
  const Bytes original = readDataFile("golden/inputs/prose-64k.bin");
  writeFile("in", original);
  const Bytes compressed = compressedReference(program, "in");
  const std::string command = c.compressing ? "\"$Z\" 0 in "s + c.outputPath : "\"$Z\" d in.ref "s + c.outputPath;
  const RunResult result = shell(program, stdoutScript(command, c.sink));
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.exitStatus, 0);
  const auto inputBytes = static_cast<int64_t>(c.compressing ? original.size() : compressed.size());
  const auto outputBytes = static_cast<int64_t>(c.compressing ? compressed.size() : original.size());
  EXPECT_TRUE(isSummary(result.err, inputBytes, outputBytes, 9));
  const Bytes data = c.sink == Sink::capturedPipe ? result.out : readFile("x").value_or("(none)");
  if (c.sink != Sink::capturedPipe) {
    EXPECT_EQ(result.out, "");
  }
  EXPECT_TRUE(data == (c.compressing ? compressed : original)) << "the data differs from a run into a file";
}

const StdoutCase stdoutCases[] = {
    {"CompressIntoRedirectedFile", true, "/dev/stdout", Sink::redirectedFile},
    {"CompressIntoPipe", true, "/dev/stdout", Sink::pipeIntoFile},
    {"CompressIntoCapturedPipe", true, "/dev/fd/1", Sink::capturedPipe},
    {"DecompressIntoRedirectedFile", false, "/proc/self/fd/1", Sink::redirectedFile},
    {"DecompressIntoPipe", false, "/dev/stdout", Sink::pipeIntoFile},
    {"DecompressIntoCapturedPipe", false, "/dev/stdout", Sink::capturedPipe},
};

INSTANTIATE_TEST_SUITE_P(Cases, StandardOutput,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(stdoutCases)),
                         [](const auto& info) { return caseName(std::get<0>(info.param), std::get<1>(info.param).name); });

struct StdoutFailureCase {
  const char* name;
  const char* script;
  std::string out;
  std::string err;
};
void PrintTo(const StdoutFailureCase& testCase, std::ostream* os) { *os << testCase.name; }

class StandardOutputFailure : public StreamsTest,
                              public testing::WithParamInterface<std::tuple<Program, StdoutFailureCase>> {};

// A message never lands in the data; the usage text, printed before any output is considered,
// stays on standard output.
TEST_P(StandardOutputFailure, MessageGoesWhereTheDataDoesNot) {
  const auto& [program, c] = GetParam();
  writeFile("in", "a b");
  const RunResult result = shell(program, c.script);
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

const StdoutFailureCase stdoutFailureCases[] = {
    {"BadHeaderIntoCapturedPipe", "exec \"$Z\" d in /dev/stdout", "", "Not a zarvo file\n"},
    {"BadHeaderIntoRedirectedFile", "\"$Z\" d in /dev/stdout >x; status=$?; cat x; exit $status", "",
     "Not a zarvo file\n"},
    {"UsageError", "exec \"$Z\" D in /dev/stdout", usageText, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, StandardOutputFailure,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(stdoutFailureCases)),
                         [](const auto& info) { return caseName(std::get<0>(info.param), std::get<1>(info.param).name); });

// ---- paths that name the standard descriptors: the descriptor as it stands

struct DescriptorCase {
  const char* name;
  const char* script;                 // leaves its output in "x"
  std::vector<std::string> expected;  // the files whose bytes, in this order, "x" must hold
};
void PrintTo(const DescriptorCase& testCase, std::ostream* os) { *os << testCase.name; }

class NamedDescriptor : public StreamsTest, public testing::WithParamInterface<std::tuple<Program, DescriptorCase>> {};

// Files a and b, 1000 bytes of pre, and what the program makes of them at option 0: a.zv, b.zv,
// tail.zv (a without its first 1000 bytes), empty.zv, and pre+a.zv (pre, then a.zv).
TEST_P(NamedDescriptor, KeepsItsPositionAndAppendFlagAndNothingIsTruncated) {
  const auto& [program, c] = GetParam();
  const Bytes a = readDataFile("golden/inputs/prose-64k.bin");
  writeFile("a", a);
  writeFile("b", readDataFile("golden/inputs/elf-64k.bin"));
  writeFile("pre", a.substr(30000, 1000));
  writeFile("tail", a.substr(1000));
  writeFile("empty", "");
  for (const char* name : {"a", "b", "tail", "empty"}) {
    ASSERT_EQ(run(program, {"0", name, name + ".zv"s}).exitStatus, 0) << name;
  }
  writeFile("pre+a.zv", readFile("pre").value_or("") + readFile("a.zv").value_or(""));
  const RunResult result = shell(program, c.script);
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  Bytes expected;
  for (const std::string& name : c.expected) expected += readFile(name).value_or("(missing " + name + ")");
  const Bytes written = readFile("x").value_or("(none)");
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << "x differs from " << testing::PrintToString(c.expected);
}

// dd reads exactly its one block of 1000 bytes, as any filter before the program may.
const DescriptorCase descriptorCases[] = {
    // The output on descriptor 1.
    {"DecompressSequenceInOneRedirection", "{ \"$Z\" d a.zv /dev/stdout && \"$Z\" d b.zv /dev/fd/1; } >x", {"a", "b"}},
    {"DecompressLoop", "for f in a.zv b.zv; do \"$Z\" d \"$f\" /dev/stdout || exit; done >x", {"a", "b"}},
    {"DecompressAppend", "cp pre x && \"$Z\" d b.zv /proc/self/fd/1 >>x", {"pre", "b"}},
    {"DecompressAfterOtherOutput", "{ cat pre; \"$Z\" d a.zv /dev/stdout; } >x", {"pre", "a"}},
    {"CompressSequenceInOneRedirection", "{ \"$Z\" 0 a /dev/stdout && \"$Z\" 0 b /dev/fd/1; } >x", {"a.zv", "b.zv"}},
    {"CompressAppend", "cp pre x && \"$Z\" 0 b /dev/stdout >>x", {"pre", "b.zv"}},
    // The file itself by its own name is opened, and truncated, as any output path.
    {"DecompressIntoTheFileByName", "{ cat pre; \"$Z\" d a.zv x; } >x", {"a"}},
    // The input on descriptor 0, a regular file read from where it stands.
    {"CompressFromPastItsStart", "{ dd bs=1000 count=1 status=none of=/dev/null; \"$Z\" 0 /dev/stdin x; } <a",
     {"tail.zv"}},
    {"CompressFromItsEnd", "{ cat >/dev/null; \"$Z\" 0 /dev/fd/0 x; } <a", {"empty.zv"}},
    {"DecompressFromPastItsStart",
     "{ dd bs=1000 count=1 status=none of=/dev/null; \"$Z\" d /proc/self/fd/0 x; } <pre+a.zv", {"a"}},
    {"CompressTheFileByName", "{ dd bs=1000 count=1 status=none of=/dev/null; \"$Z\" 0 a x; } <a", {"a.zv"}},
    // Both at once: from standard input to standard output, each where it stands.
    {"DecompressBetweenStandardStreams",
     "{ dd bs=1000 count=1 status=none of=/dev/null; { cat pre; \"$Z\" d /dev/stdin /dev/stdout; } >x; } <pre+a.zv",
     {"pre", "a"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, NamedDescriptor,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(descriptorCases)),
                         [](const auto& info) { return caseName(std::get<0>(info.param), std::get<1>(info.param).name); });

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

// ---- whole pipelines

class Pipeline : public StreamsTest, public testing::WithParamInterface<Program> {};

// From standard input to standard output and back: two summaries on standard error, in order.
TEST_P(Pipeline, CompressAndDecompressBetweenStandardStreams) {
  const Bytes original = readDataFile("golden/inputs/src-64k.bin");
  writeFile("data", original);
  const Bytes compressed = compressedReference(GetParam(), "data");
  const RunResult result =
      shell(GetParam(), "\"$Z\" 0 /dev/stdin /dev/stdout <data | \"$Z\" d /dev/stdin /dev/stdout >restored");
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "");
  const size_t firstLineBytes = result.err.find('\n') + 1;
  EXPECT_TRUE(isSummary(result.err.substr(0, firstLineBytes), static_cast<int64_t>(original.size()),
                        static_cast<int64_t>(compressed.size()), 9));
  EXPECT_TRUE(isSummary(result.err.substr(firstLineBytes), static_cast<int64_t>(compressed.size()),
                        static_cast<int64_t>(original.size()), 9));
  EXPECT_TRUE(readFile("restored") == original);
}

// The two command lines of the manual, with tar on both sides.
TEST_P(Pipeline, TarBothWays) {
  if (system("command -v tar >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tar";
  std::filesystem::create_directories(path("dir/sub"));
  writeFile("dir/a.txt", readDataFile("golden/inputs/prose-64k.bin"));
  writeFile("dir/sub/b.bin", readDataFile("golden/inputs/elf-64k.bin"));
  const RunResult result = shell(GetParam(),
                                 "tar cf - dir | \"$Z\" 0 /dev/stdin dir.tar.zv >/dev/null &&\n"
                                 "mkdir restored && \"$Z\" d dir.tar.zv /dev/stdout 2>/dev/null | tar xf - -C restored &&\n"
                                 "cmp dir/a.txt restored/dir/a.txt && cmp dir/sub/b.bin restored/dir/sub/b.bin");
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Pipeline, testing::ValuesIn(bothPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarvo::cli
