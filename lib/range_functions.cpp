// The per-range functions: a frame assembled from ranges coded apart (on other threads or
// machines), as the engine writes it: its head, each range's block records, and the end record
// and footer built from those records.
#include "lib/interface.h"

#include <memory>
#include <span>
#include <vector>

#include "base/counted_memory.h"
#include "frame/frame_blocks.h"

using namespace zarvo;

extern "C" {

// Argument errors from the params win: readSettings runs first, so produced is left untouched when
// it refuses them.
zarvo_status zarvo_frame_head(const zarvo_params* params, void* out, size_t out_capacity, size_t* produced) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (produced == nullptr || (out == nullptr && out_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *produced = 0;
  // Too little room leaves produced at 0 and writes nothing; the size needed is the fixed
  // frameHeadBytes, so it is not told back.
  if (out_capacity < frameHeadBytes) return ZARVO_BUFFER_TOO_SMALL;
  encodeHead(FrameParams{settings.profile, static_cast<uint32_t>(settings.params.option), settings.blockBytes},
             static_cast<uint8_t*>(out));
  *produced = frameHeadBytes;
  return ZARVO_OK;
}

zarvo_status zarvo_compress_range(const zarvo_params* params, const void* src, size_t src_bytes, void** dst,
                                  size_t* dst_bytes) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  // A range is between one byte and one block long, measured against the resolved blockBytes, so
  // block_bytes of 0 means the default block size here. An empty range is refused, while an empty
  // input is fine for a whole frame.
  if (dst == nullptr || dst_bytes == nullptr || src == nullptr || src_bytes == 0 ||
      src_bytes > settings.blockBytes) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst = nullptr;
  *dst_bytes = 0;
  return framedGuarded(settings.damage, [&] {
    CountedMemory memory;
    memory.setBackgroundPopulation(false);
    ProgressRelay relay(settings.params);
    std::vector<uint8_t> output;
    std::vector<BlockEntry> entries;
    rangeCoderFor(settings.profile)(static_cast<const uint8_t*>(src), src_bytes,
                                    static_cast<uint32_t>(settings.params.option), memory, BlockProgress{relay.sink()},
                                    SplitGrant{}, output, entries);
    // The vector's storage cannot be handed over, so the caller gets a malloc copy that zarvo_free
    // can free. A failed malloc throws, which the guard turns into ZARVO_OUT_OF_MEMORY with dst
    // still null.
    void* copy = std::malloc(output.size());
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, output.data(), output.size());
    *dst = copy;
    *dst_bytes = output.size();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_frame_end(const void* const* records, const size_t* record_bytes, size_t ranges, void** dst,
                             size_t* dst_bytes) {
  if (dst == nullptr || dst_bytes == nullptr || (ranges != 0 && (records == nullptr || record_bytes == nullptr))) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst = nullptr;
  *dst_bytes = 0;
  // A null piece is accepted when its size is 0. With no ranges the loop is skipped, and both
  // arrays may be null.
  for (size_t i = 0; i < ranges; ++i) {
    if (records[i] == nullptr && record_bytes[i] != 0) return ZARVO_BAD_ARGUMENT;
  }
  return framedGuarded(DamageRecord{}, [&] {
    std::vector<std::span<const uint8_t>> pieces(ranges);
    // The spans point into the caller's memory without copying it, in the order given, which must
    // be the order of the ranges in the frame.
    for (size_t i = 0; i < ranges; ++i) pieces[i] = {static_cast<const uint8_t*>(records[i]), record_bytes[i]};
    const std::vector<uint8_t> end = encodeEndOfRecords(pieces);
    void* copy = std::malloc(end.size());
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, end.data(), end.size());
    *dst = copy;
    *dst_bytes = end.size();
    return ZARVO_OK;
  });
}

}  // extern "C"
