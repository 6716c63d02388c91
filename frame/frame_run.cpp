/*
 * Runs a whole frame, or a chain of them, between a source and a sink by looping over a push-style
 * writer or reader. Each loop feeds bytes from one buffer, drains what is ready, and waits on the
 * workers only when neither can move. Reading puts a fresh reader in place for each further frame
 * and carries the running offsets over in its settings. The path-based functions wrap these loops
 * with file streams, and create the output late when reading.
 */
#include "frame/frame_run.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/failure.h"
#include "driver/byte_stream.h"
#include "driver/run_files.h"
#include "frame/engine_plan.h"
#include "frame/frame_blocks.h"
#include "frame/frame_reader.h"
#include "frame/frame_writer.h"

namespace zarvo {

namespace {

constexpr size_t chunkBytes = size_t{1} << 20;

}  // namespace

std::unique_ptr<FrameWriter> makeFrameWriter(const EngineOptions& options) {
  const FrameParams params{options.profile, options.option, options.blockBytes};
  const PoolShape shape = planEngine(params, options.threads, options.memoryLimit, options.explicitLimit, true);
  return std::make_unique<FrameWriter>(params, rangeCoderFor(options.profile), shape, options.report,
                                       options.expectedBytes, options.machineIdle);
}

// Leaves offsetBase and followsFrame at their defaults, which suit the first frame;
// decompressFrames advances them for later ones. The profile used for plain data is plainProfile,
// not options.profile.
ReaderSettings readerSettings(const EngineOptions& options) {
  ReaderSettings settings;
  settings.plainProfile = options.plainProfile;
  settings.framesAnyProfile = options.framesAnyProfile;
  settings.framedAllowed = options.framedAllowed;
  settings.threads = options.threads;
  settings.memoryLimit = options.memoryLimit;
  settings.explicitLimit = options.explicitLimit;
  settings.verifiedOutput = options.verifiedOutput;
  settings.report = options.report;
  return settings;
}

void compressFrame(const EngineOptions& options, const ReadChunk& read, const WriteChunk& write) {
  const std::unique_ptr<FrameWriter> made = makeFrameWriter(options);
  FrameWriter& writer = *made;
  std::vector<uint8_t> buffer(chunkBytes);
  for (;;) {
    const size_t got = read(buffer.data(), buffer.size());
    if (got == 0) break;
    size_t fed = 0;
    // feed stops short when a range is full and the pool has no room. With 256 KiB blocks and one
    // free place, a 1 MiB chunk gives fed = 512 KiB: one range submitted, one full and waiting.
    // The drain must precede pump(true), which collects no finished range and does not wait while
    // output is still queued.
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
  // The end record is queued by a pump once the last range has been collected, so completion is
  // tested after a drain. Empty input still produces a head and an end record.
  for (;;) {
    writer.drain(write);
    if (writer.complete()) break;
    writer.pump(true);
  }
}

void decompressFrames(const EngineOptions& options, const ReadChunk& read, const WriteChunk& write,
                      const std::function<void()>& headAccepted) {
  ReaderSettings settings = readerSettings(options);
  auto reader = std::make_unique<FrameReader>(settings);
  bool accepted = false;
  std::vector<uint8_t> buffer(chunkBytes);
  size_t have = 0;
  size_t position = 0;
  bool inputEnded = false;
  // Reads only when the buffer is used up, and not again after a read of 0. Afterwards position ==
  // have means the source has ended.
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
    // Held until headAccepted has run, because the sink may not exist before that. The flag stays
    // set for later frames, so the callback runs once.
    if (accepted) reader->drain(write);
    if (reader->ended()) {
      if (reader->isPlain()) return;
      refill();
      if (position == have) return;
      // More bytes: another frame's head, or trailing bytes.
      settings.offsetBase += reader->consumed();
      settings.followsFrame = true;
      // Both bases accumulate: frames of 1000 and 500 input bytes put the third at offsetBase +
      // 1500. They are taken before the old reader is destroyed.
      settings.report.doneBase += reader->decodedBytes();
      // Bytes after position stay in the buffer and go to the new reader.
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
      // Reached again on each turn until the last blocks are out.
      reader->endInput();
    }
    // Nothing was taken, so only a worker can bring progress; waiting here keeps the loop from
    // spinning.
    if (!fed) reader->pump(true);
  }
}

namespace {

// Holds a reference, so the input must outlive the returned function.
ReadChunk fileSource(ByteInput& in) {
  return [&in](uint8_t* buffer, size_t capacity) { return in.read(buffer, capacity); };
}

// Every byte written so far is handed to the file, as far as it takes it, before a failure goes on.
template <class Run>
void flushingOnFailure(std::optional<ByteOutput>& out, Run run) {
  try {
    run();
  } catch (...) {
    if (out) {
      try {
        // A second stream error is dropped so that the original failure is the one rethrown.
        out->flush();
      } catch (const StreamError&) {
      }
    }
    throw;
  }
}

}  // namespace

FileTotals compressFrameFile(const EngineOptions& options, const char* inputPath, const char* outputPath) {
  RunFiles files(inputPath, outputPath);
  files.openInput();
  // A regular file is read from where it stands to its end; anything else as its bytes come, with
  // no copy, since a frame needs no size in advance.
  const int64_t inputBytes = files.inputBytesLeft();
  EngineOptions run = options;
  // An empty regular file gives 0, which the writer treats as an unknown size until endInput.
  if (inputBytes >= 0) run.report.total = run.expectedBytes = static_cast<uint64_t>(inputBytes);
  ByteInput in(files.input);
  files.openOutput();
  std::optional<ByteOutput> out(std::in_place, files.output);
  flushingOnFailure(out, [&] {
    compressFrame(run, fileSource(in), [&](const uint8_t* data, size_t size) { out->write(data, size); });
    // A regular file that changed size while it was read is not the file it was.
    struct stat now {};
    // For a 1000-byte file standing at 100, 900 bytes must have been read and the size must still
    // be 1000.
    if (inputBytes >= 0 && (in.position() != inputBytes || fstat(fileno(files.input), &now) != 0 ||
                            now.st_size != files.inputStatus.st_size)) {
      fatal(Failure::inputChanged);
    }
    out->flush();
  });
  const FileTotals totals{in.position(), out->position(), 0};
  files.closeOutput();
  return totals;
}

FileTotals decompressFramesFile(const EngineOptions& options, const char* inputPath, const char* outputPath) {
  RunFiles files(inputPath, outputPath);
  files.openInput();
  ByteInput in(files.input);
  // The output is created only once the first head or plain header holds.
  std::optional<ByteOutput> out;
  const auto create = [&] {
    files.openOutput();
    out.emplace(files.output);
  };
  flushingOnFailure(out, [&] {
    decompressFrames(options, fileSource(in), [&](const uint8_t* data, size_t size) { out->write(data, size); },
                     create);
    // Without a failure an output exists even if no head was accepted.
    if (!out) create();
    out->flush();
  });
  const FileTotals totals{in.position(), out->position(), 0};
  files.closeOutput();
  return totals;
}

}  // namespace zarvo
