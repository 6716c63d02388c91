// The command line of zarvo, parsed with getopt_long in the peers' spelling: what to do, how, and
// to which operands. The program's own name sets the mode first (zvcat, unzarvo), then the
// options of the environment variable ZARVO_OPT, then the command line, so that the command line
// wins. Parsing prints its own messages (usage errors, --help, --version) and says whether the
// run goes on and with which status it ends otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarvo.h"

namespace zarvo::program {

enum class Mode { compress, decompress, test, list };

// --range=START:STOP: the bytes [start, stop) of the contents; no stop: to the end.
struct ContentRange {
  uint64_t start = 0;
  std::optional<uint64_t> stop;
  std::string text;  // as given, for messages
};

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
  std::string suffix;                // -S: the suffix written; empty: the format's own
  bool sparse = true;                // a restored regular file keeps runs of zeros as holes
  bool verifiedOutput = false;       // decompressing: write a block only once its checksum holds
  int verbosity = 1;                 // 0 with -q, -1 with -qq, 2 and up with -v
  bool progress = true;
  std::optional<ContentRange> range; // --range: restore only these bytes (-d, to -c or -o)
  std::vector<std::string> operands; // empty: standard input
};

inline constexpr int maxThreads = 4096;
inline constexpr char formatSuffix[] = ".zv";
inline constexpr char environmentVariable[] = "ZARVO_OPT";

// What parsing decided: run with the options, or end at once with exitStatus.
struct ParseOutcome {
  bool run = false;
  int exitStatus = 0;
  CommandOptions options;
};

// environmentOptions: the value of ZARVO_OPT, or null. Options only, split at white space; an
// operand there is a usage error.
ParseOutcome parseCommandOptions(int argc, char** argv, const char* environmentOptions);

// A byte count as xz spells it: decimal digits, then optionally k, m or g (either case), an i,
// and a B ("64k", "16MiB", "1GB", "4Ki"), each a power of 1024. A count past 64 bits is
// UINT64_MAX. nullopt for anything else.
std::optional<uint64_t> parseSize(std::string_view text);

// "START:STOP", "START:" (to the end) or ":STOP" (from the start), each side a size as parseSize
// reads it; nullopt for anything else. start may pass stop (the caller says so).
std::optional<ContentRange> parseRange(std::string_view text);

}  // namespace zarvo::program
