// The command line: usage errors, --help and --version, how the mode argument is read, files that
// cannot be opened, and the summary line.
#include "tests/cli/cli_harness.h"

namespace zarvo::cli {
namespace {

using namespace std::string_literals;

// GoogleTest appends this to the test name, so the result must be unique within the suite and hold
// just letters, digits and underscores.
std::string programName(const testing::TestParamInfo<Program>& info) { return info.param.name; }

// ---- usage errors

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Failure messages then show the case name instead of a dump of the struct.
void PrintTo(const UsageCase& testCase, std::ostream* os) { *os << testCase.name; }

class UsageError : public CliTest, public testing::WithParamInterface<std::tuple<Program, UsageCase>> {};

// The file "in" exists, so a refusal cannot be put down to a missing input.
TEST_P(UsageError, PrintsUsageAndOpensNothing) {
  const auto& [program, usage] = GetParam();
  writeFile("in", "a b");
  const RunResult result = run(program, usage.args);
  // ASSERT leaves the test here, so the checks below are not made on a run that did not end
  // normally.
  ASSERT_TRUE(endedNormally(result));
  // A usage error prints the same text as --help and also on standard output; the exit status, 1
  // here and 0 there, tells the two apart.
  EXPECT_EQ(result.out, usageText);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 1);
  // Rows such as {"x", "in", "out"} name an output, so a program that opened it before checking
  // the mode would leave "out" in this list.
  EXPECT_EQ(fileNames(), std::vector<std::string>{"in"});
}

// Rows with three arguments fail on the first character of the mode: "-5" is judged by its '-',
// and "--help" in that place is a mode too, not an option. The other rows fail on the number of
// arguments, even where the mode itself is good, as with "0" or "d".
const UsageCase usageCases[] = {
    {"UpperCaseD", {"D", "in", "out"}},
    {"NegativeDigit", {"-5", "in", "out"}},
    {"EmptyMode", {"", "in", "out"}},
    {"LetterMode", {"x", "in", "out"}},
    {"NoArguments", {}},
    {"OneArgument", {"0"}},
    {"TwoArguments", {"0", "in"}},
    {"FourArguments", {"0", "in", "out", "extra"}},
    {"FiveArguments", {"d", "in", "out", "extra", "more"}},
    // Only the two long options alone are recognised.
    {"ShortHelp", {"-h"}},
    {"ShortVersion", {"-V"}},
    {"HelpMisspelt", {"--helpx"}},
    {"HelpWithArgument", {"--help", "in"}},
    {"VersionWithArgument", {"--version", "in"}},
    {"HelpAsMode", {"--help", "in", "out"}},
};

// Combine runs each row with each program. The name generator joins both names, because the row
// name alone would occur once per program and clash.
INSTANTIATE_TEST_SUITE_P(Cases, UsageError,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(usageCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- --help and --version

struct InformationCase {
  const char* name;
  const char* argument;
  bool versionLine;  // else the usage text
};
void PrintTo(const InformationCase& testCase, std::ostream* os) { *os << testCase.name; }

class Information : public CliTest, public testing::WithParamInterface<std::tuple<Program, InformationCase>> {};

TEST_P(Information, PrintedOnStandardOutputWithStatusZero) {
  const auto& [program, information] = GetParam();
  const RunResult result = run(program, {information.argument});
  ASSERT_TRUE(endedNormally(result));
  // The s suffix makes the first operand a std::string, so the + chain concatenates. The
  // conditional binds more loosely than +, so the whole chain is its first branch: "zarvo-", the
  // program's name, a space, the version and a newline.
  EXPECT_EQ(result.out, information.versionLine ? "zarvo-"s + program.name + " " + ZARVO_VERSION + "\n" : usageText);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  // The test writes no file beforehand, so a single name here would be one the program created.
  EXPECT_TRUE(fileNames().empty());
}

const InformationCase informationCases[] = {
    {"Help", "--help", false},
    {"Version", "--version", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Information,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(informationCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---- the mode argument and the summary line

class CommandLine : public CliTest, public testing::WithParamInterface<Program> {};

// Only the first character of the mode counts.
TEST_P(CommandLine, ModeTenCompressesWithOptionOneAndDxDecompresses) {
  writeFile("in", "a b");
  // Mode "10" is read as '1', thus option 1 and not ten.
  RunResult result = run(GetParam(), {"10", "in", "in.zv"});
  const std::optional<Bytes> compressed = readFile("in.zv");
  // The optional is dereferenced below, so a missing file has to end the test here.
  ASSERT_TRUE(compressed.has_value());
  // The eight header bytes are 6B 5A 03, the option as a character (31) and the size with its high
  // byte first (00 00 00 03).
  EXPECT_EQ(compressed->substr(0, 8), header('1', 3));
  EXPECT_TRUE(isSummary(result.out, 3, static_cast<int64_t>(compressed->size()), 12));
  EXPECT_EQ(result.exitStatus, 0);

  // The command line gives no option when decompressing. The summary must still show 12 as it did
  // for compressing, so the figure has to follow from the header.
  result = run(GetParam(), {"dx", "in.zv", "out"});
  EXPECT_TRUE(isSummary(result.out, static_cast<int64_t>(compressed->size()), 3, 12));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(readFile("out"), "a b");
}

// Nine bytes are the eight of the header and one of coded data, which is written even when there
// is nothing to code.
TEST_P(CommandLine, EmptyInputCompressesToNineBytesAndRestoresEmpty) {
  writeFile("empty", "");
  RunResult result = run(GetParam(), {"0", "empty", "empty.zv"});
  EXPECT_TRUE(isSummary(result.out, 0, 9, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  // Without the s suffix the literal would end at its first zero byte, after four of the nine
  // bytes.
  EXPECT_EQ(readFile("empty.zv"), "\x6B\x5A\x03\x30\x00\x00\x00\x00\x00"s);

  result = run(GetParam(), {"d", "empty.zv", "restored"});
  EXPECT_TRUE(isSummary(result.out, 9, 0, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
  // readFile gives an optional, and one without a value does not equal "", so this also proves
  // that the empty output file was created.
  EXPECT_EQ(readFile("restored"), "");
}

TEST_P(CommandLine, MillionBytesWithOptionFiveHaveTheDocumentedHeader) {
  writeFile("in", Bytes(1000000, 'x'));
  const RunResult result = run(GetParam(), {"5", "in", "in.zv"});
  const std::optional<Bytes> compressed = readFile("in.zv");
  ASSERT_TRUE(compressed.has_value());
  // 1000000 is 0x000F4240, stored high byte first as 00 0F 42 40; 0x35 is the character '5'. A
  // size written in the other byte order would fail here.
  EXPECT_EQ(compressed->substr(0, 8), "\x6B\x5A\x03\x35\x00\x0F\x42\x40"s);
  EXPECT_TRUE(isSummary(result.out, 1000000, static_cast<int64_t>(compressed->size()), 102));
  EXPECT_EQ(result.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, testing::ValuesIn(bothPrograms), programName);

// ---- files that cannot be opened: the system's report for the path on standard error

struct OpenFailureCase {
  const char* name;
  std::vector<std::string> args;
  // The complete expected text, with the path spelt as on the command line and the closing
  // newline.
  std::string err;
};
void PrintTo(const OpenFailureCase& testCase, std::ostream* os) { *os << testCase.name; }

class OpenFailure : public CliTest, public testing::WithParamInterface<std::tuple<Program, OpenFailureCase>> {};

TEST_P(OpenFailure, ReportsPathOnStandardErrorAndCreatesNothing) {
  const auto& [program, failure] = GetParam();
  writeFile("in", "a b");
  // A well-formed compressed empty file. Its header passes the checks, so the decompressing row
  // with "nodir/out" gets as far as opening the output.
  writeFile("in.zv", "\x6B\x5A\x03\x30\x00\x00\x00\x00\x00"s);
  std::filesystem::create_directory(path("dir"));
  const RunResult result = run(program, failure.args);
  ASSERT_TRUE(endedNormally(result));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, failure.err);
  EXPECT_EQ(result.exitStatus, 1);
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // several macro arguments. The names must stand in the order fileNames gives.
  EXPECT_EQ(fileNames(), (std::vector<std::string>{"dir", "in", "in.zv"}));
  // Looks inside "dir" as well, since a file put there would not show as a new name beside it.
  EXPECT_TRUE(std::filesystem::is_empty(path("dir")));
}

// Each row has one path that cannot be opened or read as a file, and the message must name that
// path and not the other one.
const OpenFailureCase openFailureCases[] = {
    {"MissingInputCompressing", {"0", "missing", "out"}, "missing: No such file or directory\n"},
    {"MissingInputDecompressing", {"d", "missing", "out"}, "missing: No such file or directory\n"},
    {"OutputInMissingDirCompressing", {"0", "in", "nodir/out"}, "nodir/out: No such file or directory\n"},
    {"OutputInMissingDirDecompressing", {"d", "in.zv", "nodir/out"}, "nodir/out: No such file or directory\n"},
    {"OutputIsDirectory", {"0", "in", "dir"}, "dir: Is a directory\n"},
    // A directory opens for reading; it must not pass for an empty input.
    {"InputIsDirectoryCompressing", {"3", "dir", "out"}, "dir: Is a directory\n"},
    {"InputIsDirectoryDecompressing", {"d", "dir", "out"}, "dir: Is a directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenFailure,
                         testing::Combine(testing::ValuesIn(bothPrograms), testing::ValuesIn(openFailureCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace zarvo::cli
