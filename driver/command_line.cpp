/*
 * Runs one compression or decompression of a file and reports the outcome. runCommandLine checks
 * the arguments and calls run, which opens the input, takes the plan or the header from it, and
 * only then opens the output, so an input refused at that point leaves an existing output file
 * untouched. RunFiles owns both files for the whole run, while the byte streams only borrow them.
 * Failures unwind as exceptions to runCommandLine, which prints the message and returns 1.
 */
#include "driver/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver/codec.h"
#include "driver/progress.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

namespace {

constexpr char usageText[] =
    "zarvo file compressor\n"
    "\n"
    "To compress:   zarvo N input output  (N=0..9, uses 6+3*2^N MB)\n"
    "To decompress: zarvo d input output  (needs same memory)\n";

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;

int64_t millisecondsNow() {
  using namespace std::chrono;
  // A steady clock cannot jump when the system time is set; only differences of these values mean
  // anything.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The system's report for a path: "path: reason".
void reportPath(const char* path, int errorNumber) { std::fprintf(stderr, "%s: %s\n", path, std::strerror(errorNumber)); }

// Owns the two files of a run; closing the output is checked, because a full disk may show only
// there.
struct RunFiles {
  const char* inputPath;
  const char* outputPath;
  std::FILE* input = nullptr;
  std::FILE* output = nullptr;

  // Finds the output still open only after a failure, so the result of closing it is dropped.
  ~RunFiles() {
    if (input != nullptr) std::fclose(input);
    if (output != nullptr) std::fclose(output);
  }

  // Streams are unbuffered: ByteInput and ByteOutput buffer for them.
  void openInput() {
    input = std::fopen(inputPath, "rb");
    if (input == nullptr) throw StreamError{StreamRole::input, errno};
    std::setvbuf(input, nullptr, _IONBF, 0);
    struct stat status {};
    // A directory can be opened for reading on some systems and would fail only at the first read.
    if (fstat(fileno(input), &status) == 0 && S_ISDIR(status.st_mode)) throw StreamError{StreamRole::input, EISDIR};
  }

  // Refuses an output that is the input under any name: opening it would truncate the input.
  void openOutput() {
    struct stat inputStatus {};
    struct stat outputStatus {};
    // Device and inode together identify a file through links too. An output that does not exist
    // yet fails stat and passes.
    if (fstat(fileno(input), &inputStatus) == 0 && stat(outputPath, &outputStatus) == 0 &&
        inputStatus.st_dev == outputStatus.st_dev && inputStatus.st_ino == outputStatus.st_ino) {
      fatal("input and output are the same file");
    }
    output = std::fopen(outputPath, "wb");
    if (output == nullptr) throw StreamError{StreamRole::output, errno};
    std::setvbuf(output, nullptr, _IONBF, 0);
  }

  void closeOutput() {
    std::FILE* file = output;
    // Cleared first, because the stream is gone even when fclose fails and the destructor must not
    // close it again.
    output = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) throw StreamError{StreamRole::output, errno != 0 ? errno : EIO};
  }
};

template <class Profile>
int run(char modeChar, RunFiles& files, int64_t startMs) {
  files.openInput();
  ByteInput in(files.input);
  CountedMemory memory;
  ProgressDisplay progress;
  std::unique_ptr<ByteOutput> out;
  try {
    if (modeChar != 'd') {
      const CompressPlan plan = planCompression(in);
      files.openOutput();
      out = std::make_unique<ByteOutput>(files.output);
      progress.start(plan.size, millisecondsNow());
      // The option travels as its character: '5' is passed as 53, not 5.
      compressPlanned<Profile>(in, *out, static_cast<uint32_t>(modeChar), plan, memory, progress.sink());
    } else {
      const Header header = readHeader(in);
      files.openOutput();
      out = std::make_unique<ByteOutput>(files.output);
      progress.start(header.size, millisecondsNow());
      decompressBody<Profile>(in, *out, header, memory, progress.sink());
    }
    out->flush();
  } catch (...) {
    progress.erase();
    // What was written stays written, as far as the output takes it.
    if (out) {
      try {
        // A second failure here is swallowed, so that the first one is what gets reported.
        out->flush();
      } catch (const StreamError&) {
      }
    }
    throw;
  }
  progress.erase();
  const long inputPosition = static_cast<long>(in.position());
  const long outputPosition = static_cast<long>(out->position());
  files.closeOutput();
  const auto elapsedMs = static_cast<int32_t>(millisecondsNow() - startMs);
  // The shift rounds down to whole MiB, and 1234 ms prints as 1.234.
  std::printf("%ld -> %ld in %1.3f sec. using %d MB memory\n", inputPosition, outputPosition, elapsedMs / 1000.0,
              static_cast<int>(memory.bytesAllocated() >> 20));
  return exitSuccess;
}

}  // namespace

// Needs exactly three arguments and looks only at the first character of the mode, so "5x" runs as
// 5; an empty mode gives the usage text.
template <class Profile>
int runCommandLine(int argc, const char* const* argv) {
  const char modeChar = argc == 4 ? argv[1][0] : '\0';
  if (!((modeChar >= '0' && modeChar <= '9') || modeChar == 'd')) {
    std::fputs(usageText, stdout);
    return exitFailure;
  }
  const int64_t startMs = millisecondsNow();
  // Lives outside the try block, so the handlers can still name the path that failed.
  RunFiles files{argv[2], argv[3]};
  try {
    return run<Profile>(modeChar, files, startMs);
  } catch (const FatalError& failure) {
    std::printf("%s\n", failure.message.c_str());
  } catch (const StreamError& failure) {
    reportPath(failure.role == StreamRole::input ? files.inputPath : files.outputPath, failure.errorNumber);
  } catch (const std::bad_alloc&) {
    std::printf("out of memory\n");
  }
  return exitFailure;
}

// The template's body is visible only here, so each profile a program uses needs its own line.
template int runCommandLine<ProfileA>(int, const char* const*);
template int runCommandLine<ProfileB>(int, const char* const*);

}  // namespace zarvo
