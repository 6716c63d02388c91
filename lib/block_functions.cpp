// Framed data decoded at random: one block by its number, or the bytes [start, stop) of the
// contents, over a buffer or a file (frame/block_access.h), into the caller's buffer or, for a
// range of a file, through its write callback. Each call decodes on the caller's thread with one
// model, whatever params->threads says.
#include "lib/interface.h"

#include "frame/block_access.h"
#include "frame/frame_index.h"

namespace zarvo {
namespace {

// The framed run's rules as the caller's params give them.
AccessOptions accessOptions(const Settings& settings) {
  const EngineOptions engine = engineOptions(settings, 0);
  return AccessOptions{engine.plainProfile, engine.framesAnyProfile, engine.memoryLimit, engine.explicitLimit,
                       engine.report};
}

zarvo_status decodeBlock(const RandomSource& source, const Settings& settings, uint64_t frameOffset, uint64_t block,
                         void* dst, size_t dstCapacity, size_t* dstBytes) {
  BlockAccess access(source, accessOptions(settings));
  FoundBlock found;
  if (!access.find(frameOffset, block, found)) return ZARVO_BAD_ARGUMENT;
  const uint32_t blockBytes = found.place.entry.uncompressedBytes;
  if (dstCapacity < blockBytes) {
    *dstBytes = blockBytes;
    return ZARVO_BUFFER_TOO_SMALL;
  }
  access.decode(found, static_cast<uint8_t*>(dst));
  *dstBytes = blockBytes;
  return ZARVO_OK;
}

zarvo_status decodeRange(const RandomSource& source, const Settings& settings, uint64_t start, uint64_t stop,
                         const WriteChunk& write) {
  BlockAccess access(source, accessOptions(settings));
  return access.range(start, stop, write) == BlockAccess::Range::decoded ? ZARVO_OK : ZARVO_BAD_ARGUMENT;
}

// The checks every block and range function makes of its arguments before it reads the data:
// params (framed only: plain data has no blocks), then the pointers.
zarvo_status readBlockSettings(const zarvo_params* params, Settings& settings, bool pointersHold) {
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  return settings.params.framed == 0 || !pointersHold ? ZARVO_BAD_ARGUMENT : ZARVO_OK;
}

// A range into the caller's buffer: start <= stop, and room for all of it before anything is read.
zarvo_status rangeIntoBuffer(const zarvo_params* params, bool sourceHolds, uint64_t start, uint64_t stop, void* dst,
                             size_t dstCapacity, size_t* dstBytes, const auto& makeSource) {
  Settings settings;
  const bool pointersHold = sourceHolds && dstBytes != nullptr && (dst != nullptr || dstCapacity == 0);
  if (const zarvo_status read = readBlockSettings(params, settings, pointersHold); read != ZARVO_OK) return read;
  *dstBytes = 0;
  if (start > stop) return ZARVO_BAD_ARGUMENT;
  if (stop - start > dstCapacity) {
    *dstBytes = stop - start > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(stop - start);
    return ZARVO_BUFFER_TOO_SMALL;
  }
  FixedSink sink{static_cast<uint8_t*>(dst), dstCapacity};
  const zarvo_status status = framedGuarded(settings.damage, [&] {
    return decodeRange(makeSource(), settings, start, stop, [&](const uint8_t* data, size_t size) { sink(data, size); });
  });
  *dstBytes = sink.written;
  return status;
}

}  // namespace
}  // namespace zarvo

using namespace zarvo;

extern "C" {

zarvo_status zarvo_decompress_block_buffer(const zarvo_params* params, const void* src, size_t src_bytes,
                                           uint64_t frame_offset, uint64_t block, void* dst, size_t dst_capacity,
                                           size_t* dst_bytes) {
  Settings settings;
  const bool pointersHold = (src != nullptr || src_bytes == 0) && dst_bytes != nullptr &&
                            (dst != nullptr || dst_capacity == 0);
  if (const zarvo_status read = readBlockSettings(params, settings, pointersHold); read != ZARVO_OK) return read;
  *dst_bytes = 0;
  return framedGuarded(settings.damage, [&] {
    return decodeBlock(RandomSource{static_cast<const uint8_t*>(src), src_bytes}, settings, frame_offset, block, dst,
                       dst_capacity, dst_bytes);
  });
}

zarvo_status zarvo_decompress_block_file(const zarvo_params* params, const char* path, uint64_t frame_offset,
                                         uint64_t block, void* dst, size_t dst_capacity, size_t* dst_bytes) {
  Settings settings;
  const bool pointersHold = path != nullptr && dst_bytes != nullptr && (dst != nullptr || dst_capacity == 0);
  if (const zarvo_status read = readBlockSettings(params, settings, pointersHold); read != ZARVO_OK) return read;
  *dst_bytes = 0;
  return framedGuarded(settings.damage, [&] {
    return decodeBlock(RandomSource{path}, settings, frame_offset, block, dst, dst_capacity, dst_bytes);
  });
}

zarvo_status zarvo_decompress_range_buffer(const zarvo_params* params, const void* src, size_t src_bytes,
                                           uint64_t start, uint64_t stop, void* dst, size_t dst_capacity,
                                           size_t* dst_bytes) {
  return rangeIntoBuffer(params, src != nullptr || src_bytes == 0, start, stop, dst, dst_capacity, dst_bytes,
                         [&] { return RandomSource{static_cast<const uint8_t*>(src), src_bytes}; });
}

zarvo_status zarvo_decompress_range_file(const zarvo_params* params, const char* path, uint64_t start, uint64_t stop,
                                         void* dst, size_t dst_capacity, size_t* dst_bytes) {
  return rangeIntoBuffer(params, path != nullptr, start, stop, dst, dst_capacity, dst_bytes,
                         [&] { return RandomSource{path}; });
}

zarvo_status zarvo_decompress_range_stream(const zarvo_params* params, const char* path, uint64_t start,
                                           uint64_t stop, zarvo_write_fn write) {
  Settings settings;
  if (const zarvo_status read = readBlockSettings(params, settings, path != nullptr && write != nullptr);
      read != ZARVO_OK) {
    return read;
  }
  if (start > stop) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(settings.damage, [&] {
    return decodeRange(RandomSource{path}, settings, start, stop, callbackSink(write, settings.params.opaque));
  });
}

}  // extern "C"
