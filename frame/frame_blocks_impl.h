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

// The coding loops' progress into a BlockProgress: before each report, the compressed bytes the
// block's stream (its payload, a ByteOutput compressing, a ByteInput decoding) has reached.
template <class Stream>
class CodedCount {
 public:
  CodedCount(const BlockProgress& progress, const Stream& stream) : progress_(progress), stream_(stream) {}
  ProgressSink sink() {
    if (progress_.sink.begin == nullptr && progress_.sink.report == nullptr && progress_.codedBytes == nullptr) {
      return {};
    }
    return ProgressSink{&CodedCount::begin, &CodedCount::report, this};
  }

 private:
  static void begin(void* self, int64_t totalBytes) {
    const auto* count = static_cast<const CodedCount*>(self);
    if (count->progress_.codedBytes != nullptr) *count->progress_.codedBytes = 0;
    count->progress_.sink.start(totalBytes);
  }
  static void report(void* self, int64_t bytesDone) {
    const auto* count = static_cast<const CodedCount*>(self);
    if (count->progress_.codedBytes != nullptr) {
      *count->progress_.codedBytes = static_cast<uint64_t>(count->stream_.position());
    }
    if (count->progress_.sink.report != nullptr) count->progress_.sink.report(count->progress_.sink.context, bytesDone);
  }

  const BlockProgress progress_;
  const Stream& stream_;
};

// The decoded bytes on their way to the caller's sink, with their running checksum.
struct ChecksummedSink {
  WriteCallback next;
  ChecksumStream digest;
  static int write(void* self, const void* data, size_t size) {
    auto* sink = static_cast<ChecksummedSink*>(self);
    sink->digest.add(data, size);
    return sink->next.write(sink->next.context, data, size);
  }
};

template <class Profile, class Cut = RunawayCut>
void compressRange(const uint8_t* data, size_t size, uint32_t option, CountedMemory& memory, BlockProgress progress,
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
      CodedCount<ByteOutput> count(progress, payload);
      coded = compressPlanned<Profile>(in, payload, '0' + option, plan, memory, count.sink(), Cut{},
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
                 BlockProgress progress, WriteCallback out, uint64_t block, uint64_t offset) {
  checkPayloadHeader(payload, entry, option, block, offset);
  ByteInput in(payload, static_cast<size_t>(entry.compressedBytes));
  const Header header = readHeader(in);
  memory.recycle();
  ChecksummedSink checked{out, {}};
  ByteOutput restored(WriteCallback{&ChecksummedSink::write, &checked});
  CodedCount<ByteInput> count(progress, in);
  try {
    // A stream that runs out or overruns has handed what it decoded to restored already.
    decompressBody<Profile>(in, restored, header, memory, count.sink());
  } catch (const FatalError& failure) {
    if (failure.failure == Failure::truncated) frameFail(Failure::damaged, block, offset, reasonStreamEndsEarly);
    if (failure.failure == Failure::trailingBytes) frameFail(Failure::damaged, block, offset, reasonBytesLeftOver);
    throw;
  }
  restored.flush();
  if (checked.digest.digest() != entry.checksum) frameFail(Failure::damaged, block, offset, reasonChecksum);
}

}  // namespace zarvo
