/*
 * Turns the program's name, the environment's option string and the command line into one options
 * record, together with a decision whether to run and an exit status. The three sources are
 * applied in that order to the same record, so a later one overrides an earlier one. Both argument
 * lists go through the same getopt_long pass, which uses the small parsers for counts, sizes,
 * ranges and memory limits and stops at the first bad value. Conflicts between options are checked
 * after both passes, when the final values are known. The status is preset to failure, so an early
 * return reports an error unless the help or version text has set it to 0.
 */
#include "programs/zarvo/command_options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "programs/version.h"

namespace zarvo::program {

namespace {

constexpr int exitFailure = 1;

// The values start at 256, above the code of any option letter, so that getopt_long's result can
// go through one switch without a long-only option being taken for a short one.
enum LongOnly : int {
  removeInputOption = 256,
  blockSizeOption,
  profileOption,
  noProgressOption,
  sparseOption,
  noSparseOption,
  rangeOption,
  verifiedOutputOption,
};

// The limits come from the constants that the parser checks against, so the text follows a change
// to them. The four arguments fill %d, %u, %u and %u in that order, and a literal percent sign in
// the text has to be doubled.
void printHelp() {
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
      "      --range=START:STOP  with -d, restore only the bytes from START up to STOP\n"
      "                       (START: to the end, :STOP from the start), to -c or -o FILE;\n"
      "                       only the blocks that hold them are decoded\n"
      "  -o FILE              write to FILE (one input only)\n"
      "  -S, --suffix=.SUF    write FILE.SUF; restore FILE.SUF as well as FILE.zv and\n"
      "                       FILE.tzv (into FILE.tar)\n"
      "  -k, --keep           keep the input (the default)\n"
      "      --rm             remove the input after a success\n"
      "  -f, --force          overwrite outputs, read links and special files, write to a terminal\n"
      "  -T, --threads=N      threads, 0..%d (default 0: every processor the process may use)\n"
      "      --block-size=SIZE  uncompressed bytes per block, %u (4 KiB) .. %u\n"
      "                       (default %u MiB)\n"
      "  -M, --memlimit=SIZE  memory for all threads, or a share of physical memory (50%%):\n"
      "                       fewer threads run to fit (default: a quarter of physical memory);\n"
      "                       refused when one thread does not fit\n"
      "      --profile=a|b    model of zarvo-a or zarvo-b: a (default) or b when compressing;\n"
      "                       needed to decompress plain files of zarvo-a and zarvo-b\n"
      "      --no-sparse      write runs of zeros of a restored file (default --sparse: leave\n"
      "                       them as holes; never on standard output)\n"
      "      --verified-output  write a restored block only once all of it has decoded and\n"
      "                       its checksum holds (default: as it decodes, the check after)\n"
      "  -q, --quiet          no warnings; twice, no errors either\n"
      "  -v, --verbose        a summary per file (sizes, ratio, speed, memory, threads)\n"
      "      --no-progress    no progress line on a terminal\n"
      "  -h, --help           this text\n"
      "  -V, --version        the version\n"
      "\n"
      "SIZE is a number of bytes, or one followed by KiB, MiB or GiB (also k, M, G).\n"
      "Options in the environment variable ZARVO_OPT come before the command line's.\n"
      "Run as zvcat, zarvo is zarvo -dc; run as unzarvo, zarvo -d.\n"
      "Exit status: 0 success, 1 error, 2 warning.\n"
      "\"zarvo N input output\" is the form of zarvo-a and zarvo-b, which write plain files.\n",
      maxThreads, ZARVO_FRAME_MIN_BLOCK_BYTES, ZARVO_FRAME_MAX_BLOCK_BYTES, zarvo_default_block_bytes(6) >> 20);
}

// Where the arguments of one pass come from, as messages name it: "zarvo" for the command line,
// "zarvo: ZARVO_OPT" for the environment.
struct ArgumentSource {
  // arguments[0] points into this string's buffer. Once that pointer is taken, the string must not
  // change and the struct must not be moved or copied, since a short string keeps its characters
  // inside the object itself.
  std::string messageName;
  // The pointers are borrowed, so the strings behind them must outlive the pass. A null pointer
  // ends the list, as in argv.
  std::vector<char*> arguments;  // arguments[0] is messageName, for getopt_long's own messages
};

// A message about an option's value, unless -qq came before it.
[[gnu::format(printf, 3, 4)]] void valueError(const ArgumentSource& source, const CommandOptions& options,
                                              const char* format, ...) {
  // The level is read when the message is due, so the order of options counts: a bad value before
  // -qq is still reported. Silence does not change the exit status.
  if (options.verbosity < 0) return;
  std::fprintf(stderr, "%s: ", source.messageName.c_str());
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

// Returns the status so that a caller can print the hint and set its outcome in one statement.
// Unlike valueError it does not look at the verbosity.
int usageError() {
  std::fprintf(stderr, "Try 'zarvo --help' for more information.\n");
  return exitFailure;
}

// A whole decimal number within [low, high].
std::optional<long long> parseCount(const char* text, long long low, long long high) {
  // This first test also rejects the empty string, which the loop below would let through as 0,
  // and a sign or leading blank.
  if (*text < '0' || *text > '9') return std::nullopt;
  long long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return std::nullopt;
    value = value * 10 + (*text - '0');
    // Testing after each digit keeps value from growing past high * 10 + 9, so nothing overflows
    // as long as high leaves that much room. With high = 100, "3000" stops at 300. Leading zeros
    // are accepted: "007" is 7.
    if (value > high) return std::nullopt;
  }
  if (value < low) return std::nullopt;
  return value;
}

constexpr char sizeForms[] = "a number of bytes, or one followed by KiB, MiB or GiB (also k, M, G)";

// --memlimit: a size, or "N%" of the physical memory for N in 1..100. False after a message.
bool parseMemoryLimit(const char* text, const ArgumentSource& source, CommandOptions& options) {
  const std::string_view value(text);
  if (!value.empty() && value.back() == '%') {
    // The digits are copied into a string because parseCount reads up to a terminating null, which
    // a view that ends before the percent sign does not have. A lone "%" leaves an empty string,
    // which parseCount rejects.
    const auto percent = parseCount(std::string(value.substr(0, value.size() - 1)).c_str(), 1, 100);
    if (!percent) {
      valueError(source, options, "%s: memory limit must be from 1%% to 100%% of physical memory", text);
      return false;
    }
    const uint64_t physicalBytes = zarvo_physical_memory_bytes();
    if (physicalBytes == 0) {
      valueError(source, options, "%s: the physical memory is not known: give the limit as a size", text);
      return false;
    }
    // Dividing first keeps the product from exceeding physicalBytes, so it cannot overflow. The
    // rounding costs fewer bytes than the percentage: 50% of 1050 gives 10 * 50 = 500 instead of
    // 525.
    options.memlimitBytes = physicalBytes / 100 * static_cast<uint64_t>(*percent);
    return true;
  }
  const auto bytes = parseSize(value);
  if (!bytes) {
    valueError(source, options, "%s: not a size: %s, or a share of physical memory (as 50%%)", text, sizeForms);
    return false;
  }
  if (*bytes == 0) {
    valueError(source, options, "%s: memory limit must be a size above 0 (as 512MiB)", text);
    return false;
  }
  options.memlimitBytes = *bytes;
  return true;
}

// The mode the program's own name gives: zvcat is zarvo -dc, unzarvo is zarvo -d.
void applyProgramName(const char* invokedAs, CommandOptions& options) {
  // The name is null when argc is 0. What is set here is a starting point: unzarvo -t ends up
  // testing, because a later mode option replaces the mode. No option clears toStandardOutput,
  // however, so zvcat with -o meets the conflict between -o and -c.
  if (invokedAs == nullptr) return;
  const char* slash = std::strrchr(invokedAs, '/');
  const std::string_view name = slash != nullptr ? slash + 1 : invokedAs;
  if (name == "zvcat") {
    options.mode = Mode::decompress;
    options.toStandardOutput = true;
  } else if (name == "unzarvo") {
    options.mode = Mode::decompress;
  }
}

// An exit is not necessarily an error: help and version end the pass this way too, with status 0.
enum class PassEnd { operands, exit };

// One pass of getopt_long over source's arguments into options. On PassEnd::exit, outcome's
// status says how the process ends; on PassEnd::operands, *firstOperand is the index of the first
// operand (getopt_long moves the operands behind the options).
PassEnd parsePass(ArgumentSource& source, CommandOptions& options, ParseOutcome& outcome, int* firstOperand) {
  // With a null flag pointer, getopt_long returns the last column. Synonyms such as --decompress
  // and --uncompress therefore share a letter and a case with the short option. The row of zeros
  // ends the table.
  static const option longOptions[] = {
      {"compress", no_argument, nullptr, 'z'},
      {"decompress", no_argument, nullptr, 'd'},
      {"uncompress", no_argument, nullptr, 'd'},
      {"test", no_argument, nullptr, 't'},
      {"list", no_argument, nullptr, 'l'},
      {"stdout", no_argument, nullptr, 'c'},
      {"to-stdout", no_argument, nullptr, 'c'},
      {"suffix", required_argument, nullptr, 'S'},
      {"keep", no_argument, nullptr, 'k'},
      {"rm", no_argument, nullptr, removeInputOption},
      {"force", no_argument, nullptr, 'f'},
      {"threads", required_argument, nullptr, 'T'},
      {"block-size", required_argument, nullptr, blockSizeOption},
      {"memlimit", required_argument, nullptr, 'M'},
      {"profile", required_argument, nullptr, profileOption},
      {"sparse", no_argument, nullptr, sparseOption},
      {"no-sparse", no_argument, nullptr, noSparseOption},
      {"range", required_argument, nullptr, rangeOption},
      {"verified-output", no_argument, nullptr, verifiedOutputOption},
      {"quiet", no_argument, nullptr, 'q'},
      {"verbose", no_argument, nullptr, 'v'},
      {"no-progress", no_argument, nullptr, noProgressOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  const int count = static_cast<int>(source.arguments.size()) - 1;  // the last is the null end
  char** arguments = source.arguments.data();
  // Covers the value errors below, which return without setting a status of their own.
  outcome.exitStatus = exitFailure;
  // getopt_long prints its own usage errors (an ambiguous option with its candidates among them),
  // each after arguments[0]. optind = 0 starts it afresh for the second pass.
  opterr = 1;
  optind = 0;
  for (;;) {
    const int code = getopt_long(count, arguments, "0123456789zdtlcko:S:fT:M:qvhV", longOptions, nullptr);
    if (code == -1) break;
    switch (code) {
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        // Digits are single options, so the last one wins: -19 is read as -1 and then -9, and
        // gives 9.
        options.option = code - '0';
        break;
      case 'z': options.mode = Mode::compress; break;
      case 'd': options.mode = Mode::decompress; break;
      case 't': options.mode = Mode::test; break;
      case 'l': options.mode = Mode::list; break;
      case 'c': options.toStandardOutput = true; break;
      case 'o': options.outputPath = optarg; break;
      case 'S':
        if (*optarg == '\0' || std::strchr(optarg, '/') != nullptr) {
          valueError(source, options, "'%s': a suffix must not be empty nor hold a /", optarg);
          return PassEnd::exit;
        }
        options.suffix = optarg;
        break;
      case 'k': options.removeInput = false; break;
      case removeInputOption: options.removeInput = true; break;
      case 'f': options.force = true; break;
      case 'T': {
        // Zero is within the bounds because it stands for every processor the process may use.
        const auto threads = parseCount(optarg, 0, maxThreads);
        if (!threads) {
          valueError(source, options, "%s: threads must be a number from 0 to %d", optarg, maxThreads);
          return PassEnd::exit;
        }
        options.threads = static_cast<int>(*threads);
        break;
      }
      case blockSizeOption: {
        const auto bytes = parseSize(optarg);
        if (!bytes) {
          valueError(source, options, "%s: not a size: %s", optarg, sizeForms);
          return PassEnd::exit;
        }
        // The bounds are tested on the 64-bit value, before it is narrowed. A size too large for
        // 64 bits arrives from parseSize as UINT64_MAX and fails the upper bound here instead of
        // wrapping to a plausible block size.
        if (*bytes < ZARVO_FRAME_MIN_BLOCK_BYTES || *bytes > ZARVO_FRAME_MAX_BLOCK_BYTES) {
          valueError(source, options, "%s: block size must be from %u to %u bytes", optarg,
                     ZARVO_FRAME_MIN_BLOCK_BYTES, ZARVO_FRAME_MAX_BLOCK_BYTES);
          return PassEnd::exit;
        }
        options.blockBytes = static_cast<uint32_t>(*bytes);
        break;
      }
      case 'M':
        if (!parseMemoryLimit(optarg, source, options)) return PassEnd::exit;
        break;
      case profileOption:
        if (std::strcmp(optarg, "a") == 0) {
          options.profile = ZARVO_PROFILE_A;
        } else if (std::strcmp(optarg, "b") == 0) {
          options.profile = ZARVO_PROFILE_B;
        } else {
          valueError(source, options, "%s: profile must be a or b", optarg);
          return PassEnd::exit;
        }
        break;
      case sparseOption: options.sparse = true; break;
      case noSparseOption: options.sparse = false; break;
      case rangeOption:
        options.range = parseRange(optarg);
        if (!options.range) {
          valueError(source, options, "%s: not a range: START:STOP, START: or :STOP, each %s", optarg, sizeForms);
          return PassEnd::exit;
        }
        // An open end needs no comparison, and equal ends pass: "4K:4K" is an empty range.
        if (options.range->stop && options.range->start > *options.range->stop) {
          valueError(source, options, "%s: the start of a range must not pass its stop", optarg);
          return PassEnd::exit;
        }
        break;
      case verifiedOutputOption: options.verifiedOutput = true; break;
      // From a positive level the first -q goes to 0 and the next to -1, where valueError falls
      // silent.
      case 'q': options.verbosity = options.verbosity > 0 ? 0 : -1; break;
      // Any level below 1 jumps straight to 2, so a -v after -q or -qq undoes it; from 1 upwards
      // each -v adds one.
      case 'v': options.verbosity = options.verbosity < 1 ? 2 : options.verbosity + 1; break;
      case noProgressOption: options.progress = false; break;
      case 'h':
        // Acts at once, in option order: a bad value before -h has already ended the pass, and
        // options after it are not looked at.
        printHelp();
        outcome.exitStatus = 0;
        return PassEnd::exit;
      case 'V':
        std::printf("zarvo %s\n", programVersion);
        outcome.exitStatus = 0;
        return PassEnd::exit;
      default:
        // getopt_long has said what is wrong.
        outcome.exitStatus = usageError();
        return PassEnd::exit;
    }
  }
  *firstOperand = optind;
  return PassEnd::operands;
}

}  // namespace

// Reads digits, then an optional unit letter, optional "i" and optional "B". Units are powers of
// 1024 in every spelling, so "4K", "4KB" and "4KiB" are all 4 << 10 = 4096. A bare "4B" is
// rejected, as B is not a unit letter. A number too large for 64 bits yields UINT64_MAX, not an
// empty result, so callers must apply their own upper bound.
std::optional<uint64_t> parseSize(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::string_view suffix = text.substr(digits);
  int shift = 0;
  if (!suffix.empty()) {
    switch (suffix.front()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: return std::nullopt;
    }
    suffix.remove_prefix(1);
    if (!suffix.empty() && suffix.front() == 'i') suffix.remove_prefix(1);
    if (!suffix.empty() && suffix.front() == 'B') suffix.remove_prefix(1);
    if (!suffix.empty()) return std::nullopt;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // The test is value * 10 + digit > UINT64_MAX, rearranged so that it cannot overflow itself.
    // After 1844674407370955161, a digit 5 still fits exactly and a 6 saturates.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  // Checks that the shift loses no high bits. For G the largest number is 2^34 - 1, so
  // "17179869184G", which would be 2^64, saturates.
  if (value > (UINT64_MAX >> shift)) return UINT64_MAX;
  return value << shift;
}

// "1K:4K" gives start 1024 and stop 4096; an empty side keeps its default, so ":" alone is
// accepted. A second colon lands in the stop text and fails as a unit. Whether start passes stop
// is left to the caller.
std::optional<ContentRange> parseRange(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ContentRange range;
  range.text = text;
  const std::string_view start = text.substr(0, colon);
  const std::string_view stop = text.substr(colon + 1);
  if (!start.empty()) {
    const auto bytes = parseSize(start);
    if (!bytes) return std::nullopt;
    range.start = *bytes;
  }
  if (!stop.empty()) {
    range.stop = parseSize(stop);
    // An empty stop means "to the end", so a stop that did not parse has to be refused here or it
    // would be taken for an open range.
    if (!range.stop) return std::nullopt;
  }
  return range;
}

ParseOutcome parseCommandOptions(int argc, char** argv, const char* environmentOptions) {
  ParseOutcome outcome;
  CommandOptions& options = outcome.options;
  outcome.exitStatus = exitFailure;
  applyProgramName(argc > 0 ? argv[0] : nullptr, options);

  if (environmentOptions != nullptr) {
    // Split at white space, as the peers split theirs; there is no quoting.
    std::vector<std::string> words;
    const std::string_view text(environmentOptions);
    size_t position = 0;
    while (position < text.size()) {
      const size_t start = text.find_first_not_of(" \t\n", position);
      if (start == std::string_view::npos) break;
      // The last word may have no white space after it; min then turns npos into the length of the
      // text. In "-k -9" the second word runs from 3 to 5.
      const size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
      words.emplace_back(text.substr(start, end - start));
      position = end;
    }
    ArgumentSource source{std::string("zarvo: ") + environmentVariable, {}};
    source.arguments.push_back(source.messageName.data());
    // The pointers are taken only once words is complete, because growing the vector moves its
    // strings and could leave earlier pointers dangling.
    for (std::string& word : words) source.arguments.push_back(word.data());
    source.arguments.push_back(nullptr);
    int firstOperand = 0;
    if (parsePass(source, options, outcome, &firstOperand) == PassEnd::exit) return outcome;
    // Index words.size() + 1 is one past the last word, as arguments[0] is the name. Operands are
    // moved to the end, so a smaller index means there is at least one: "-9 file" gives 2 against
    // 3.
    if (firstOperand < static_cast<int>(words.size()) + 1) {
      valueError(source, options, "'%s' is not an option: %s takes options only", source.arguments[firstOperand],
                 environmentVariable);
      outcome.exitStatus = usageError();
      return outcome;
    }
  }

  ArgumentSource source{"zarvo", {}};
  source.arguments.push_back(source.messageName.data());
  // The pointers are copied into a list of its own, so getopt_long's reordering leaves argv as it
  // was.
  for (int i = 1; i < argc; ++i) source.arguments.push_back(argv[i]);
  source.arguments.push_back(nullptr);
  int firstOperand = 0;
  if (parsePass(source, options, outcome, &firstOperand) == PassEnd::exit) return outcome;
  // Operands must be read from the reordered list, not from argv: "zarvo file -9" becomes "zarvo
  // -9 file" with firstOperand 2. Both hold argc entries, so argc is the end of either.
  for (int i = firstOperand; i < argc; ++i) options.operands.emplace_back(source.arguments[i]);
  outcome.exitStatus = exitFailure;
  if (options.outputPath && options.operands.size() > 1) {
    valueError(source, options, "-o takes one input file, not %zu", options.operands.size());
    return outcome;
  }
  // Either side may come from the environment or the program's name, so -c in ZARVO_OPT conflicts
  // with -o on the command line.
  if (options.outputPath && options.toStandardOutput) {
    valueError(source, options, "-o and -c exclude each other");
    return outcome;
  }
  if (options.range) {
    // Part of a file is no restored file: it goes where it is sent, and the input stays.
    if (options.mode != Mode::decompress) {
      valueError(source, options, "--range restores part of a compressed file: it goes with -d");
      return outcome;
    }
    if (!options.toStandardOutput && !options.outputPath) {
      valueError(source, options, "--range writes to standard output (-c) or to -o FILE");
      return outcome;
    }
    // The final value counts: an --rm from the environment no longer conflicts once a later -k has
    // cleared it.
    if (options.removeInput) {
      valueError(source, options, "--range and --rm exclude each other");
      return outcome;
    }
  }
  // Reached only when both passes and all the conflict checks have succeeded; the returns above
  // leave run untouched.
  outcome.run = true;
  outcome.exitStatus = 0;
  return outcome;
}

}  // namespace zarvo::program
