// The templates behind frame/frame_blocks.h, with the block-cutting policy as a parameter so
// that tests can cut with a bound of their own.
#pragma once

#include <cstring>

#include "driver/byte_stream.h"
#include "driver/codec.h"
#include "driver/container.h"
#include "frame/checksum.h"
#include "frame/frame_blocks.h"
#include "frame/runaway_watch.h"

namespace zarvo {

// The engine's cut: a block ends at the byte where the runaway watch fires, once it holds the
// first block of its text-mode decision.
struct RunawayCut {
  template <class Model>
  static bool cutAfter(const Model& model, int64_t bytesCoded) {
    return bytesCoded >= int64_t{firstBlockBytes} && runawayFired(model, bytesCoded);
  }
};

template <class Profile, class Cut = RunawayCut>
void compressRange(const uint8_t* data, size_t size, uint32_t option, CountedMemory& memory, ProgressSink progress,
                   SplitGrant split, std::vector<uint8_t>& out, std::vector<BlockEntry>& entries) {
  size_t start = 0;
  while (start < size) {
    memory.recycle();
    ByteInput in(data + start, size - start);
    const CompressPlan plan = planCompression(in);
    const size_t recordAt = out.size();
    out.resize(recordAt + blockRecordBytes);
    int64_t coded = 0;
    {
      // A block that the watch cuts ends both halves there; the next block starts afresh, and
      // asks for its second thread again.
      const HeldSplit divided(split, static_cast<int64_t>(size - start));
      ByteOutput payload(out);
      coded = compressPlanned<Profile>(in, payload, '0' + option, plan, memory, progress, Cut{},
                                       SplitPolicy{divided.held() ? SplitMode::on : SplitMode::off});
      payload.flush();
    }
    // A cut block's header still records the rest of the range.
    uint8_t* header = out.data() + recordAt + blockRecordBytes;
    const auto sizeBits = static_cast<uint32_t>(coded);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(sizeBits >> (24 - 8 * i));
    const BlockEntry entry{sizeBits, out.size() - recordAt - blockRecordBytes,
                           checksum64(data + start, static_cast<size_t>(coded))};
    encodeBlockRecord(entry, out.data() + recordAt);
    entries.push_back(entry);
    start += static_cast<size_t>(coded);
  }
}

template <class Profile>
void decodeBlock(const uint8_t* payload, const BlockEntry& entry, uint32_t option, CountedMemory& memory,
                 ProgressSink progress, uint8_t* out, uint64_t block, uint64_t offset) {
  checkPayloadHeader(payload, entry, option, block, offset);
  ByteInput in(payload, static_cast<size_t>(entry.compressedBytes));
  const Header header = readHeader(in);
  memory.recycle();
  ByteOutput restored(out, entry.uncompressedBytes);
  try {
    decompressBody<Profile>(in, restored, header, memory, progress);
  } catch (const FatalError& failure) {
    if (failure.failure == Failure::truncated) frameFail(Failure::damaged, block, offset, reasonStreamEndsEarly);
    if (failure.failure == Failure::trailingBytes) frameFail(Failure::damaged, block, offset, reasonBytesLeftOver);
    throw;
  }
  if (checksum64(out, entry.uncompressedBytes) != entry.checksum) {
    frameFail(Failure::damaged, block, offset, reasonChecksum);
  }
}

}  // namespace zarvo
