// The compressed file through the programs: header checks, text mode, and round trips.
#include <algorithm>
#include <cstdint>

#include "tests/cli/cli_harness.h"

namespace zarvo::cli {
namespace {

using namespace std::string_literals;

// The underscore keeps the joined name valid for GoogleTest; callers must pass a case name that is
// unique for the program and free of characters such as '-'.
std::string programAndCaseName(const char* programName, const std::string& caseName) {
  return std::string(programName) + "_" + caseName;
}

// ---- bad headers: a fixed message on standard output, and no output file

struct BadHeaderCase {
  const char* name;
  // The complete content of the file, not just its header; several rows end early to cut the
  // header at a chosen field.
  Bytes file;
  // Tells which field was refused: bytes 0 to 2 give "Not a zarvo file", byte 3 the memory option,
  // bytes 4 to 7 the file size. With three bytes, 6B 5A 03, the option is the first field missing,
  // so its message is expected.
  std::string message;
};
void PrintTo(const BadHeaderCase& testCase, std::ostream* os) { *os << testCase.name; }

class BadHeader : public CliTest, public testing::WithParamInterface<std::tuple<Program, BadHeaderCase>> {};

// A size with the top bit of byte 4 set is refused, so 80 00 00 00 fails. The message goes to
// standard output, while standard error stays empty.
TEST_P(BadHeader, RefusedBeforeOutputExists) {
  const auto& [program, bad] = GetParam();
  writeFile("bad.zv", bad.file);
  const RunResult result = run(program, {"d", "bad.zv", "out"});
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, bad.message);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
  // The output must not be opened until the whole header has passed, or "out" would be listed
  // here.
  EXPECT_EQ(fileNames(), std::vector<std::string>{"bad.zv"});
}

// The checks run in header order and stop at the first failure; end of input counts as a
// wrong byte.
const BadHeaderCase badHeaderCases[] = {
    {"EmptyFile", "", "Not a zarvo file\n"},
    {"WrongFirstMagicByte", "\x6A\x5A\x03\x30\x00\x00\x00\x00\x00"s, "Not a zarvo file\n"},
    {"WrongSecondMagicByte", "\x6B\x7A\x03\x30\x00\x00\x00\x00\x00"s, "Not a zarvo file\n"},
    {"Version2", "\x6B\x5A\x02\x30\x00\x00\x00\x00\x00"s, "Not a zarvo file\n"},
    {"Version4", "\x6B\x5A\x04\x30\x00\x00\x00\x00\x00"s, "Not a zarvo file\n"},
    {"EndAfterMagic", "\x6B\x5A"s, "Not a zarvo file\n"},
    {"PlainText", "hello, world\n", "Not a zarvo file\n"},
    {"OptionLetterA", "\x6B\x5A\x03\x61\x00\x00\x00\x00\x00"s, "Bad memory option (not 0..9)\n"},
    {"OptionBelowDigits", "\x6B\x5A\x03\x2F\x00\x00\x00\x00\x00"s, "Bad memory option (not 0..9)\n"},
    {"OptionAboveDigits", "\x6B\x5A\x03\x3A\x00\x00\x00\x00\x00"s, "Bad memory option (not 0..9)\n"},
    {"EndAfterVersion", "\x6B\x5A\x03"s, "Bad memory option (not 0..9)\n"},
    {"SevenBytes", "\x6B\x5A\x03\x30\x00\x00\x00"s, "Bad file size\n"},
    {"EndAfterOption", "\x6B\x5A\x03\x30"s, "Bad file size\n"},
    {"SizeByte80", "\x6B\x5A\x03\x30\x80\x00\x00\x00\x00"s, "Bad file size\n"},
    {"SizeByteFF", "\x6B\x5A\x03\x39\xFF\xFF\xFF\xFF\x00"s, "Bad file size\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadHeader,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(badHeaderCases)),
                         [](const auto& info) {
                           // Element 0 of the tuple is the program and element 1 the row, in the
                           // order given to Combine.
                           return programAndCaseName(std::get<0>(info.param).name, std::get<1>(info.param).name);
                         });

class BadHeaderOverExistingFile : public CliTest, public testing::WithParamInterface<Program> {};

// Opening "out" for writing too early would empty it. The tests above cannot show that loss,
// because no output exists before their run.
TEST_P(BadHeaderOverExistingFile, LeavesExistingOutputUntouched) {
  // Version byte 04 instead of 03 is the one header field at fault; the option '0' and the size 1
  // are valid.
  writeFile("bad.zv", "\x6B\x5A\x04\x30\x00\x00\x00\x01\x00"s);
  writeFile("out", "keep me");
  const RunResult result = run(GetParam(), {"d", "bad.zv", "out"});
  EXPECT_EQ(result.out, "Not a zarvo file\n");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(readFile("out"), "keep me");
}

INSTANTIATE_TEST_SUITE_P(Programs, BadHeaderOverExistingFile, testing::ValuesIn(bothPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- reference files: the programs write them byte for byte and restore their inputs

struct ReferenceCase {
  const char* stem;  // tests/data/golden/inputs/<stem>.bin
  // Serves three times: as the mode argument, as part of the reference file's name, and, less '0',
  // as the number for summaryMegabytes.
  char option;
};
void PrintTo(const ReferenceCase& testCase, std::ostream* os) { *os << testCase.stem << " option " << testCase.option; }

class ReferenceFile : public CliTest, public testing::WithParamInterface<std::tuple<Program, ReferenceCase>> {};

// Compares with stored files, so a change of the format or the model shows up even if both
// directions change together and round trips still pass.
TEST_P(ReferenceFile, WrittenExactlyAndRestored) {
  const auto& [program, reference] = GetParam();
  const Bytes input = readDataFile("golden/inputs/"s + reference.stem + ".bin");
  // Stem "a-space-b", program "a" and option '0' give golden/expected/a-space-b.a0.zv.
  const Bytes expected =
      readDataFile("golden/expected/"s + reference.stem + "." + program.name + reference.option + ".zv");
  // '3' - '0' is 3. One figure serves both runs, since decompressing must report the same
  // megabytes as compressing.
  const int megabytes = summaryMegabytes(reference.option - '0', static_cast<int64_t>(input.size()));
  writeFile("in", input);

  RunResult result = run(program, {std::string(1, reference.option), "in", "in.zv"});
  EXPECT_TRUE(
      isSummary(result.out, static_cast<int64_t>(input.size()), static_cast<int64_t>(expected.size()), megabytes));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  // EXPECT_TRUE on == keeps binary content out of the failure message, which EXPECT_EQ would
  // print. A missing file compares unequal and fails too.
  EXPECT_TRUE(readFile("in.zv") == expected) << "compressed file differs from the reference";

  // Decompresses the file just written, not the stored reference.
  result = run(program, {"d", "in.zv", "out"});
  EXPECT_TRUE(
      isSummary(result.out, static_cast<int64_t>(expected.size()), static_cast<int64_t>(input.size()), megabytes));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(readFile("out") == input) << "restored file differs from the input";
}

// The inputs where text mode is decided one way or the other: a-space-b is 61 20 62; only-31-32
// holds nothing but the two swapped values; text-4096 is exactly one first block; text-4096-e9
// has a byte of 128 or more just after the first block (still text); high-first has one at its
// start (not text); json-32k has spaces far beyond the first block.
const ReferenceCase referenceCases[] = {
    {"empty", '0'},     {"a-space-b", '0'},    {"a-space-b", '3'},  {"only-31-32", '0'}, {"only-31-32", '3'},
    {"text-4096", '0'}, {"text-4096-e9", '0'}, {"high-first", '0'}, {"high-first", '3'}, {"json-32k", '3'},
};

INSTANTIATE_TEST_SUITE_P(Golden, ReferenceFile,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(referenceCases)),
                         [](const auto& info) {
                           const ReferenceCase& reference = std::get<1>(info.param);
                           std::string stem = reference.stem;
                           // GoogleTest does not accept '-' in a test name. The option is added
                           // below because a stem can occur twice: a-space-b with option 3 ends in
                           // a_space_b_3.
                           std::replace(stem.begin(), stem.end(), '-', '_');
                           return programAndCaseName(std::get<0>(info.param).name, stem + "_" + reference.option);
                         });

// ---- round trips of generated inputs

// Deterministic text of words and spaces, with the bytes 31 and 32 both common.
Bytes generatedText(size_t sizeBytes, uint32_t seed) {
  // The list must keep ten entries to match the % 10 below.
  static const char* const words[] = {"the", "compressor", "models", "each", "bit", "\x1f", "of", "a", "file", "\n"};
  Bytes text;
  uint32_t state = seed;
  while (text.size() < sizeBytes) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined, so a seed gives the same bytes
    // on each platform.
    state = state * 1664525u + 1013904223u;
    // Takes the top eight bits, as the low bits of such a generator repeat after short periods.
    // Seed 1 gives state 1015568748, whose top byte is 60; 60 % 10 is 0, so the text starts with
    // "the".
    text += words[(state >> 24) % 10];
    text += ' ';
  }
  // The loop can overshoot by part of a word or its space. Cutting back gives the exact length, on
  // which the cases around the 4096-byte block depend.
  text.resize(sizeBytes);
  return text;
}

Bytes generatedBinary(size_t sizeBytes, uint32_t seed) {
  Bytes data(sizeBytes, '\0');
  uint32_t state = seed;
  for (char& byte : data) {
    // Bit 20 of the state picks the mask for its top byte. Seed 7 gives state 1025555898: the top
    // byte is 61 and bit 20 is 0, so 61 & 0x21 stores 33.
    state = state * 1664525u + 1013904223u;
    // About half the bytes any value, the others 0, 1, 32 or 33.
    byte = static_cast<char>((state >> 24) & ((state >> 20) & 1 ? 0xFF : 0x21));
  }
  return data;
}

struct RoundTripCase {
  const char* name;
  Bytes input;
};
// Prints the name alone, which keeps inputs of up to 65537 bytes out of the test output.
void PrintTo(const RoundTripCase& testCase, std::ostream* os) { *os << testCase.name; }

// The lengths place single bytes around the end of the first 4096-byte block. After 4095 bytes of
// text, the added space is the block's last byte and 31 the first beyond it; likewise E9 falls at
// index 4095 in one row and 4096 in the next.
const RoundTripCase roundTripCases[] = {
    {"OneByte", "\x20"},
    {"Text4095", generatedText(4095, 1)},
    {"Text4097EndingInSpaceAnd31", generatedText(4095, 2) + " \x1f"},
    {"HighByteEndsFirstBlock", generatedText(4095, 3) + "\xE9 \x1f "},
    {"HighByteAfterFirstBlockThenSpaces", generatedText(4096, 4) + "\xE9 \x1f " + generatedText(3000, 5)},
    {"Only31And32",
     [] {
       // Just the lowest bit of each generated byte decides: odd values such as 33 become 31, even
       // ones such as 0 become 32.
       Bytes data = generatedBinary(5000, 6);
       for (char& byte : data) byte = (byte & 1) ? '\x1f' : ' ';
       return data;
     }()},
    // One byte past the streams' 64 KiB buffers.
    {"Binary65537", generatedBinary(65537, 7)},
};

class RoundTrip : public CliTest, public testing::WithParamInterface<std::tuple<Program, char, RoundTripCase>> {};

// There is no reference file here, so the compressed size is taken from the file written and then
// checked against both summaries.
TEST_P(RoundTrip, RestoresInputAndReportsSizes) {
  const auto& [program, option, roundTrip] = GetParam();
  const auto inputBytes = static_cast<int64_t>(roundTrip.input.size());
  const int megabytes = summaryMegabytes(option - '0', inputBytes);
  writeFile("in", roundTrip.input);

  RunResult result = run(program, {std::string(1, option), "in", "in.zv"});
  const std::optional<Bytes> compressed = readFile("in.zv");
  ASSERT_TRUE(compressed.has_value());
  const auto compressedBytes = static_cast<int64_t>(compressed->size());
  // Checks the header apart from the round trip, which would still succeed if writer and reader
  // shared the same wrong layout.
  EXPECT_EQ(compressed->substr(0, 8), header(option, static_cast<uint32_t>(inputBytes)));
  EXPECT_TRUE(isSummary(result.out, inputBytes, compressedBytes, megabytes));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);

  result = run(program, {"d", "in.zv", "out"});
  EXPECT_TRUE(isSummary(result.out, compressedBytes, inputBytes, megabytes));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(readFile("out") == roundTrip.input) << "restored file differs from the input";
}

// Seven inputs with two options make 14 tests per program. The options are characters, as they go
// straight into the mode argument and the header.
INSTANTIATE_TEST_SUITE_P(Generated, RoundTrip,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::Values('0', '3'),
                                          testing::ValuesIn(roundTripCases)),
                         [](const auto& info) {
                           // The option has to be part of the name, or the two runs of one input
                           // would clash; OneByte with option 0 ends in 0_OneByte.
                           return programAndCaseName(
                               std::get<0>(info.param).name,
                               std::string(1, std::get<1>(info.param)) + "_" + std::get<2>(info.param).name);
                         });

}  // namespace
}  // namespace zarvo::cli
