// Compression and decompression between open streams: the code path of the programs, callable
// in-process. Failures unwind as FatalError (a fixed message) or StreamError (a system error of
// one stream). Nothing here touches a path or prints.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/counted_memory.h"
#include "base/failure.h"
#include "coder/arith_coder.h"
#include "driver/byte_stream.h"
#include "driver/container.h"
#include "driver/divided_compression.h"
#include "driver/progress_sink.h"
#include "model/mixing_model.h"

namespace zarvo {

template <class Profile>
using Coder = ArithCoder<MixingModel<Profile>, ByteOutput, ByteInput>;

// What compression learns from the input before any output exists.
struct CompressPlan {
  int32_t size;
  bool textMode;
};

// Finds the input's size ("input file too big" from 2147483647 bytes on) and its text mode, and
// leaves the input at its start.
CompressPlan planCompression(ByteInput& in);

// Where compression may end a stream before its input does: after each byte, cutAfter(model,
// bytes coded) is asked whether the stream ends there. The plain programs never cut, and for them
// the question compiles to nothing. Asked on the coding thread, whose model holds the blend half.
struct NeverCut {
  template <class Model>
  static constexpr bool cutAfter(const Model&, int64_t) {
    return false;
  }
};

// The loop of compressOnOneThread, on its copy of the coder. With askAhead, the buckets of each
// byte's passes and the pointer entries of its search are asked for lookaheadBytes before the
// byte, from a copy of the histories run ahead over the bytes the input's buffer already holds; at
// the buffer's end the look-ahead shortens, down to the byte itself, and nothing is read from the
// input earlier than without it. Without, they are asked for at the byte's start.
template <bool askAhead, class Coder, class Cut>
[[gnu::always_inline]] inline bool compressEachByte(uint8_t firstByte, ByteInput& in, Coder& local,
                                                   ProgressSink progress, Cut& cut, uint32_t untilReport) {
  constexpr int lookaheadBytes = 2;
  [[maybe_unused]] auto ahead = local.model.lookahead();
  [[maybe_unused]] int lead = 0;  // ahead holds the histories before the byte lead places after this one
  for (int byte = firstByte; byte >= 0; byte = in.get()) {
    if constexpr (askAhead) {
      for (; lead <= lookaheadBytes; ++lead) {
        const int later = lead == 0 ? byte : in.peek(static_cast<size_t>(lead - 1));
        if (later < 0) break;
        local.model.prefetchAhead(ahead, textSwap(static_cast<uint32_t>(later), local.textMode));
      }
      --lead;
      local.compressByteAskedAhead(static_cast<uint32_t>(byte));
    } else {
      local.compressByte(static_cast<uint32_t>(byte));
    }
    // Once per byte, outside the per-bit path.
    if (cut.cutAfter(local.model, in.position())) [[unlikely]] return true;
    if (--untilReport == 0) [[unlikely]] {
      untilReport = progressIntervalBytes;
      if (progress.report != nullptr) progress.report(progress.context, in.position());
    }
  }
  return false;
}

// From this much model memory (option 2) compressOnOneThread asks ahead. Pinned to one
// processor, against asking at the byte's start, 2 bytes ahead ran 0.82-0.91x the time at options
// 2-9 (1 and 4 bytes ahead no better; asking for the search's entries at the byte's start as well
// cost 1-3 % more). At options 0 and 1, whose tables the caches mostly hold, it ran 0.98-1.03x:
// its 84-118 instructions a byte more (2-3 %) were not paid back.
inline constexpr uint32_t askAheadFromMemBytes = uint32_t{4} << 20;

// Codes firstByte and every byte after it on coder, whose model has its components built, until
// the input ends or cut ends the stream; returns whether cut did. Inlined into its one caller: as
// a function of its own its loop took 3.6% more instructions a byte (callgrind, option 0).
template <class Coder, class Cut>
[[gnu::always_inline]] inline bool compressOnOneThread(uint8_t firstByte, ByteInput& in, Coder& coder,
                                                      ProgressSink progress, Cut& cut,
                                                      uint32_t untilReport) {
  // The loop works on a copy of the coder: nothing else can reach it, so its state stays in
  // registers across the byte stores of the model and the output.
  Coder local = coder;
  const bool cutShort = local.model.memBytes >= askAheadFromMemBytes
                            ? compressEachByte<true>(firstByte, in, local, progress, cut, untilReport)
                            : compressEachByte<false>(firstByte, in, local, progress, cut, untilReport);
  coder = local;
  return cutShort;
}

// Writes the header and the coded stream for the whole input, or with a cutting policy up to
// the byte where it cuts; returns the bytes coded. After a cut the header still records
// plan.size: the caller patches it. The model's update is divided between two threads where
// split says so (the bytes are the same either way).
template <class Profile, class Cut = NeverCut>
int64_t compressPlanned(ByteInput& in, ByteOutput& out, uint32_t optionChar, const CompressPlan& plan,
                        CountedMemory& memory, ProgressSink progress = {}, Cut cut = {}, SplitPolicy split = {}) {
  writeHeader(out, optionChar, plan.size);
  progress.start(plan.size);
  auto coder = std::make_unique<Coder<Profile>>(memory, memBytesForOption(optionChar), out, plan.textMode);
  int64_t coded = 0;
  bool cutShort = false;
  const int firstByte = in.get();
  if (firstByte >= 0) {
    coder->model.buildComponents();
    const auto first = static_cast<uint8_t>(firstByte);
    uint32_t untilReport = progressIntervalBytes;
    const DividedEnd divided = split.divides(plan.size)
                                   ? compressDivided(first, in, *coder, progress, split, untilReport, cut, coded)
                                   : DividedEnd::notStarted;
    if (divided == DividedEnd::notStarted || divided == DividedEnd::handedBack) {
      // One call of the loop for both: each call inlines its two forms.
      const int oneThreadFrom = divided == DividedEnd::notStarted ? firstByte : in.get();
      if (oneThreadFrom >= 0) {
        cutShort = compressOnOneThread(static_cast<uint8_t>(oneThreadFrom), in, *coder, progress, cut, untilReport);
      }
      coded = in.position();
    } else if (divided == DividedEnd::cut) {
      cutShort = true;
    }
  }
  coder->flush();
  // The header promised plan.size bytes; anything else would restore to a different file.
  if (coded != plan.size && !cutShort) fatal(Failure::inputChanged);
  return coded;
}

// Decodes the header's size into out, then checks that the coded stream ended exactly at the end
// of the input. A stream that runs out early (see wellFormedEndReads) stops the decoding at once:
// out keeps the bytes decoded before, and the run fails as truncated.
template <class Profile>
void decompressBody(ByteInput& in, ByteOutput& out, const Header& header, CountedMemory& memory,
                    ProgressSink progress = {}) {
  progress.start(header.size);
  auto coder = std::make_unique<Coder<Profile>>(memory, header.memBytes, in);
  if (header.size > 0) coder->model.buildComponents();
  const uint32_t firstBlockKept = decodeFirstBlock(*coder, out, header.size);
  int64_t remaining = coder->endOfInputReads > wellFormedEndReads ? 0 : header.size - int64_t{firstBlockKept};
  auto local = *coder;  // as when compressing
  uint32_t untilReport = progressIntervalBytes;
  // Once per byte, outside the per-bit path: a damaged size field must not make a few kilobytes
  // decode into gigabytes of garbage.
  for (; remaining > 0; --remaining) {
    const auto byte = static_cast<uint8_t>(local.decompressByte());
    if (local.endOfInputReads > wellFormedEndReads) [[unlikely]] break;
    out.put(byte);
    if (--untilReport == 0) [[unlikely]] {
      untilReport = progressIntervalBytes;
      if (progress.report != nullptr) progress.report(progress.context, header.size - remaining + 1);
    }
  }
  *coder = local;
  if (coder->endOfInputReads > wellFormedEndReads) {
    out.flush();
    fatal(Failure::truncated);
  }
  if (coder->endOfInputReads < wellFormedEndReads) {
    out.flush();
    fatal(Failure::trailingBytes);
  }
}

// In-memory forms for tests and fuzzing. optionChar is '0'..'9'.
// bytesAllocated, when given, receives the model's counted bytes.
template <class Profile>
std::vector<uint8_t> compressBuffer(const std::vector<uint8_t>& data, uint32_t optionChar,
                                    uint32_t* bytesAllocated = nullptr, SplitPolicy split = {}) {
  ByteInput in(data.data(), data.size());
  std::vector<uint8_t> compressed;
  ByteOutput out(compressed);
  CountedMemory memory;
  compressPlanned<Profile>(in, out, optionChar, planCompression(in), memory, {}, NeverCut{}, split);
  out.flush();
  if (bytesAllocated != nullptr) *bytesAllocated = memory.bytesAllocated();
  return compressed;
}

// sizeLimit caps the header's size, so that an arbitrary header decodes quickly.
template <class Profile>
std::vector<uint8_t> decompressBuffer(const uint8_t* data, size_t sizeBytes, int32_t sizeLimit = INT32_MAX) {
  ByteInput in(data, sizeBytes);
  Header header = readHeader(in);
  if (header.size > sizeLimit) header.size = sizeLimit;
  std::vector<uint8_t> restored;
  ByteOutput out(restored);
  CountedMemory memory;
  try {
    decompressBody<Profile>(in, out, header, memory);
  } catch (...) {
    out.flush();
    throw;
  }
  out.flush();
  return restored;
}

}  // namespace zarvo
