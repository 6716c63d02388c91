// One nominal range compressed into block records, and one block decoded: the work of the
// engine's workers (and of the per-range interface, on the caller's thread). A block's payload is
// exactly the plain stream that zarvo-a (profile A) or zarvo-b (profile B) writes for its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/counted_memory.h"
#include "driver/byte_stream.h"
#include "driver/progress_sink.h"
#include "frame/frame_format.h"
#include "frame/split_grant.h"

namespace zarvo {

// Where a block's coding tells its progress, on the coding thread: sink hears each block's size
// and every 64 KiB its bytes done, as the coding loops tell them, and just before each report
// *codedBytes (when not null) is set to the compressed bytes of the block that those bytes stand
// for: its payload written so far compressing, read so far decoding.
struct BlockProgress {
  ProgressSink sink;
  uint64_t* codedBytes = nullptr;
};

// Appends the block records and payloads of range data[0..size) to out and their entries to
// entries. Each block starts with the ledger recycled, so a worker's model memory is reused, and
// is coded divided over two threads where split grants it (the bytes are the same either way).
using RangeCoder = void (*)(const uint8_t* data, size_t size, uint32_t option, CountedMemory& memory,
                            BlockProgress progress, SplitGrant split, std::vector<uint8_t>& out,
                            std::vector<BlockEntry>& entries);

// Decodes the payload of a block whose record gave entry, handing its bytes to out as they are
// decoded (at most streamBufferBytes a call, every call but the last exactly that many), and
// checks its checksum over them. A stream that does not decode to exactly entry.uncompressedBytes
// bytes, or a checksum that does not hold, is a FrameError (damaged) naming block and offset,
// raised once everything decoded before it has gone to out.
using BlockDecoder = void (*)(const uint8_t* payload, const BlockEntry& entry, uint32_t option,
                              CountedMemory& memory, BlockProgress progress, WriteCallback out, uint64_t block,
                              uint64_t offset);

// profile 0 = A, 1 = B.
RangeCoder rangeCoderFor(uint32_t profile);
BlockDecoder blockDecoderFor(uint32_t profile);

// Checks a payload's first 8 bytes (its plain header) against the record: the frame's option and
// the record's size. Before anything is decoded.
void checkPayloadHeader(const uint8_t* header, const BlockEntry& entry, uint32_t option, uint64_t block,
                        uint64_t offset);

}  // namespace zarvo
