/*
 * Turns the argument vector into a filled CommandOptions, or into an early end with a status.
 * getopt_long hands over one option at a time and a switch stores it, so a later option overrides
 * an earlier one that sets the same field. Number and size arguments go through parseCount and
 * parseSize, which give nullopt for text they refuse. The outcome starts as a failure that does
 * not run, so a refused value needs only its message and a return. Operands are collected once the
 * options are used up, and the checks of -o against them and against -c come last.
 */
#include "programs/zarvo/command_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "programs/version.h"

namespace zarvo::program {

namespace {

constexpr int exitFailure = 1;

// Codes for options without a short letter. They start at 256, above the range of a character, so
// in the switch they cannot collide with a letter such as 'f' or with the ':' and '?' that
// getopt_long returns for errors.
enum LongOnly : int {
  removeInputOption = 256,
  blockSizeOption,
  memlimitOption,
  profileOption,
  noProgressOption,
};

void printHelp() {
  // The text holds four conversions, filled in order by the thread maximum, the smallest and
  // largest block size, and the default block size of option 6 in MiB. A line added with a number
  // must keep that order, and a literal percent sign must be doubled.
  std::printf(
      "Usage: zarvo [OPTION]... [FILE]...\n"
      "Compress each FILE into FILE.zv, or with -d restore FILE.zv into FILE.\n"
      "With no FILE, or when FILE is -, read standard input and write standard output.\n"
      "\n"
      "  -0 ... -9            memory option: the model uses 6 + 3*2^N MB per thread (default 6)\n"
      "  -z, --compress       compress (the default)\n"
      "  -d, --decompress     decompress framed files, and plain ones with --profile\n"
      "  -t, --test           decode and check every checksum, write nothing\n"
      "  -l, --list           list the blocks and sizes of each file (with -v, every block)\n"
      "  -c, --stdout         write to standard output, keep the input\n"
      "  -o FILE              write to FILE (one input only)\n"
      "  -k, --keep           keep the input (the default)\n"
      "      --rm             remove the input after a success\n"
      "  -f, --force          overwrite outputs, read links and special files, write to a terminal\n"
      "  -T, --threads=N      threads, 0..%d (default 0: every processor the process may use)\n"
      "      --block-size=SIZE  uncompressed bytes per block, %u (4 KiB) .. %u; KiB, MiB and GiB\n"
      "                       suffixes (default: set by the memory option, %u MiB for -6)\n"
      "      --memlimit=SIZE  memory for all threads: fewer threads run to fit (default: a quarter\n"
      "                       of physical memory); refused when one thread does not fit\n"
      "      --profile=a|b    model of zarvo-a or zarvo-b: a (default) or b when compressing;\n"
      "                       needed to decompress plain files of zarvo-a and zarvo-b\n"
      "  -q, --quiet          no warnings\n"
      "  -v, --verbose        a summary per file (sizes, ratio, speed, memory, threads)\n"
      "      --no-progress    no progress line on a terminal\n"
      "  -h, --help           this text\n"
      "  -V, --version        the version\n"
      "\n"
      "Exit status: 0 success, 1 error, 2 warning.\n"
      "\"zarvo N input output\" is the form of zarvo-a and zarvo-b, which write plain files.\n",
      maxThreads, ZARVO_FRAME_MIN_BLOCK_BYTES, ZARVO_FRAME_MAX_BLOCK_BYTES, zarvo_default_block_bytes(6) >> 20);
}

int usageError() {
  std::fprintf(stderr, "Try 'zarvo --help' for more information.\n");
  return exitFailure;
}

// A whole decimal number within [low, high].
std::optional<long long> parseCount(const char* text, long long low, long long high) {
  // Refuses the empty string, which would otherwise skip the loop and count as 0, and also a sign
  // or leading blank.
  if (*text < '0' || *text > '9') return std::nullopt;
  long long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return std::nullopt;
    value = value * 10 + (*text - '0');
    // Testing after each digit stops a long run of digits before it can overflow: with high at
    // 4096, "99999" is refused at its fourth digit, when value is 9999.
    if (value > high) return std::nullopt;
  }
  if (value < low) return std::nullopt;
  return value;
}

}  // namespace

// Splits the text into leading digits and a suffix, which must match one of the spellings exactly:
// "16MiB" gives 16 and a shift of 20, so 16777216, while "16mib", "16 MiB" and "MiB" give nullopt.
std::optional<uint64_t> parseSize(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  const std::string_view suffix = text.substr(digits);
  int shift = 0;
  if (suffix.empty()) {
    shift = 0;
  } else if (suffix == "KiB" || suffix == "k" || suffix == "K" || suffix == "KB") {
    shift = 10;
  } else if (suffix == "MiB" || suffix == "M" || suffix == "MB") {
    shift = 20;
  } else if (suffix == "GiB" || suffix == "G" || suffix == "GB") {
    shift = 30;
  } else {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Checked before the multiplication, because unsigned arithmetic would wrap silently: value *
    // 10 + digit fits in 64 bits exactly when value is at most (UINT64_MAX - digit) / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The digits may fit while the shifted result does not: with a shift of 30 the largest accepted
  // number is 17179869183, since 17179869184 GiB is 2^64 bytes.
  if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

ParseOutcome parseCommandOptions(int argc, char** argv) {
  static const option longOptions[] = {
      {"compress", no_argument, nullptr, 'z'},
      {"decompress", no_argument, nullptr, 'd'},
      {"uncompress", no_argument, nullptr, 'd'},
      {"test", no_argument, nullptr, 't'},
      {"list", no_argument, nullptr, 'l'},
      {"stdout", no_argument, nullptr, 'c'},
      {"to-stdout", no_argument, nullptr, 'c'},
      {"keep", no_argument, nullptr, 'k'},
      {"rm", no_argument, nullptr, removeInputOption},
      {"force", no_argument, nullptr, 'f'},
      {"threads", required_argument, nullptr, 'T'},
      {"block-size", required_argument, nullptr, blockSizeOption},
      {"memlimit", required_argument, nullptr, memlimitOption},
      {"profile", required_argument, nullptr, profileOption},
      {"quiet", no_argument, nullptr, 'q'},
      {"verbose", no_argument, nullptr, 'v'},
      {"no-progress", no_argument, nullptr, noProgressOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  ParseOutcome outcome;
  CommandOptions& options = outcome.options;
  // Set ahead of the loop so that the refusals below can return the outcome as it is; --help,
  // --version and a complete parse set it back to 0.
  outcome.exitStatus = exitFailure;
  opterr = 0;  // the messages below name the program as "zarvo", whatever argv[0] is
  optind = 1;
  for (;;) {
    const int previousIndex = optind;
    // The leading ':' makes getopt_long return ':' for a missing argument, apart from '?' for an
    // unknown option. The digits are plain short options, so "-12" is read as -1 and then -2 and
    // leaves the memory option at 2.
    const int code = getopt_long(argc, argv, ":0123456789zdtlcko:fT:qvhV", longOptions, nullptr);
    if (code == -1) break;
    switch (code) {
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        options.option = code - '0';
        break;
      case 'z': options.mode = Mode::compress; break;
      case 'd': options.mode = Mode::decompress; break;
      case 't': options.mode = Mode::test; break;
      case 'l': options.mode = Mode::list; break;
      case 'c': options.toStandardOutput = true; break;
      case 'o': options.outputPath = optarg; break;
      case 'k': options.removeInput = false; break;
      case removeInputOption: options.removeInput = true; break;
      case 'f': options.force = true; break;
      case 'T': {
        const auto threads = parseCount(optarg, 0, maxThreads);
        if (!threads) {
          std::fprintf(stderr, "zarvo: %s: threads must be a number from 0 to %d\n", optarg, maxThreads);
          return outcome;
        }
        options.threads = static_cast<int>(*threads);
        break;
      }
      case blockSizeOption: {
        const auto bytes = parseSize(optarg);
        // The range is checked on the 64-bit value, before the cast to 32 bits; otherwise a size
        // such as 4GiB would be cut to 0, which stands for the default.
        if (!bytes || *bytes < ZARVO_FRAME_MIN_BLOCK_BYTES || *bytes > ZARVO_FRAME_MAX_BLOCK_BYTES) {
          std::fprintf(stderr, "zarvo: %s: block size must be from %u to %u bytes\n", optarg,
                       ZARVO_FRAME_MIN_BLOCK_BYTES, ZARVO_FRAME_MAX_BLOCK_BYTES);
          return outcome;
        }
        options.blockBytes = static_cast<uint32_t>(*bytes);
        break;
      }
      case memlimitOption: {
        const auto bytes = parseSize(optarg);
        // Zero is refused because memlimitBytes uses it for the library's default; "--memlimit=0"
        // would otherwise be taken as no choice at all.
        if (!bytes || *bytes == 0) {
          std::fprintf(stderr, "zarvo: %s: memory limit must be a size above 0 (as 512MiB)\n", optarg);
          return outcome;
        }
        options.memlimitBytes = *bytes;
        break;
      }
      case profileOption:
        if (std::strcmp(optarg, "a") == 0) {
          options.profile = ZARVO_PROFILE_A;
        } else if (std::strcmp(optarg, "b") == 0) {
          options.profile = ZARVO_PROFILE_B;
        } else {
          std::fprintf(stderr, "zarvo: %s: profile must be a or b\n", optarg);
          return outcome;
        }
        break;
      case 'q': options.verbosity = 0; break;
      // From the default 1, -v gives 2 and a second -v gives 3. After -q the level is 0 and one -v
      // goes straight to 2, so the summary appears whatever came before.
      case 'v': options.verbosity = options.verbosity < 1 ? 2 : options.verbosity + 1; break;
      case noProgressOption: options.progress = false; break;
      case 'h':
        printHelp();
        outcome.exitStatus = 0;
        return outcome;
      case 'V':
        std::printf("zarvo %s\n", programVersion);
        outcome.exitStatus = 0;
        return outcome;
      case ':':
        // The option that lacks its argument is the last one consumed, at argv[optind - 1]. A long
        // option is shown as typed; a short one may sit in a cluster such as "-kT", so its letter
        // is taken from optopt.
        if (std::strncmp(argv[optind - 1], "--", 2) == 0) {
          std::fprintf(stderr, "zarvo: option '%s' requires an argument\n", argv[optind - 1]);
        } else {
          std::fprintf(stderr, "zarvo: option requires an argument -- '%c'\n", optopt);
        }
        outcome.exitStatus = usageError();
        return outcome;
      default:
        // getopt_long leaves the unknown long option in argv[optind - 1], a short one in optopt.
        if (optopt != 0) {
          std::fprintf(stderr, "zarvo: invalid option -- '%c'\n", optopt);
        } else {
          std::fprintf(stderr, "zarvo: unrecognized option '%s'\n", argv[previousIndex]);
        }
        outcome.exitStatus = usageError();
        return outcome;
    }
  }
  // From optind on only operands remain, including those after "--". A lone "-" is an operand too,
  // not an option.
  for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
  // These checks wait for the whole command line, because -o may come before the operands or
  // before -c.
  if (options.outputPath && options.operands.size() > 1) {
    std::fprintf(stderr, "zarvo: -o takes one input file, not %zu\n", options.operands.size());
    return outcome;
  }
  if (options.outputPath && options.toStandardOutput) {
    std::fprintf(stderr, "zarvo: -o and -c exclude each other\n");
    return outcome;
  }
  outcome.run = true;
  outcome.exitStatus = 0;
  return outcome;
}

}  // namespace zarvo::program
