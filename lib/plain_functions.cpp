// The plain format's functions, over the driver: the buffer, allocating, stream and file functions
// of zarvo-a and zarvo-b, the memory figure and the bound. Their bodies also serve the framed
// functions' plain format (interface.h), with the cancellable report instead of the progress
// callback.
#include "lib/interface.h"

#include <memory>

#include "base/counted_memory.h"
#include "driver/byte_stream.h"
#include "driver/codec.h"
#include "driver/container.h"
#include "frame/engine_plan.h"
#include "frame/frame_index.h"

namespace zarvo {

zarvo_status compressPlainBuffer(zarvo_profile profile, int option, const void* src, size_t srcBytes, void* dst,
                                 size_t dstCapacity, size_t* dstBytes, ProgressRelay& relay) {
  // A null src or dst passes only with a size of 0. Once these checks pass, *dstBytes is 0 until
  // the job succeeds.
  if (!validOption(option) || dstBytes == nullptr || (src == nullptr && srcBytes != 0) ||
      (dst == nullptr && dstCapacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dstBytes = 0;
  // Turns the run-time profile into a type: only profileTag's type is used, not its value. The
  // body runs guarded, so it may throw. ZARVO_PROFILE_DEFAULT is refused here, not resolved.
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(static_cast<const uint8_t*>(src), srcBytes);
    ByteOutput out(static_cast<uint8_t*>(dst), dstCapacity);
    CountedMemory memory;
    try {
      compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory, relay.sink());
    } catch (const StreamError& failure) {
      // With a fixed buffer, an output failure means that dst is full. Left to guarded, it would
      // come out as ZARVO_WRITE_ERROR.
      if (failure.role == StreamRole::output) return ZARVO_BUFFER_TOO_SMALL;
      throw;
    }
    *dstBytes = static_cast<size_t>(out.position());
    relay.finish();
    return ZARVO_OK;
  });
}

zarvo_status compressPlainAlloc(zarvo_profile profile, int option, const void* src, size_t srcBytes, void** dst,
                                size_t* dstBytes, ProgressRelay& relay) {
  if (!validOption(option) || dst == nullptr || dstBytes == nullptr || (src == nullptr && srcBytes != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst = nullptr;
  *dstBytes = 0;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(static_cast<const uint8_t*>(src), srcBytes);
    // Declared before out, which holds its address, so it is destroyed after out. If anything
    // throws, its destructor frees what was gathered and *dst stays null.
    GrowingBuffer compressed;
    ByteOutput out(WriteCallback{&GrowingBuffer::append, &compressed});
    CountedMemory memory;
    compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory, relay.sink());
    // The last bytes may still sit in out; they must reach compressed before its size is read and
    // its block released.
    out.flush();
    relay.finish();
    *dstBytes = compressed.sizeBytes;
    *dst = compressed.release();
    return ZARVO_OK;
  });
}

zarvo_status compressPlainStream(zarvo_profile profile, int option, uint64_t inputBytes, zarvo_read_fn read,
                                 zarvo_write_fn write, void* opaque, ProgressRelay& relay) {
  if (!validOption(option) || read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  // Anything above the limit is refused before a byte is read; INT64_MAX stands for all of it.
  const auto declaredBytes = static_cast<int64_t>(inputBytes > INT64_MAX ? INT64_MAX : inputBytes);
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    // A callback cannot tell its length, so the caller's figure goes with it; decompressing passes
    // -1 here instead.
    ByteInput in(ReadCallback{read, opaque}, declaredBytes);
    ByteOutput out(WriteCallback{write, opaque});
    CountedMemory memory;
    compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory, relay.sink());
    out.flush();
    relay.finish();
    return ZARVO_OK;
  });
}

zarvo_status compressPlainFile(zarvo_profile profile, int option, const char* inputPath, const char* outputPath,
                               uint64_t* bytesRead, uint64_t* bytesWritten, ProgressRelay& relay) {
  if (!validOption(option) || inputPath == nullptr || outputPath == nullptr) return ZARVO_BAD_ARGUMENT;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    CountedMemory memory;
    // The counters are written only once the whole file is done; a failure leaves them as the
    // caller had them, not zeroed.
    setTotals(compressFile<Profile>(inputPath, outputPath, optionChar(option), memory, relay.sink()), bytesRead,
              bytesWritten);
    relay.finish();
    return ZARVO_OK;
  });
}

zarvo_status decompressPlainFile(zarvo_profile profile, const char* inputPath, const char* outputPath,
                                 uint64_t* bytesRead, uint64_t* bytesWritten, ProgressRelay& relay) {
  if (inputPath == nullptr || outputPath == nullptr) return ZARVO_BAD_ARGUMENT;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    CountedMemory memory;
    setTotals(decompressFile<Profile>(inputPath, outputPath, memory, relay.sink()), bytesRead, bytesWritten);
    relay.finish();
    return ZARVO_OK;
  });
}

}  // namespace zarvo

using namespace zarvo;

extern "C" {

uint64_t zarvo_memory_bytes(zarvo_profile profile, int option) {
  // With no status to return, 0 says that the arguments are not valid. The profile must be named:
  // DEFAULT gives 0 here, although readSettings takes it as A.
  if (!validOption(option)) return 0;
  switch (profile) {
    case ZARVO_PROFILE_A: return modelMemoryBytes(0, static_cast<uint32_t>(option));
    case ZARVO_PROFILE_B: return modelMemoryBytes(1, static_cast<uint32_t>(option));
    case ZARVO_PROFILE_DEFAULT: break;
  }
  return 0;
}

// The coder's worst case (coder/arith_coder.h) with the header.
size_t zarvo_compress_bound(size_t input_bytes) {
  // 0 means that there is no bound for this size, not that the output is empty, so a caller must
  // test for it before allocating.
  if (input_bytes > static_cast<size_t>(ZARVO_MAX_INPUT_BYTES)) return 0;
  const uint64_t bound = plainStreamBound(input_bytes);
  // The bound is worked out in 64 bits; with a 32-bit size_t an unchecked cast could wrap to a
  // small number.
  if (bound > SIZE_MAX) return 0;
  return static_cast<size_t>(bound);
}

zarvo_status zarvo_compress_buffer(zarvo_profile profile, int option, const void* src, size_t src_bytes, void* dst,
                                   size_t dst_capacity, size_t* dst_bytes) {
  // An empty relay gives an empty sink, and its finish does nothing, so the shared body runs
  // without callbacks.
  ProgressRelay none;
  return compressPlainBuffer(profile, option, src, src_bytes, dst, dst_capacity, dst_bytes, none);
}

zarvo_status zarvo_compress_alloc(zarvo_profile profile, int option, const void* src, size_t src_bytes, void** dst,
                                  size_t* dst_bytes) {
  ProgressRelay none;
  return compressPlainAlloc(profile, option, src, src_bytes, dst, dst_bytes, none);
}

// Framed data: the total of its whole frames, read through their end records.
zarvo_status zarvo_decompressed_size(const void* src, size_t src_bytes, uint64_t* size) {
  if (size == nullptr || (src == nullptr && src_bytes != 0)) return ZARVO_BAD_ARGUMENT;
  *size = 0;
  // The first byte alone picks the format. src_bytes is tested first so that an empty input is not
  // read; it takes the plain path to readHeader.
  if (src_bytes != 0 && static_cast<const uint8_t*>(src)[0] == frameMagic[0]) {
    // There is no record to fill, but the framed guard is still needed to turn a FrameError into
    // its own status.
    return framedGuarded(DamageRecord{}, [&] {
      *size = framesTotalBytes(RandomSource{static_cast<const uint8_t*>(src), src_bytes});
      return ZARVO_OK;
    });
  }
  return guarded([&] {
    // Only the header is read: the result is the size it declares, and nothing is decoded to
    // confirm it.
    ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
    *size = static_cast<uint64_t>(readHeader(in).size);
    return ZARVO_OK;
  });
}

// Once the arguments pass, *dst_bytes depends on the outcome: the restored size on success, the
// size needed when dst is too small, the count decoded so far when the stream is truncated or has
// trailing bytes, and otherwise 0.
zarvo_status zarvo_decompress_buffer(zarvo_profile profile, const void* src, size_t src_bytes, void* dst,
                                     size_t dst_capacity, size_t* dst_bytes) {
  if (dst_bytes == nullptr || (src == nullptr && src_bytes != 0) || (dst == nullptr && dst_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst_bytes = 0;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
    const Header header = readHeader(in);
    const auto restoredBytes = static_cast<size_t>(header.size);
    // A header declaring 5000 bytes with a dst_capacity of 4096 stops here with *dst_bytes at 5000
    // and dst untouched, so the caller can retry with a larger buffer.
    if (restoredBytes > dst_capacity) {
      *dst_bytes = restoredBytes;
      return ZARVO_BUFFER_TOO_SMALL;
    }
    ByteOutput out(static_cast<uint8_t*>(dst), dst_capacity);
    CountedMemory memory;
    try {
      decompressBody<Profile>(in, out, header, memory);
    } catch (const FatalError& failure) {
      // The bytes decoded before the stream ran out or overran are in dst: say how many.
      if (failure.failure == Failure::truncated || failure.failure == Failure::trailingBytes) {
        *dst_bytes = static_cast<size_t>(out.position());
      }
      throw;
    }
    *dst_bytes = restoredBytes;
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decompress_alloc(zarvo_profile profile, const void* src, size_t src_bytes, void** dst,
                                    size_t* dst_bytes) {
  if (dst == nullptr || dst_bytes == nullptr || (src == nullptr && src_bytes != 0)) return ZARVO_BAD_ARGUMENT;
  *dst = nullptr;
  *dst_bytes = 0;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
    const Header header = readHeader(in);
    const auto restoredBytes = static_cast<size_t>(header.size);
    // One byte at least, so that an empty result is a pointer the caller can free like any other.
    std::unique_ptr<void, FreeDeleter> restored(std::malloc(restoredBytes == 0 ? 1 : restoredBytes));
    if (restored == nullptr) return ZARVO_OUT_OF_MEMORY;
    // The limit is restoredBytes, not the allocated size: for an empty result the spare byte stays
    // out of reach.
    ByteOutput out(static_cast<uint8_t*>(restored.get()), restoredBytes);
    CountedMemory memory;
    // If this throws, restored frees the block while *dst is still null and *dst_bytes still 0;
    // both are set only after success.
    decompressBody<Profile>(in, out, header, memory);
    *dst_bytes = restoredBytes;
    *dst = restored.release();
    return ZARVO_OK;
  });
}

// Matches the allocating functions, whose blocks come from std::malloc or std::realloc; null is
// accepted. A caller's own free may belong to another C runtime.
void zarvo_free(void* memory) { std::free(memory); }

zarvo_status zarvo_compress_stream(zarvo_profile profile, int option, uint64_t input_bytes, zarvo_read_fn read,
                                   zarvo_write_fn write, zarvo_progress_fn progress, void* opaque) {
  // The sink points at this relay, so it must live until the body returns. The same opaque goes to
  // read, write and progress; a null progress leaves the relay silent.
  ProgressRelay relay(progress, opaque);
  return compressPlainStream(profile, option, input_bytes, read, write, opaque, relay);
}

zarvo_status zarvo_decompress_stream(zarvo_profile profile, zarvo_read_fn read, zarvo_write_fn write,
                                     zarvo_progress_fn progress, void* opaque) {
  if (read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  ProgressRelay relay(progress, opaque);
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    // The input's length is not known here, hence -1; the header read next supplies the restored
    // size.
    ByteInput in(ReadCallback{read, opaque}, -1);
    const Header header = readHeader(in);
    ByteOutput out(WriteCallback{write, opaque});
    CountedMemory memory;
    decompressBody<Profile>(in, out, header, memory, relay.sink());
    // Without this, bytes still held in out would not reach write, and finish would announce a job
    // that is not complete.
    out.flush();
    relay.finish();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_compress_file(zarvo_profile profile, int option, const char* input_path, const char* output_path,
                                 zarvo_progress_fn progress, void* opaque, uint64_t* bytes_read,
                                 uint64_t* bytes_written) {
  // bytes_read and bytes_written may each be null, as setTotals skips a null one.
  ProgressRelay relay(progress, opaque);
  return compressPlainFile(profile, option, input_path, output_path, bytes_read, bytes_written, relay);
}

zarvo_status zarvo_decompress_file(zarvo_profile profile, const char* input_path, const char* output_path,
                                   zarvo_progress_fn progress, void* opaque, uint64_t* bytes_read,
                                   uint64_t* bytes_written) {
  // The body checks the paths, so a bad argument returns before the relay is used.
  ProgressRelay relay(progress, opaque);
  return decompressPlainFile(profile, input_path, output_path, bytes_read, bytes_written, relay);
}

}  // extern "C"
