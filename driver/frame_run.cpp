/*
 * Moves framed data through a FrameWriter or FrameReader in a cycle of feeding, draining and
 * pumping, with bytes coming from a read callback and going to a write callback. The two file
 * functions supply those callbacks over one FramedFiles, which holds both streams and the input's
 * status. To both loops a read of 0 bytes is the end of the input. The input must be opened before
 * the output, because the same-file check compares against the status taken when the input was
 * opened. Failures unwind as exceptions, and FramedFiles then closes whatever is still open.
 */
#include "driver/frame_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/failure.h"
#include "driver/frame_blocks.h"
#include "driver/frame_reader.h"
#include "driver/frame_writer.h"

namespace zarvo {

namespace {

constexpr size_t chunkBytes = size_t{1} << 20;

}  // namespace

void compressFrame(const EngineOptions& options, const ReadChunk& read, const WriteChunk& write) {
  const FrameParams params{options.profile, options.option, options.blockBytes};
  const PoolShape shape = shapePool(options.threads, modelMemoryBytes(options.profile, options.option),
                                    options.blockBytes, options.memoryLimit, options.explicitLimit);
  FrameWriter writer(params, rangeCoderFor(options.profile), shape, options.report);
  std::vector<uint8_t> buffer(chunkBytes);
  for (;;) {
    const size_t got = read(buffer.data(), buffer.size());
    if (got == 0) break;
    size_t fed = 0;
    // feed may take only part of what it is offered: if it takes 600000 of 1048576 bytes, the next
    // pass offers the remaining 448576 from buffer + 600000. pump(true) is called here only while
    // some of the chunk is still waiting.
    for (;;) {
      fed += writer.feed(buffer.data() + fed, got - fed);
      writer.drain(write);
      if (fed == got) break;
      writer.pump(true);
    }
    writer.pump(false);
    writer.drain(write);
  }
  writer.endInput();
  // Draining comes before the test, so bytes that are ready when the writer turns complete are
  // still written.
  for (;;) {
    writer.drain(write);
    if (writer.complete()) break;
    writer.pump(true);
  }
}

// headAccepted, when set, is called at most once, however many frames follow each other, and
// before the first write, so the caller can prepare its output there.
void decompressFrames(const EngineOptions& options, const ReadChunk& read, const WriteChunk& write,
                      const std::function<void()>& headAccepted) {
  ReaderSettings settings;
  settings.plainProfile = options.plainProfile;
  settings.framedAllowed = options.framedAllowed;
  settings.threads = options.threads;
  settings.memoryLimit = options.memoryLimit;
  settings.explicitLimit = options.explicitLimit;
  settings.report = options.report;
  auto reader = std::make_unique<FrameReader>(settings);
  bool accepted = false;
  std::vector<uint8_t> buffer(chunkBytes);
  size_t have = 0;
  size_t position = 0;
  bool inputEnded = false;
  // Reads only when the buffer is used up, and not again after a read of 0 bytes, so position ==
  // have after a refill means that the input has ended.
  const auto refill = [&] {
    if (position == have && !inputEnded) {
      have = read(buffer.data(), buffer.size());
      position = 0;
      inputEnded = have == 0;
    }
  };
  for (;;) {
    reader->pump(false);
    if (!accepted && reader->headAccepted()) {
      accepted = true;
      if (headAccepted) headAccepted();
    }
    if (accepted) reader->drain(write);
    if (reader->ended()) {
      if (reader->isPlain()) return;
      refill();
      if (position == have) return;
      // More bytes: another frame's head, or trailing bytes.
      settings.offsetBase += reader->consumed();
      settings.followsFrame = true;
      // The old reader's counts must be taken before it is replaced. Bytes it did not take stay in
      // the buffer: if a frame ends 300 bytes into a 1000-byte chunk, the new reader is fed the
      // other 700.
      settings.report.doneBase += reader->decodedBytes();
      reader = std::make_unique<FrameReader>(settings);
      continue;
    }
    refill();
    bool fed = false;
    if (position < have) {
      const size_t count = reader->feed(buffer.data() + position, have - position);
      position += count;
      fed = count != 0;
    } else {
      reader->endInput();
    }
    if (!fed) reader->pump(true);
  }
}

namespace {

// The two files of a framed run, with the plain file functions' checks.
struct FramedFiles {
  const char* inputPath;
  const char* outputPath;
  std::FILE* input = nullptr;
  std::FILE* output = nullptr;
  struct stat inputStatus {};
  // inputStatus means something only when this is true.
  bool inputStatusKnown = false;

  FramedFiles(const char* inPath, const char* outPath) : inputPath(inPath), outputPath(outPath) {}
  FramedFiles(const FramedFiles&) = delete;
  FramedFiles& operator=(const FramedFiles&) = delete;
  ~FramedFiles() {
    if (input != nullptr) std::fclose(input);
    if (output != nullptr) std::fclose(output);
  }

  void openInput() {
    input = std::fopen(inputPath, "rb");
    if (input == nullptr) throw StreamError{StreamRole::input, errno};
    std::setvbuf(input, nullptr, _IONBF, 0);
    inputStatusKnown = fstat(fileno(input), &inputStatus) == 0;
    if (inputStatusKnown && S_ISDIR(inputStatus.st_mode)) throw StreamError{StreamRole::input, EISDIR};
  }
  bool inputRegular() const { return inputStatusKnown && S_ISREG(inputStatus.st_mode); }

  // Opening with "wb" truncates, so the identity check has to come first. An output whose stat
  // fails, such as one that does not exist yet, passes the check.
  void openOutput() {
    struct stat outputStatus {};
    if (inputStatusKnown && stat(outputPath, &outputStatus) == 0 && inputStatus.st_dev == outputStatus.st_dev &&
        inputStatus.st_ino == outputStatus.st_ino) {
      fatal(Failure::sameFile);
    }
    output = std::fopen(outputPath, "wb");
    if (output == nullptr) throw StreamError{StreamRole::output, errno};
    std::setvbuf(output, nullptr, _IONBF, 0);
  }

  void closeOutput() {
    std::FILE* file = output;
    // Cleared before the close, so that the destructor does not close the stream again when this
    // throws.
    output = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) throw StreamError{StreamRole::output, errno != 0 ? errno : EIO};
  }

  size_t read(uint8_t* buffer, size_t capacity, int64_t& total) {
    errno = 0;
    const size_t got = std::fread(buffer, 1, capacity, input);
    if (got == 0 && std::ferror(input)) throw StreamError{StreamRole::input, errno != 0 ? errno : EIO};
    total += static_cast<int64_t>(got);
    return got;
  }

  void write(const uint8_t* data, size_t size, int64_t& total) {
    errno = 0;
    if (size != 0 && std::fwrite(data, 1, size, output) != size) {
      throw StreamError{StreamRole::output, errno != 0 ? errno : EIO};
    }
    total += static_cast<int64_t>(size);
  }
};

}  // namespace

FileTotals compressFrameFile(const EngineOptions& options, const char* inputPath, const char* outputPath) {
  FramedFiles files(inputPath, outputPath);
  files.openInput();
  EngineOptions run = options;
  if (files.inputRegular()) run.report.total = static_cast<uint64_t>(files.inputStatus.st_size);
  files.openOutput();
  // The callbacks add to the first two figures as bytes pass; bytesAllocated stays 0.
  FileTotals totals{0, 0, 0};
  compressFrame(
      run, [&](uint8_t* buffer, size_t capacity) { return files.read(buffer, capacity, totals.inputBytes); },
      [&](const uint8_t* data, size_t size) { files.write(data, size, totals.outputBytes); });
  // A regular file that changed size while it was read is not the file it was.
  if (files.inputRegular()) {
    struct stat now {};
    // The size at opening and the size now must both equal the bytes read: 1000 at opening and
    // 1200 read is refused even if the file now holds 1200.
    if (fstat(fileno(files.input), &now) != 0 || now.st_size != totals.inputBytes ||
        files.inputStatus.st_size != totals.inputBytes) {
      fatal(Failure::inputChanged);
    }
  }
  files.closeOutput();
  return totals;
}

// The output is opened from the headAccepted callback, so an input refused at its first head
// leaves an existing output file untouched.
FileTotals decompressFramesFile(const EngineOptions& options, const char* inputPath, const char* outputPath) {
  FramedFiles files(inputPath, outputPath);
  files.openInput();
  FileTotals totals{0, 0, 0};
  try {
    decompressFrames(
        options, [&](uint8_t* buffer, size_t capacity) { return files.read(buffer, capacity, totals.inputBytes); },
        [&](const uint8_t* data, size_t size) { files.write(data, size, totals.outputBytes); },
        [&] { files.openOutput(); });
  } catch (...) {
    if (files.output != nullptr) std::fflush(files.output);
    throw;
  }
  // A run that returns without an accepted head still creates its output, which is then empty.
  if (files.output == nullptr) files.openOutput();
  files.closeOutput();
  return totals;
}

}  // namespace zarvo
