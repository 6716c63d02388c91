// Failures that must not pass for success: a full disk, an output that is the input, an input
// that changes while it is read, and damaged or foreign compressed files.
#include <algorithm>
#include <filesystem>

#include "tests/cli/cli_harness.h"

namespace zarvo::cli {
namespace {

using namespace std::string_literals;

std::string programAndCaseName(const char* programName, const std::string& caseName) {
  return std::string(programName) + "_" + caseName;
}

uint32_t headerSize(const Bytes& file) {
  uint32_t size = 0;
  for (size_t i = 4; i < 8; ++i) size = (size << 8) | static_cast<uint8_t>(file[i]);
  return size;
}

// A decompression that ends as truncated keeps what was decoded before its stream ran out, never
// more than the header's size; every other one writes the header's size.
testing::AssertionResult hasExpectedSize(const RunResult& result, const Bytes& restored, uint32_t claimedSize) {
  const bool truncated = result.out == truncatedMessage;
  if (truncated ? restored.size() <= claimedSize : restored.size() == claimedSize) return testing::AssertionSuccess();
  return testing::AssertionFailure() << restored.size() << " bytes restored of the header's " << claimedSize
                                     << (truncated ? " after a truncated stream" : "");
}

// ---- write errors

struct WriteErrorCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const WriteErrorCase& testCase, std::ostream* os) { *os << testCase.name; }

class WriteError : public CliTest, public testing::WithParamInterface<std::tuple<Program, WriteErrorCase>> {};

TEST_P(WriteError, ReportedForOutputPathWithoutSummary) {
  const auto& [program, failure] = GetParam();
  writeFile("in", "a b");
  writeFile("text.zv", readDataFile("golden/expected/text-4096."s + program.name + "0.zv"));
  writeFile("zeros.zv", readDataFile("golden/expected/zeros-100k."s + program.name + "0.zv"));
  const RunResult result = run(program, failure.args);
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "/dev/full: No space left on device\n");
  EXPECT_EQ(result.exitStatus, 1);
}

const WriteErrorCase writeErrorCases[] = {
    {"Compressing", {"0", "in", "/dev/full"}},
    {"DecompressingFirstBlock", {"d", "text.zv", "/dev/full"}},
    // 100000 bytes fill the output buffer before the end, so the failure comes mid-loop.
    {"DecompressingBeyondBuffer", {"d", "zeros.zv", "/dev/full"}},
};

INSTANTIATE_TEST_SUITE_P(DevFull, WriteError,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(writeErrorCases)),
                         [](const auto& info) {
                           return programAndCaseName(std::get<0>(info.param).name, std::get<1>(info.param).name);
                         });

// ---- an output that is the input under another name

struct SameFileCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const SameFileCase& testCase, std::ostream* os) { *os << testCase.name; }

class SameFile : public CliTest, public testing::WithParamInterface<std::tuple<Program, SameFileCase>> {};

TEST_P(SameFile, RefusedAndInputUntouched) {
  const auto& [program, sameFile] = GetParam();
  const Bytes compressed = readDataFile("golden/expected/a-space-b."s + program.name + "0.zv");
  writeFile("in", "a b");
  writeFile("in.zv", compressed);
  std::filesystem::create_hard_link(path("in"), path("hard"));
  std::filesystem::create_hard_link(path("in.zv"), path("hard.zv"));
  std::filesystem::create_symlink("in", path("soft"));
  const RunResult result = run(program, sameFile.args);
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, "input and output are the same file\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(readFile("in"), "a b");
  EXPECT_TRUE(readFile("in.zv") == compressed);
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"hard", "hard.zv", "in", "in.zv", "soft"}));
}

const SameFileCase sameFileCases[] = {
    {"SamePath", {"0", "in", "in"}},
    {"OtherSpelling", {"0", "in", "./in"}},
    {"HardLink", {"0", "in", "hard"}},
    {"SymbolicLinkAsOutput", {"0", "in", "soft"}},
    {"SymbolicLinkAsInput", {"0", "soft", "in"}},
    {"DecompressingSamePath", {"d", "in.zv", "in.zv"}},
    {"DecompressingHardLink", {"d", "in.zv", "hard.zv"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SameFile,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(sameFileCases)),
                         [](const auto& info) {
                           return programAndCaseName(std::get<0>(info.param).name, std::get<1>(info.param).name);
                         });

// ---- an input whose size is not what reading it gives

class ChangingInput : public CliTest, public testing::WithParamInterface<Program> {};

// A file of the proc filesystem reports size 0 but has content: the header would promise an
// empty file.
TEST_P(ChangingInput, SizeThatDisagreesWithContentIsFatal) {
  if (!std::filesystem::exists("/proc/version")) GTEST_SKIP() << "no /proc/version";
  const RunResult result = run(GetParam(), {"0", "/proc/version", "out"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, "input file changed while compressing\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, ChangingInput, testing::ValuesIn(bothPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- damaged compressed files

enum class Verdict {
  truncated,  // "compressed data is truncated"
  trailing,   // "compressed data has trailing bytes"
  anyOutcome  // a summary, or either of the two messages
};

struct DamageCase {
  const char* name;
  Bytes (*damage)(const Bytes& wellFormed);
  Verdict verdict;
  size_t restoredPrefixBytes;  // bytes at the start of the output that must still be right
};
void PrintTo(const DamageCase& testCase, std::ostream* os) { *os << testCase.name; }

Bytes flipBit(Bytes file, size_t position, int bit) {
  file[position] = static_cast<char>(file[position] ^ (1 << bit));
  return file;
}

// A cut within the last few bytes of a file is left out: the shorter stream is often itself a
// well-formed stream of other data of the same size, which nothing in the stream can tell apart.
const DamageCase damageCases[] = {
    {"CutToHeader", [](const Bytes& file) { return file.substr(0, 8); }, Verdict::truncated, 0},
    {"CutAfterOneCodedByte", [](const Bytes& file) { return file.substr(0, 9); }, Verdict::truncated, 0},
    {"CutAt100", [](const Bytes& file) { return file.substr(0, 100); }, Verdict::truncated, 64},
    {"CutInHalf", [](const Bytes& file) { return file.substr(0, file.size() / 2); }, Verdict::truncated, 16384},
    {"CutEightShort", [](const Bytes& file) { return file.substr(0, file.size() - 8); }, Verdict::truncated, 32768},
    // 255 is what the decoder reads past the end anyway, so everything restores.
    {"OneByteFFAppended", [](const Bytes& file) { return file + "\xFF"; }, Verdict::trailing, 65536},
    {"FourZerosAppended", [](const Bytes& file) { return file + "\0\0\0\0"s; }, Verdict::trailing, 32768},
    {"FileAppendedToItself", [](const Bytes& file) { return file + file; }, Verdict::trailing, 32768},
    {"FlipFirstCodedBit", [](const Bytes& file) { return flipBit(file, 8, 7); }, Verdict::anyOutcome, 0},
    {"FlipSecondCodedByte", [](const Bytes& file) { return flipBit(file, 9, 0); }, Verdict::anyOutcome, 0},
    {"FlipMiddle", [](const Bytes& file) { return flipBit(file, file.size() / 2, 3); }, Verdict::anyOutcome, 16384},
    {"FlipLastByte", [](const Bytes& file) { return flipBit(file, file.size() - 1, 0); }, Verdict::anyOutcome, 32768},
    {"FlipOptionToOne", [](const Bytes& file) { return flipBit(file, 3, 0); }, Verdict::anyOutcome, 0},
    {"FlipSizeLowBit", [](const Bytes& file) { return flipBit(file, 7, 0); }, Verdict::anyOutcome, 32768},
};

class DamagedFile : public CliTest, public testing::WithParamInterface<std::tuple<Program, DamageCase>> {};

// A cut or extended file says so. A cut one stops where its stream ran out, an extended one is
// decoded to the header's size.
TEST_P(DamagedFile, DecodedAndReported) {
  const auto& [program, damageCase] = GetParam();
  const Bytes original = readDataFile("golden/inputs/prose-64k.bin");
  const Bytes damaged = damageCase.damage(readDataFile("golden/expected/prose-64k."s + program.name + "0.zv"));
  writeFile("damaged.zv", damaged);
  const RunResult result = run(program, {"d", "damaged.zv", "out"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.err, "");
  switch (damageCase.verdict) {
    case Verdict::truncated:
      EXPECT_EQ(result.out, truncatedMessage);
      EXPECT_EQ(result.exitStatus, 1);
      break;
    case Verdict::trailing:
      EXPECT_EQ(result.out, trailingMessage);
      EXPECT_EQ(result.exitStatus, 1);
      break;
    case Verdict::anyOutcome:
      if (result.exitStatus == 0) {
        EXPECT_TRUE(isSummary(result.out, static_cast<int64_t>(damaged.size()), headerSize(damaged),
                              summaryMegabytes(damaged[3] - '0', headerSize(damaged))));
      } else {
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_TRUE(result.out == truncatedMessage || result.out == trailingMessage) << result.out;
      }
      break;
  }
  const std::optional<Bytes> restored = readFile("out");
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(hasExpectedSize(result, *restored, headerSize(damaged)));
  EXPECT_TRUE(restored->substr(0, damageCase.restoredPrefixBytes) == original.substr(0, damageCase.restoredPrefixBytes))
      << "the output is wrong before the damage";
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(damageCases)),
                         [](const auto& info) {
                           return programAndCaseName(std::get<0>(info.param).name, std::get<1>(info.param).name);
                         });

// ---- a damaged size field that claims far more than the stream holds

struct SizeDamageCase {
  const char* name;
  Bytes (*damage)(const Bytes& wellFormed);
};
void PrintTo(const SizeDamageCase& testCase, std::ostream* os) { *os << testCase.name; }

const SizeDamageCase sizeDamageCases[] = {
    {"LargestSize", [](const Bytes& file) { return file.substr(0, 4) + "\x7F\xFF\xFF\xFF"s + file.substr(8); }},
    {"FlipBit6OfByte4", [](const Bytes& file) { return flipBit(file, 4, 6); }},
    {"FlipBit0OfByte4", [](const Bytes& file) { return flipBit(file, 4, 0); }},
    {"FlipBit7OfByte5", [](const Bytes& file) { return flipBit(file, 5, 7); }},
};

class DamagedSizeField : public CliTest, public testing::WithParamInterface<std::tuple<Program, SizeDamageCase>> {};

// Decoding stops where the stream runs out instead of writing up to 2 GB of garbage: the output is
// the original and the short tail decoded before the end of the stream was proven. The time bound
// only keeps a regression from hanging the suite (it would run for half an hour).
TEST_P(DamagedSizeField, StopsWhereTheStreamRunsOut) {
  const auto& [program, damageCase] = GetParam();
  const Bytes original = readDataFile("golden/inputs/prose-64k.bin");
  writeFile("damaged.zv", damageCase.damage(readDataFile("golden/expected/prose-64k."s + program.name + "0.zv")));
  const RunResult result = run(program, {"d", "damaged.zv", "out"}, RunLimits{.timeoutSeconds = 30});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, truncatedMessage);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
  const std::optional<Bytes> restored = readFile("out");
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(restored->starts_with(original));
  EXPECT_LT(restored->size(), original.size() + 4096);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedSizeField,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(sizeDamageCases)),
                         [](const auto& info) {
                           return programAndCaseName(std::get<0>(info.param).name, std::get<1>(info.param).name);
                         });

// ---- the reference files, decoded by the program that made them and by the other one

struct ReferenceFileName {
  std::string fileName;  // <stem>.<a|b><option>.zv under tests/data/golden/expected
  std::string stem() const { return fileName.substr(0, fileName.find('.')); }
  char program() const { return fileName[fileName.size() - 5]; }
  char option() const { return fileName[fileName.size() - 4]; }
};
void PrintTo(const ReferenceFileName& reference, std::ostream* os) { *os << reference.fileName; }

// Option 9 needs 1.5 GB per run; the files of options 0 and 3 cover every input.
std::vector<ReferenceFileName> referenceFiles() {
  std::vector<ReferenceFileName> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZARVO_TEST_DATA_DIR) + "/golden/expected")) {
    ReferenceFileName reference{entry.path().filename()};
    if (reference.option() != '9') files.push_back(reference);
  }
  std::sort(files.begin(), files.end(),
            [](const ReferenceFileName& x, const ReferenceFileName& y) { return x.fileName < y.fileName; });
  return files;
}

class ReferenceDecoding : public CliTest, public testing::WithParamInterface<ReferenceFileName> {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    file_ = readDataFile("golden/expected/" + GetParam().fileName);
    writeFile("in.zv", file_);
  }
  const Program& maker() const { return GetParam().program() == 'a' ? programA : programB; }
  int megabytes() const { return summaryMegabytes(GetParam().option() - '0', headerSize(file_)); }

  Bytes file_;
};

// A well-formed file of a program's own is never called damaged.
TEST_P(ReferenceDecoding, OwnProgramRestoresWithStatusZero) {
  const RunResult result = run(maker(), {"d", "in.zv", "out"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_TRUE(isSummary(result.out, static_cast<int64_t>(file_.size()), headerSize(file_), megabytes()));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(readFile("out") == readDataFile("golden/inputs/" + GetParam().stem() + ".bin"));
}

// The other program accepts the header and decodes the file with its own model; the stream then
// usually looks damaged to it, which is a right answer too.
TEST_P(ReferenceDecoding, OtherProgramDecodesItWithItsOwnModel) {
  const RunResult result = run(otherProgram(maker()), {"d", "in.zv", "out"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.err, "");
  if (result.exitStatus == 0) {
    EXPECT_TRUE(isSummary(result.out, static_cast<int64_t>(file_.size()), headerSize(file_), megabytes()));
  } else {
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.out == truncatedMessage || result.out == trailingMessage) << result.out;
  }
  const std::optional<Bytes> restored = readFile("out");
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(hasExpectedSize(result, *restored, headerSize(file_)));
}

INSTANTIATE_TEST_SUITE_P(Golden, ReferenceDecoding, testing::ValuesIn(referenceFiles()), [](const auto& info) {
  std::string name = info.param.stem() + "_" + info.param.program() + info.param.option();
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

}  // namespace
}  // namespace zarvo::cli
