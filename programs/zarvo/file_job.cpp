#include "programs/zarvo/file_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "programs/zarvo/content_range.h"
#include "programs/zarvo/output_file.h"
#include "programs/progress.h"
#include "programs/zarvo/progress_meter.h"
#include "programs/zarvo/signal_guard.h"
#include "zarvo.h"

namespace zarvo::program {

namespace {

constexpr size_t sniffBytes = ZARVO_FRAME_HEAD_BYTES;

// A suffix of compressed names, and what takes its place in the restored name.
struct KnownSuffix {
  std::string compressed;
  std::string restored;
};

// The one -S gives, the format's own, and the one of a tar archive (as .txz and .tzst are).
std::vector<KnownSuffix> knownSuffixes(const CommandOptions& options) {
  std::vector<KnownSuffix> suffixes{{formatSuffix, ""}, {".tzv", ".tar"}};
  if (options.suffix.empty()) return suffixes;
  // The suffix given is stripped and nothing put in its place, even where it is one of the above.
  std::erase_if(suffixes, [&](const KnownSuffix& known) { return known.compressed == options.suffix; });
  suffixes.insert(suffixes.begin(), {options.suffix, ""});
  return suffixes;
}

bool endsWith(const std::string& name, const std::string& suffix) {
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The longest known suffix the name ends in, or null.
const KnownSuffix* suffixOf(const std::string& name, const std::vector<KnownSuffix>& suffixes) {
  const KnownSuffix* found = nullptr;
  for (const KnownSuffix& suffix : suffixes) {
    if (endsWith(name, suffix.compressed) && (found == nullptr || suffix.compressed.size() > found->compressed.size())) {
      found = &suffix;
    }
  }
  return found;
}

// The restored name of a compressed one, or "" where it has no known suffix or nothing before it
// ("dir/.zv" names no file to restore).
std::string restoredName(const std::string& name, const std::vector<KnownSuffix>& suffixes) {
  const KnownSuffix* suffix = suffixOf(name, suffixes);
  if (suffix == nullptr) return "";
  const size_t slash = name.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (name.size() - nameStart <= suffix->compressed.size()) return "";
  return name.substr(0, name.size() - suffix->compressed.size()) + suffix->restored;
}

// ".zv or .tzv", ".foo, .zv or .tzv": the suffixes a restored name may come from.
std::string suffixList(const std::vector<KnownSuffix>& suffixes) {
  std::string list;
  for (size_t i = 0; i < suffixes.size(); ++i) {
    if (i > 0) list += i + 1 == suffixes.size() ? " or " : ", ";
    list += suffixes[i].compressed;
  }
  return list;
}

// "zarvo 6 in out": the form of the plain programs, whose first operand is a mode.
bool looksLikePlainProgramMode(const std::string& operand) {
  return operand.size() == 1 && ((operand[0] >= '0' && operand[0] <= '9') || operand[0] == 'd');
}

// The state the library's callbacks share, all on the calling thread.
struct StreamContext {
  int inputDescriptor = -1;
  int outputDescriptor = -1;  // -1: the output is thrown away (--test)
  uint64_t bytesRead = 0;
  uint64_t bytesWritten = 0;
  int readErrno = 0;
  int writeErrno = 0;
  bool compressing = true;
  uint64_t knownTotalBytes = 0;  // uncompressed bytes, when the program knows them
  unsigned char head[sniffBytes] = {};  // the first bytes read, for the summary and the messages
  size_t headBytes = 0;
  ProgressMeter* meter = nullptr;
  bool sparse = false;        // the output is a new regular file: whole units of zeros become holes
  uint64_t holeBytes = 0;     // zeros passed over since the last bytes written
};

// Returns the bytes read, 0 at the end of the input, or -1 with the error saved in the context.
// The signal test stands inside the loop so that a read interrupted by a signal comes back to it
// instead of simply starting again.
ptrdiff_t readInput(void* opaque, void* buffer, size_t capacity) {
  auto* context = static_cast<StreamContext*>(opaque);
  for (;;) {
    if (pendingSignal() != 0) {
      errno = EINTR;
      context->readErrno = EINTR;
      return -1;
    }
    const ssize_t got = read(context->inputDescriptor, buffer, capacity);
    if (got >= 0) {
      // A pipe may deliver the head in several short reads, so bytes are appended until sniffBytes
      // are held. After that headRoom is 0 and nothing more is copied.
      const size_t headRoom = sniffBytes - context->headBytes;
      const size_t copied = std::min(headRoom, static_cast<size_t>(got));
      std::memcpy(context->head + context->headBytes, buffer, copied);
      context->headBytes += copied;
      context->bytesRead += static_cast<uint64_t>(got);
      return got;
    }
    if (errno == EINTR) continue;
    context->readErrno = errno;
    return -1;
  }
}

// All of bytes[0..size) at the descriptor's offset; false with context->writeErrno set.
bool writeAll(StreamContext* context, const char* bytes, size_t size) {
  while (size > 0) {
    if (pendingSignal() != 0) {
      errno = EINTR;
      context->writeErrno = EINTR;
      return false;
    }
    const ssize_t written = write(context->outputDescriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      context->writeErrno = errno;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Sparse output: a unit of the file (a whole aligned 4 KiB) that holds only zeros is passed over
// with a seek before the next bytes written, so that the file system keeps it as a hole; the
// file's size is set once the stream has ended, for zeros at its end. A part of a unit is always
// written.
constexpr size_t holeUnitBytes = 4096;

bool isHoleUnit(const char* bytes, size_t size) {
  static constexpr char zeros[holeUnitBytes] = {};
  return size == holeUnitBytes && std::memcmp(bytes, zeros, holeUnitBytes) == 0;
}

bool writeSparse(StreamContext* context, const char* bytes, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const size_t unitBytes = std::min<size_t>(size - done, holeUnitBytes - offset % holeUnitBytes);
    if (isHoleUnit(bytes + done, unitBytes)) {
      context->holeBytes += unitBytes;
      done += unitBytes;
      offset += unitBytes;
      continue;
    }
    // The units up to the next hole go in one write.
    size_t end = done + unitBytes;
    while (end < size) {
      const size_t nextBytes = std::min(size - end, holeUnitBytes);
      if (isHoleUnit(bytes + end, nextBytes)) break;
      end += nextBytes;
    }
    if (context->holeBytes > 0) {
      if (lseek(context->outputDescriptor, static_cast<off_t>(context->holeBytes), SEEK_CUR) < 0) {
        context->writeErrno = errno;
        return false;
      }
      context->holeBytes = 0;
    }
    if (!writeAll(context, bytes + done, end - done)) return false;
    offset += end - done;
    done = end;
  }
  return true;
}

int writeOutput(void* opaque, const void* data, size_t size) {
  auto* context = static_cast<StreamContext*>(opaque);
  const uint64_t offset = context->bytesWritten;
  context->bytesWritten += size;
  if (context->outputDescriptor < 0) return 0;
  const auto* bytes = static_cast<const char*>(data);
  const bool written = context->sparse ? writeSparse(context, bytes, size, offset) : writeAll(context, bytes, size);
  return written ? 0 : -1;
}

// codedBytes counts the blocks in progress too, so that the ratio means something inside a block.
int reportProgress(void* opaque, uint64_t doneBytes, uint64_t totalBytes, uint64_t codedBytes) {
  auto* context = static_cast<StreamContext*>(opaque);
  const uint64_t total = totalBytes > 0 ? totalBytes : context->knownTotalBytes;
  context->meter->update(doneBytes, total, codedBytes);
  return pendingSignal() != 0 ? 1 : 0;
}

// The library's parameters as the options give them.
zarvo_params paramsOfOptions(const CommandOptions& options) {
  zarvo_params params;
  zarvo_params_init(&params);
  params.profile = options.profile;
  params.option = options.option;
  params.block_bytes = options.blockBytes;
  params.threads = options.threads;
  params.memlimit = options.memlimitBytes;
  params.verified_output = options.verifiedOutput ? 1 : 0;
  return params;
}

// The parameters the job ran with: the options', and restoring, the profile, option and block
// size that the frame head (or the plain header) read first records, as the library reads it.
zarvo_params paramsOfJob(const CommandOptions& options, const StreamContext& context) {
  zarvo_params params = paramsOfOptions(options);
  if (context.compressing) return params;
  zarvo_frame_info info{};
  info.size = sizeof info;
  // The first bytes alone hold a head, not a frame: the head's fields come with the cut's status.
  if (zarvo_frame_info_buffer(context.head, context.headBytes, 0, &info) != ZARVO_OK && info.framed == 0) {
    return params;
  }
  params.framed = info.framed;
  params.option = info.option;
  if (info.framed != 0) {
    params.profile = info.profile;
    params.block_bytes = info.block_bytes;
  }
  return params;
}

void printSummary(const CommandOptions& options, const std::string& name, const StreamContext& context,
                  int64_t elapsedMs) {
  const uint64_t uncompressed = context.compressing ? context.bytesRead : context.bytesWritten;
  const uint64_t compressed = context.compressing ? context.bytesWritten : context.bytesRead;
  // The threads and memory the library ran the job with, by its own rule.
  const zarvo_params params = paramsOfJob(options, context);
  zarvo_plan plan{};
  plan.size = sizeof plan;
  plan.threads = 1;
  zarvo_run_plan(&params, uncompressed, &plan);
  const double seconds = static_cast<double>(std::max<int64_t>(elapsedMs, 1)) / 1000.0;
  const double ratio = uncompressed > 0 ? static_cast<double>(compressed) / static_cast<double>(uncompressed) : 0.0;
  std::fprintf(stderr, "%s: %llu -> %llu bytes, ratio %.3f, %.3f s, %.2f MB/s, %llu MB memory, %llu thread%s\n",
               name.c_str(), static_cast<unsigned long long>(context.bytesRead),
               static_cast<unsigned long long>(context.bytesWritten), ratio, seconds,
               static_cast<double>(uncompressed) / seconds / (1 << 20),
               static_cast<unsigned long long>(plan.memory_bytes >> 20), static_cast<unsigned long long>(plan.threads),
               plan.threads == 1 ? "" : "s");
}

// The failure of a run, for the file it concerns. outputKept: what was written stays where the
// user sees it (standard output, a device), and a damaged block's bytes there are said to be.
Outcome reportFailure(const CommandOptions& options, zarvo_status status, const StreamContext& context,
                      const zarvo_damage& damage, const std::string& inputName, const std::string& outputName,
                      bool outputKept) {
  switch (status) {
    case ZARVO_READ_ERROR:
      return reportError(inputName, "%s", std::strerror(context.readErrno != 0 ? context.readErrno : EIO));
    case ZARVO_WRITE_ERROR:
      return reportError(outputName, "%s", std::strerror(context.writeErrno != 0 ? context.writeErrno : EIO));
    case ZARVO_PROFILE_NEEDED:
      return reportError(inputName,
                         "%s: give --profile=a for a file of zarvo-a, --profile=b for one of zarvo-b",
                         zarvo_status_string(status));
    case ZARVO_MEMORY_LIMIT:
      return reportError(inputName, "%s: one thread needs %llu MiB, --memlimit allows %llu MiB",
                         zarvo_status_string(status),
                         static_cast<unsigned long long>((damage.memory_bytes + (1 << 20) - 1) >> 20),
                         static_cast<unsigned long long>(options.memlimitBytes >> 20));
    default:
      break;
  }
  if (damage.reason != nullptr) return reportDamage(inputName, damage, status == ZARVO_DAMAGED_WRITTEN && outputKept);
  return reportError(inputName, "%s", zarvo_status_string(status));
}

// Where the output goes.
enum class Target { discard, standardOutput, file };

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the input may be removed: the path still names the file that was opened, which has the
// size and modification time it had then, and all of it was read. A file that grew after the
// read reached its end, or was rewritten or replaced during the run, fails this, and its output
// then does not hold what the path names.
bool inputUnchanged(const std::string& path, int descriptor, const struct stat& opened, uint64_t bytesRead) {
  struct stat now {};
  struct stat named {};
  if (fstat(descriptor, &now) != 0 || stat(path.c_str(), &named) != 0) return false;
  return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && now.st_size == opened.st_size &&
         sameTime(now.st_mtim, opened.st_mtim) && bytesRead == static_cast<uint64_t>(opened.st_size);
}

}  // namespace

Outcome runFileJob(const CommandOptions& options, const std::string& operand) {
  const bool compressing = options.mode == Mode::compress;
  const bool fromStandardInput = isStandardStream(operand);
  const std::string inputName = displayName(operand);
  const std::vector<KnownSuffix> suffixes = knownSuffixes(options);

  // The input: a regular file, unless -f lets a link or a special file through.
  int inputDescriptor = STDIN_FILENO;
  struct stat inputStat {};
  if (!fromStandardInput) {
    struct stat linkStat {};
    if (lstat(operand.c_str(), &linkStat) != 0) {
      const int errorNumber = errno;
      if (errorNumber == ENOENT && looksLikePlainProgramMode(operand)) {
        return reportError(inputName,
                           "%s (\"zarvo N input output\" and \"zarvo d input output\" are the form of zarvo-a "
                           "and zarvo-b; zarvo takes -N, -d, -c and -o FILE)",
                           std::strerror(errorNumber));
      }
      return reportError(inputName, "%s", std::strerror(errorNumber));
    }
    if (S_ISDIR(linkStat.st_mode)) return reportWarning(options.verbosity, inputName, "is a directory, skipped");
    if (S_ISLNK(linkStat.st_mode) && !options.force) {
      return reportWarning(options.verbosity, inputName, "is a symbolic link, skipped (-f follows it)");
    }
    if (!S_ISLNK(linkStat.st_mode) && !S_ISREG(linkStat.st_mode) && !options.force) {
      return reportWarning(options.verbosity, inputName, "is not a regular file, skipped (-f reads it)");
    }
    const KnownSuffix* compressedSuffix = suffixOf(operand, suffixes);
    if (compressing && compressedSuffix != nullptr && !options.force) {
      return reportWarning(options.verbosity, inputName, "already has the %s suffix, skipped (-f compresses it)",
                           compressedSuffix->compressed.c_str());
    }
    const bool namedOutput = options.toStandardOutput || options.outputPath || options.mode == Mode::test;
    if (options.mode == Mode::decompress && !namedOutput && restoredName(operand, suffixes).empty()) {
      return reportWarning(options.verbosity, inputName,
                           "unknown suffix, skipped (not %s; -o FILE names the output, -S .SUF the suffix)",
                           suffixList(suffixes).c_str());
    }
    inputDescriptor = open(operand.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (inputDescriptor < 0) return reportError(inputName, "%s", std::strerror(errno));
  }
  struct DescriptorCloser {
    int descriptor;
    bool owned;
    ~DescriptorCloser() {
      if (owned) close(descriptor);
    }
  } inputCloser{inputDescriptor, !fromStandardInput};
  if (fstat(inputDescriptor, &inputStat) != 0) return reportError(inputName, "%s", std::strerror(errno));
  if (S_ISDIR(inputStat.st_mode)) return reportWarning(options.verbosity, inputName, "is a directory, skipped");
  if (!compressing && isatty(inputDescriptor) == 1 && !options.force) {
    return reportError(inputName, "compressed data not read from a terminal (-f reads it)");
  }
  RangeBounds range;
  if (options.range) {
    if (fromStandardInput) return reportError(inputName, "--range reads a file at random, not standard input");
    if (const auto refused = findRange(options, operand, static_cast<uint64_t>(inputStat.st_size), range)) {
      return *refused;
    }
  }

  // The output.
  Target target = Target::file;
  std::string outputPath;
  if (options.mode == Mode::test) {
    target = Target::discard;
  } else if (options.toStandardOutput || (options.outputPath && *options.outputPath == "-") ||
             (fromStandardInput && !options.outputPath)) {
    target = Target::standardOutput;
  } else if (options.outputPath) {
    outputPath = *options.outputPath;
  } else {
    outputPath = compressing ? operand + (options.suffix.empty() ? formatSuffix : options.suffix)
                             : restoredName(operand, suffixes);
  }
  if (target == Target::standardOutput && compressing && isatty(STDOUT_FILENO) == 1 && !options.force) {
    return reportError("(stdout)", "compressed data not written to a terminal (-f writes it)");
  }

  OutputFile temporary;
  int outputDescriptor = -1;
  struct DescriptorCloser outputCloser {-1, false};
  if (target == Target::standardOutput) {
    outputDescriptor = STDOUT_FILENO;
  } else if (target == Target::file) {
    struct stat outputStat {};
    const bool outputExists = lstat(outputPath.c_str(), &outputStat) == 0;
    // A name the folder cannot take (too long) is said now, not at the rename after the run.
    if (!outputExists && errno != ENOENT) return reportError(outputPath, "%s", std::strerror(errno));
    struct stat followedStat {};
    if (outputExists && stat(outputPath.c_str(), &followedStat) == 0 && followedStat.st_dev == inputStat.st_dev &&
        followedStat.st_ino == inputStat.st_ino) {
      return reportError(outputPath, "%s", zarvo_status_string(ZARVO_SAME_FILE));
    }
    if (outputExists && S_ISDIR(outputStat.st_mode)) return reportError(outputPath, "%s", std::strerror(EISDIR));
    if (outputExists && (S_ISCHR(outputStat.st_mode) || S_ISFIFO(outputStat.st_mode))) {
      // A device or a pipe (-o /dev/null) is written in place: it cannot be replaced by a rename,
      // and nothing partial stays in it.
      outputDescriptor = open(outputPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (outputDescriptor < 0) return reportError(outputPath, "%s", std::strerror(errno));
      outputCloser.descriptor = outputDescriptor;
      outputCloser.owned = true;
      if (compressing && isatty(outputDescriptor) == 1 && !options.force) {
        return reportError(outputPath, "compressed data not written to a terminal (-f writes it)");
      }
    } else {
      if (outputExists && !options.force) return reportError(outputPath, "File exists (-f overwrites it)");
      switch (temporary.create(outputPath, options.force)) {
        case OutputFile::Created::yes:
          break;
        case OutputFile::Created::failed:
          return reportError(outputPath, "%s", std::strerror(errno));
        case OutputFile::Created::leftover:
          return reportError(outputPath, "%s is left from a run that did not end (-f replaces it)",
                             OutputFile::temporaryPathOf(outputPath).c_str());
        case OutputFile::Created::busy:
          return reportError(outputPath, "another run is writing it (%s)", OutputFile::temporaryPathOf(outputPath).c_str());
      }
      outputDescriptor = temporary.descriptor();
    }
  }

  ProgressMeter meter;
  meter.start(options.progress && options.verbosity > 0 && !options.range);
  StreamContext context;
  context.inputDescriptor = inputDescriptor;
  context.outputDescriptor = outputDescriptor;
  context.compressing = compressing;
  context.meter = &meter;
  context.sparse = options.sparse && !compressing && temporary.descriptor() >= 0;
  if (compressing && S_ISREG(inputStat.st_mode)) context.knownTotalBytes = static_cast<uint64_t>(inputStat.st_size);
  if (!compressing && !fromStandardInput && S_ISREG(inputStat.st_mode) && !options.range) {
    zarvo_frame_info info{};
    info.size = sizeof info;
    for (uint64_t offset = 0; offset < static_cast<uint64_t>(inputStat.st_size); offset = info.next_frame_offset) {
      if (zarvo_frame_info_file(operand.c_str(), offset, &info) != ZARVO_OK || info.next_frame_offset <= offset) {
        context.knownTotalBytes = 0;
        break;
      }
      context.knownTotalBytes += info.uncompressed_bytes;
    }
  }

  zarvo_damage damage{};
  zarvo_params params = paramsOfOptions(options);
  params.report_coded = reportProgress;
  params.opaque = &context;
  params.damage = &damage;
  params.flags = ZARVO_FLAG_PLAIN_PROFILE;  // a frame is read with the profile it records
  const int64_t startMs = steadyClockMs();
  const zarvo_status status =
      compressing    ? zarvo_compress2_stream(&params, context.knownTotalBytes, readInput, writeOutput)
      : options.range ? zarvo_decompress_range_stream(&params, operand.c_str(), range.start, range.stop, writeOutput)
                      : zarvo_decompress2_stream(&params, readInput, writeOutput);
  const int64_t elapsedMs = steadyClockMs() - startMs;
  meter.erase();
  if (pendingSignal() != 0) {
    temporary.discard();
    endByPendingSignal();
  }
  const std::string outputName = target == Target::standardOutput ? "(stdout)" : outputPath;
  if (status != ZARVO_OK) {
    // A file under its temporary name goes; standard output and a device keep what they got.
    const bool outputKept = target == Target::standardOutput || (target == Target::file && temporary.descriptor() < 0);
    temporary.discard();
    return reportFailure(options, status, context, damage, inputName, outputName, outputKept);
  }
  if (context.holeBytes > 0 && ftruncate(outputDescriptor, static_cast<off_t>(context.bytesWritten)) != 0) {
    const int errorNumber = errno;
    temporary.discard();
    return reportError(outputName, "%s", std::strerror(errorNumber));
  }
  const bool removingInput = options.removeInput && target == Target::file && !fromStandardInput;
  if (removingInput && !inputUnchanged(operand, inputDescriptor, inputStat, context.bytesRead)) {
    temporary.discard();
    return reportError(inputName, "%s",
                       compressing ? zarvo_status_string(ZARVO_INPUT_CHANGED) : "input file changed while decompressing");
  }
  if (target == Target::file && temporary.descriptor() >= 0 &&
      !temporary.commit(fromStandardInput ? nullptr : &inputStat)) {
    return reportError(outputPath, "%s", std::strerror(errno));
  }
  if (pendingSignal() != 0) endByPendingSignal();
  if (options.verbosity > 1 && options.range) {
    printRangeSummary(inputName, range, elapsedMs);
  } else if (options.verbosity > 1) {
    printSummary(options, inputName, context, elapsedMs);
  }
  if (removingInput && unlink(operand.c_str()) != 0) {
    return reportError(inputName, "cannot remove: %s", std::strerror(errno));
  }
  return Outcome::success;
}

}  // namespace zarvo::program
