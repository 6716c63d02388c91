#include "driver/file_codec.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/counted_memory.h"
#include "base/failure.h"
#include "driver/byte_stream.h"
#include "driver/codec.h"
#include "driver/container.h"
#include "driver/descriptor_path.h"
#include "driver/input_copy.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

namespace {

// Owns the two files of a run, and the copy of an input that cannot be measured by seeking;
// closing the output is checked, because a full disk may show only there.
struct RunFiles {
  const char* inputPath;
  const char* outputPath;
  std::FILE* input = nullptr;
  std::FILE* output = nullptr;
  struct stat inputStatus {};
  bool inputStatusKnown = false;
  std::optional<InputCopy> inputCopy;

  RunFiles(const char* inPath, const char* outPath) : inputPath(inPath), outputPath(outPath) {}
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
  ~RunFiles() {
    if (input != nullptr) std::fclose(input);
    if (output != nullptr) std::fclose(output);
  }

  // Streams are unbuffered: ByteInput and ByteOutput buffer for them. A path that names an open
  // descriptor is read from where the descriptor stands.
  void openInput() {
    const int descriptor = usableNamedDescriptor(inputPath, Direction::read);
    input = descriptor >= 0 ? openDuplicate(descriptor, Direction::read) : std::fopen(inputPath, "rb");
    if (input == nullptr) throw StreamError{StreamRole::input, errno};
    std::setvbuf(input, nullptr, _IONBF, 0);
    inputStatusKnown = fstat(fileno(input), &inputStatus) == 0;
    if (inputStatusKnown && S_ISDIR(inputStatus.st_mode)) throw StreamError{StreamRole::input, EISDIR};
  }

  // The input to compress, which must have a size before the header is written: a regular file is
  // read in place; anything else (a pipe, a FIFO, a terminal, a device) is first read to its end.
  ByteInput measurableInput() {
    if (inputStatusKnown && S_ISREG(inputStatus.st_mode)) return ByteInput(input);
    inputCopy.emplace(InputCopy::readToEnd(input));
    return inputCopy->stream();
  }

  // Refuses an output that is the input under any name: opening it would truncate the input, and
  // writing to it would change the input while it is read. A path that names an open descriptor
  // is written where the descriptor stands, with its append flag, and nothing is truncated.
  void openOutput() {
    const int descriptor = usableNamedDescriptor(outputPath, Direction::write);
    struct stat outputStatus {};
    const bool outputStatusKnown =
        (descriptor >= 0 ? fstat(descriptor, &outputStatus) : stat(outputPath, &outputStatus)) == 0;
    if (inputStatusKnown && outputStatusKnown && inputStatus.st_dev == outputStatus.st_dev &&
        inputStatus.st_ino == outputStatus.st_ino) {
      fatal(Failure::sameFile);
    }
    output = descriptor >= 0 ? openDuplicate(descriptor, Direction::write) : std::fopen(outputPath, "wb");
    if (output == nullptr) throw StreamError{StreamRole::output, errno};
    std::setvbuf(output, nullptr, _IONBF, 0);
  }

  void closeOutput() {
    std::FILE* file = output;
    output = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) throw StreamError{StreamRole::output, errno != 0 ? errno : EIO};
  }
};

// Opens the output once the input has been judged, runs the coding, and finishes the output. On a
// failure whatever was coded is handed to the file, as far as it takes it.
template <class Code>
FileTotals runToOutput(RunFiles& files, ByteInput& in, CountedMemory& memory, Code code) {
  files.openOutput();
  ByteOutput out(files.output);
  try {
    code(out);
    out.flush();
  } catch (...) {
    try {
      out.flush();
    } catch (const StreamError&) {
    }
    throw;
  }
  const FileTotals totals{in.position(), out.position(), memory.bytesAllocated()};
  files.closeOutput();
  return totals;
}

}  // namespace

template <class Profile>
FileTotals compressFile(const char* inputPath, const char* outputPath, uint32_t optionChar, CountedMemory& memory,
                        ProgressSink progress) {
  RunFiles files(inputPath, outputPath);
  files.openInput();
  ByteInput in = files.measurableInput();
  const CompressPlan plan = planCompression(in);
  return runToOutput(files, in, memory, [&](ByteOutput& out) {
    compressPlanned<Profile>(in, out, optionChar, plan, memory, progress);
  });
}

template <class Profile>
FileTotals decompressFile(const char* inputPath, const char* outputPath, CountedMemory& memory,
                          ProgressSink progress) {
  RunFiles files(inputPath, outputPath);
  files.openInput();
  ByteInput in(files.input);
  const Header header = readHeader(in);
  return runToOutput(files, in, memory, [&](ByteOutput& out) {
    decompressBody<Profile>(in, out, header, memory, progress);
  });
}

template FileTotals compressFile<ProfileA>(const char*, const char*, uint32_t, CountedMemory&, ProgressSink);
template FileTotals compressFile<ProfileB>(const char*, const char*, uint32_t, CountedMemory&, ProgressSink);
template FileTotals decompressFile<ProfileA>(const char*, const char*, CountedMemory&, ProgressSink);
template FileTotals decompressFile<ProfileB>(const char*, const char*, CountedMemory&, ProgressSink);

}  // namespace zarvo
