// Framed data decoded at random, on the calling thread: one block by its number, or the bytes
// [start, stop) of the contents of every frame. A frame is read and checked whole by the
// random-access reader (frame_index.h) before anything of it is decoded, and each block is decoded
// as the streaming reader decodes it (its payload's header against its record, its coded stream,
// its checksum), failing with the same block, offset and reason. Memory: one model, its ledger
// reused from block to block, one block's payload (none from a buffer, which is read in place) and
// one block's decoded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/counted_memory.h"
#include "frame/frame_index.h"
#include "frame/frame_run.h"
#include "frame/report_hook.h"

namespace zarvo {

// The rules of a framed run that decoding at random keeps, as EngineOptions gives them: a profile
// the caller names (plainProfile 0 = A, 1 = B) must be the frame's, unless framesAnyProfile; an
// explicit memory limit must hold one worker of the frame. report's total is set by each call to
// the bytes it decodes (whole blocks, so at least the range).
struct AccessOptions {
  int plainProfile = -1;
  bool framesAnyProfile = false;
  uint64_t memoryLimit = UINT64_MAX;
  bool explicitLimit = false;
  ReportHook report;
};

// A block found by its number: its frame's head and its place.
struct FoundBlock {
  FrameParams params{};
  BlockPlace place{};
};

class BlockAccess {
 public:
  BlockAccess(const RandomSource& source, const AccessOptions& options) : source_(source), options_(options) {}

  // Block `block` of the frame at frameOffset, the frame read and checked whole (locateBlock):
  // false where no frame begins there, where the data is plain, or where the frame has no such
  // block. Raises what readFrameLayout raises.
  bool find(uint64_t frameOffset, uint64_t block, FoundBlock& found) const;

  // The found block into out[0..found.place.entry.uncompressedBytes), checked. FatalError
  // (profileMismatch, memoryLimit, cancelled) before anything is decoded; FrameError for damage;
  // StreamError{input} when a file cannot be read. out holds nothing of use after a failure.
  void decode(const FoundBlock& found, uint8_t* out);

  enum class Range { decoded, pastTheEnd, plain };

  // The bytes [start, stop) of the contents (every frame from offset 0 in order, as they decode
  // one after another) handed to write in pieces of at most streamBufferBytes, each block's part
  // once the block is decoded and checked. First the frames up to the one that holds byte stop - 1
  // (at least the first) are read and checked whole, and the rules above applied to those the
  // range touches: pastTheEnd where the contents end before stop, plain for plain data (which has
  // no blocks); nothing is decoded or written then. start <= stop. A failure in a block leaves
  // written the range's bytes of the blocks before it.
  Range range(uint64_t start, uint64_t stop, const WriteChunk& write);

 private:
  void admit(const FrameParams& params) const;
  void decodeInto(const FrameParams& params, const BlockPlace& place, uint8_t* out);
  static void reportBlock(void* self, int64_t doneBytes);

  const RandomSource& source_;
  AccessOptions options_;
  CountedMemory memory_;
  std::unique_ptr<uint8_t[]> payload_;  // a payload read from a file
  size_t payloadCapacity_ = 0;
  std::unique_ptr<uint8_t[]> decoded_;  // a block decoded for a range
  size_t decodedCapacity_ = 0;
  uint64_t decodedBefore_ = 0;  // bytes of the blocks this call has decoded already, for report
  uint64_t codedBefore_ = 0;    // their payloads' bytes, for a report of the compressed bytes too
  uint64_t codedInBlock_ = 0;   // the payload bytes the block in hand has reached
};

}  // namespace zarvo
