// Runs the built programs as a user would: in a fresh scratch directory per test, with standard
// output and standard error captured through pipes, a time bound, and optionally a limit on the
// address space. Bytes are held in std::string, so files and outputs compare and print alike.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zarvo::cli {

using Bytes = std::string;

struct Program {
  const char* name;  // "a" or "b", for test names
  const char* path;
};
inline void PrintTo(const Program& program, std::ostream* os) { *os << "zarvo-" << program.name; }
inline constexpr Program programA{"a", ZARVO_A_PATH};
inline constexpr Program programB{"b", ZARVO_B_PATH};
inline constexpr Program bothPrograms[] = {programA, programB};

// The other program: it accepts this one's files, but decodes them with its own model.
inline const Program& otherProgram(const Program& program) {
  return std::string(program.name) == "a" ? programB : programA;
}

struct RunLimits {
  int timeoutSeconds = 60;         // the child is killed after this and the run counts as hung
  uint64_t addressSpaceBytes = 0;  // RLIMIT_AS of the child; 0 leaves it alone
};

struct RunResult {
  Bytes out;
  Bytes err;
  int exitStatus = -1;  // -1 unless the child exited normally
  int signal = 0;       // the signal that ended the child, if any
  bool timedOut = false;
};

// True when the programs are built with AddressSanitizer, which reserves far more address space
// than any limit that still lets the programs start.
#ifdef ZARVO_SANITIZED_BUILD
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif

inline const std::string usageText =
    "zarvo file compressor\n"
    "\n"
    "To compress:   zarvo N input output  (N=0..9, uses 6+3*2^N MB)\n"
    "To decompress: zarvo d input output  (needs same memory)\n";

inline const std::string truncatedMessage = "compressed data is truncated\n";
inline const std::string trailingMessage = "compressed data has trailing bytes\n";

// The summary's memory figure for option N: nothing but the mixer's 20480 bytes is allocated
// unless at least one bit is coded.
inline int summaryMegabytes(int option, int64_t inputBytes) { return inputBytes == 0 ? 0 : 3 * (1 << option) + 6; }

// Checks a whole summary line; only the elapsed seconds are matched by a pattern.
testing::AssertionResult isSummary(const std::string& out, int64_t bytesRead, int64_t bytesWritten, int megabytes);

// Reads a file of the test data folder.
Bytes readDataFile(const std::string& relativePath);

// The 8-byte header for an option character and a size.
Bytes header(char optionChar, uint32_t size);

// A run of the program was not ended by a signal or the time bound.
testing::AssertionResult endedNormally(const RunResult& result);

// Each test runs in a new scratch directory, which the program sees as its working directory,
// so that paths in command lines and messages are short relative names.
class CliTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  void writeFile(const std::string& name, const Bytes& bytes) const;
  std::optional<Bytes> readFile(const std::string& name) const;
  // The names in the scratch directory, sorted.
  std::vector<std::string> fileNames() const;

  RunResult run(const Program& program, const std::vector<std::string>& args, const RunLimits& limits = {}) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace zarvo::cli
