// Whole runs of the framed engine between a source and a sink, on the caller's thread (the
// workers code the blocks): one frame written from everything the source gives, and every frame
// of the source (concatenated frames restore to the concatenation of their contents) or one
// plain stream read back. Also the same between two paths, with the checks of the plain file
// functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "driver/file_codec.h"
#include "frame/block_pool.h"
#include "frame/frame_format.h"
#include "frame/frame_reader.h"
#include "frame/frame_writer.h"
#include "frame/report_hook.h"

namespace zarvo {

struct EngineOptions {
  uint32_t profile = 0;  // 0 = A, 1 = B; reading: the plain data's profile, or -1 (plainProfile)
  int plainProfile = -1;
  bool framesAnyProfile = false;  // reading: plainProfile is plain data's alone (ReaderSettings)
  bool framedAllowed = true;
  uint32_t option = 6;
  uint32_t blockBytes = defaultFrameBlockBytes;
  uint32_t threads = 1;
  uint64_t memoryLimit = UINT64_MAX;
  bool explicitLimit = false;
  // Reading: a block is written only once all of it has decoded and its checksum holds (otherwise
  // the block next in order is written as it decodes).
  bool verifiedOutput = false;
  ReportHook report;
  // Compressing: the input's size where the caller knows it (0: unknown). It only plans the
  // threads (which blocks may divide); the input is read to its end whatever it says.
  uint64_t expectedBytes = 0;
  // Whether the machine has processors idle for a divided block (null: base/machine_facts.h asks
  // the kernel; tests give a machine of their own).
  BlockPool::IdleCheck machineIdle = nullptr;
};

// Gives up to capacity bytes, 0 at the end.
using ReadChunk = std::function<size_t(uint8_t* buffer, size_t capacity)>;
using WriteChunk = std::function<void(const uint8_t* data, size_t size)>;

// The engine's two sides as options describe them (a writer raises FatalError{memoryLimit} when
// an explicit limit does not fit one worker; a reader when the head is read).
std::unique_ptr<FrameWriter> makeFrameWriter(const EngineOptions& options);
ReaderSettings readerSettings(const EngineOptions& options);

// Both raise FatalError, StreamError (from the callbacks) and FrameError.
void compressFrame(const EngineOptions& options, const ReadChunk& read, const WriteChunk& write);
// headAccepted (may be empty) is called once, when the first head or plain header has been
// accepted and before the first write.
void decompressFrames(const EngineOptions& options, const ReadChunk& read, const WriteChunk& write,
                      const std::function<void()>& headAccepted = {});

FileTotals compressFrameFile(const EngineOptions& options, const char* inputPath, const char* outputPath);
FileTotals decompressFramesFile(const EngineOptions& options, const char* inputPath, const char* outputPath);

}  // namespace zarvo
