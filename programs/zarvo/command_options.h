// The command line of zarvo, parsed with getopt_long in the peers' spelling: what to do, how, and
// to which operands. Parsing prints its own messages (usage errors, --help, --version) and says
// whether the run goes on and with which status it ends otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarvo.h"

namespace zarvo::program {

enum class Mode { compress, decompress, test, list };

struct CommandOptions {
  Mode mode = Mode::compress;
  int option = 6;                    // memory option 0..9
  zarvo_profile profile = ZARVO_PROFILE_DEFAULT;
  bool toStandardOutput = false;     // -c
  std::optional<std::string> outputPath;  // -o FILE ("-": standard output)
  bool removeInput = false;          // --rm
  bool force = false;
  int threads = 0;                   // 0: every processor the process may use
  uint32_t blockBytes = 0;           // 0: the option's default
  uint64_t memlimitBytes = 0;        // 0: the library's default
  int verbosity = 1;                 // 0 with -q, 2 and up with -v
  bool progress = true;
  std::vector<std::string> operands; // empty: standard input
};

inline constexpr int maxThreads = 4096;

// What parsing decided: run with the options, or end at once with exitStatus.
struct ParseOutcome {
  bool run = false;
  int exitStatus = 0;
  CommandOptions options;
};

ParseOutcome parseCommandOptions(int argc, char** argv);

// A byte count with an optional binary suffix: "64KiB", "16MiB", "1GiB" (also "k", "K", "M", "G"
// and "KB", "MB", "GB" as the same powers of 1024). nullopt for anything else or a value that
// does not fit in 64 bits.
std::optional<uint64_t> parseSize(std::string_view text);

}  // namespace zarvo::program
