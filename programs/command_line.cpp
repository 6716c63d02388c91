#include "programs/command_line.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/counted_memory.h"
#include "base/failure.h"
#include "driver/file_codec.h"
#include "driver/input_copy.h"
#include "programs/progress.h"
#include "programs/version.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

namespace {

constexpr char usageText[] =
    "zarvo file compressor\n"
    "\n"
    "To compress:   zarvo N input output  (N=0..9, uses 6+3*2^N MB)\n"
    "To decompress: zarvo d input output  (needs same memory)\n";

template <class Profile>
constexpr const char* programName = std::is_same_v<Profile, ProfileB> ? "zarvo-b" : "zarvo-a";

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;

// The system's report for a path: "path: reason".
void reportPath(const char* path, int errorNumber) { std::fprintf(stderr, "%s: %s\n", path, std::strerror(errorNumber)); }

// True when the output path names the open file of standard output: the file it is redirected to,
// or the pipe or terminal it is, reached through /dev/stdout, /dev/fd/1 or /proc/self/fd/1. The
// summary and the messages then go to standard error, so that they never mix with the data.
bool isStandardOutput(const char* path) {
  struct stat standardOutput {};
  struct stat named {};
  return fstat(STDOUT_FILENO, &standardOutput) == 0 && stat(path, &named) == 0 &&
         standardOutput.st_dev == named.st_dev && standardOutput.st_ino == named.st_ino;
}

// Async-signal-safe: erases a progress line that is on the terminal, then ends the process by the
// same signal. SA_RESETHAND has restored the default action, and the signal, blocked while this
// runs, is delivered as soon as it returns, so the parent sees the usual status (130, 143).
void endBySignal(int signalNumber) {
  eraseProgressLineFromSignalHandler();
  raise(signalNumber);
}

// Only where a progress line can be drawn, and never over a signal the program was started with
// ignored: in every other respect the signals keep their default action.
void eraseProgressLineOnInterrupt() {
  if (isatty(STDERR_FILENO) != 1) return;
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = endBySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace

template <class Profile>
int runCommandLine(int argc, const char* const* argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usageText, stdout);
    return exitSuccess;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", programName<Profile>, programVersion);
    return exitSuccess;
  }
  const char modeChar = argc == 4 ? argv[1][0] : '\0';
  if (!((modeChar >= '0' && modeChar <= '9') || modeChar == 'd')) {
    std::fputs(usageText, stdout);
    return exitFailure;
  }
  const int64_t startMs = steadyClockMs();
  const char* inputPath = argv[2];
  const char* outputPath = argv[3];
  std::FILE* const messages = isStandardOutput(outputPath) ? stderr : stdout;
  eraseProgressLineOnInterrupt();
  CountedMemory memory;  // given back after the summary, outside the time it reports
  ProgressDisplay progress;
  try {
    const FileTotals totals =
        modeChar == 'd'
            ? decompressFile<Profile>(inputPath, outputPath, memory, progress.sink())
            : compressFile<Profile>(inputPath, outputPath, static_cast<uint32_t>(modeChar), memory, progress.sink());
    progress.erase();
    const auto elapsedMs = static_cast<int32_t>(steadyClockMs() - startMs);
    std::fprintf(messages, "%ld -> %ld in %1.3f sec. using %d MB memory\n", static_cast<long>(totals.inputBytes),
                 static_cast<long>(totals.outputBytes), elapsedMs / 1000.0,
                 static_cast<int>(totals.bytesAllocated >> 20));
    return exitSuccess;
  } catch (const FatalError& failure) {
    progress.erase();
    std::fprintf(messages, "%s\n", failure.message());
  } catch (const StreamError& failure) {
    progress.erase();
    const char* path = failure.role == StreamRole::input    ? inputPath
                       : failure.role == StreamRole::output ? outputPath
                                                            : temporaryDirectory();
    reportPath(path, failure.errorNumber);
  } catch (const std::bad_alloc&) {
    progress.erase();
    std::fprintf(messages, "%s\n", failureMessage(Failure::outOfMemory));
  }
  return exitFailure;
}

template int runCommandLine<ProfileA>(int, const char* const*);
template int runCommandLine<ProfileB>(int, const char* const*);

}  // namespace zarvo
