// The framed functions: the params and their defaults, the engine's plan and bounds, and the
// one-shot, stream and file functions over the framed engine (frame/frame_run.h), which run the
// plain functions' bodies where params->framed is 0.
#include "lib/interface.h"

#include <functional>

#include "base/machine_facts.h"
#include "frame/engine_plan.h"

using namespace zarvo;

extern "C" {

void zarvo_params_init(zarvo_params* params) {
  if (params != nullptr) setDefaults(*params);
}

// The size is the same for every valid option; 0 marks an invalid one.
uint32_t zarvo_default_block_bytes(int option) { return validOption(option) ? defaultFrameBlockBytes : 0; }

uint64_t zarvo_physical_memory_bytes(void) { return physicalMemoryBytes(); }

// Answers 0 when the arguments describe no possible worker: an invalid option, an unknown profile
// or a block size out of range. ZARVO_PROFILE_DEFAULT is counted as profile A.
uint64_t zarvo_worker_memory_bytes(zarvo_profile profile, int option, uint32_t block_bytes) {
  if (!validOption(option) || (profile != ZARVO_PROFILE_DEFAULT && profile != ZARVO_PROFILE_A &&
                               profile != ZARVO_PROFILE_B)) {
    return 0;
  }
  // Replaced before the range test, which would otherwise refuse the 0 that asks for the default.
  if (block_bytes == 0) block_bytes = defaultFrameBlockBytes;
  if (block_bytes < ZARVO_FRAME_MIN_BLOCK_BYTES || block_bytes > ZARVO_FRAME_MAX_BLOCK_BYTES) return 0;
  return workerMemoryBytes(profile == ZARVO_PROFILE_B ? 1 : 0, static_cast<uint32_t>(option), block_bytes);
}

// Works out threads and memory without running anything. A framed plan is the number of workers
// times the memory of one; a plain plan is one thread and one model.
zarvo_status zarvo_run_plan(const zarvo_params* params, uint64_t input_bytes, zarvo_plan* plan) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  // The size field must at least cover itself, because it tells how much of the struct the caller
  // has.
  if (plan == nullptr || plan->size < sizeof(size_t)) return ZARVO_BAD_ARGUMENT;
  return guarded([&] {
    const auto option = static_cast<uint32_t>(settings.params.option);
    // The plain answer; the framed branch below replaces both figures.
    zarvo_plan full{sizeof full, 1, modelMemoryBytes(settings.profile, option)};
    if (settings.params.framed != 0) {
      const FrameParams frame{settings.profile, option, settings.blockBytes};
      const PoolShape shape = planEngine(frame, settings.threads, settings.memoryLimit, settings.explicitLimit, true);
      // UINT64_MAX stands for an unknown input size and gets the pool's full thread count; with a
      // known size workersFor decides.
      const uint32_t workers =
          input_bytes == UINT64_MAX ? shape.threads : workersFor(shape, settings.blockBytes, input_bytes);
      full.threads = static_cast<int>(workers);
      full.memory_bytes = workers * workerMemoryBytes(settings.profile, option, settings.blockBytes);
    }
    // Copies no more than the caller's struct holds, so a shorter zarvo_plan is not overrun: with
    // a size of 8 and an 8-byte size_t, only the size field is touched. The copy puts the
    // library's own size there, so the caller's is saved first and put back.
    const size_t callerSize = plan->size;
    std::memcpy(plan, &full, callerSize < sizeof full ? callerSize : sizeof full);
    plan->size = callerSize;
    return ZARVO_OK;
  });
}

// frameBound (frame/frame_format.h) where it fits in 64 bits.
size_t zarvo_frame_bound(size_t input_bytes, uint32_t block_bytes) {
  // Here 0 means the smallest block, not the default one as in zarvo_worker_memory_bytes: it cuts
  // the input into the most blocks, and so into the most records.
  if (block_bytes == 0) block_bytes = ZARVO_FRAME_MIN_BLOCK_BYTES;
  if (block_bytes < ZARVO_FRAME_MIN_BLOCK_BYTES || block_bytes > ZARVO_FRAME_MAX_BLOCK_BYTES) return 0;
  // An input of exactly 2^58 bytes still passes; above it the answer is 0, which callers must read
  // as no bound rather than as a size.
  if (uint64_t{input_bytes} > (uint64_t{1} << 58)) return 0;
  const uint64_t bound = frameBound(input_bytes, block_bytes);
  // Matters where size_t has 32 bits: the cast would turn a bound of 2^32 + 5 into 5.
  if (bound > SIZE_MAX) return 0;
  return static_cast<size_t>(bound);
}

// Bad params are reported ahead of bad pointers. On the framed path *dst_bytes stays 0 on every
// failure, even when part of the frame has already gone to the sink.
zarvo_status zarvo_compress2(const zarvo_params* params, const void* src, size_t src_bytes, void* dst,
                             size_t dst_capacity, size_t* dst_bytes) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  // A null pointer is accepted only with a size of 0: empty input, or a dst without room.
  if (dst_bytes == nullptr || (src == nullptr && src_bytes != 0) ||
      (dst == nullptr && dst_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst_bytes = 0;
  if (settings.params.framed == 0) {
    ProgressRelay relay(settings.params);
    return compressPlainBuffer(profileOf(settings), settings.params.option, src, src_bytes, dst, dst_capacity,
                               dst_bytes, relay);
  }
  return framedGuarded(settings.damage, [&] {
    BufferSource source{static_cast<const uint8_t*>(src), src_bytes};
    FixedSink sink{static_cast<uint8_t*>(dst), dst_capacity};
    try {
      // std::ref keeps the engine working on these very objects; with a copy of the sink,
      // overflowed and written would stay unchanged here.
      compressFrame(engineOptions(settings, src_bytes), std::ref(source), std::ref(sink));
    } catch (const StreamError&) {
      // The flag tells a full dst from other stream errors, which go on to framedGuarded.
      if (sink.overflowed) return ZARVO_BUFFER_TOO_SMALL;
      throw;
    }
    *dst_bytes = sink.written;
    return ZARVO_OK;
  });
}

// Both outputs are cleared before the work starts. On the framed path the caller receives the
// buffer only once the whole frame is compressed, so a failure leaves null and 0.
zarvo_status zarvo_compress2_alloc(const zarvo_params* params, const void* src, size_t src_bytes, void** dst,
                                   size_t* dst_bytes) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (dst == nullptr || dst_bytes == nullptr || (src == nullptr && src_bytes != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst = nullptr;
  *dst_bytes = 0;
  if (settings.params.framed == 0) {
    ProgressRelay relay(settings.params);
    return compressPlainAlloc(profileOf(settings), settings.params.option, src, src_bytes, dst, dst_bytes, relay);
  }
  return framedGuarded(settings.damage, [&] {
    BufferSource source{static_cast<const uint8_t*>(src), src_bytes};
    GrowingBuffer compressed;
    // Gathers the frame as it is produced, since its size is not known beforehand. The size is
    // read before release gives the buffer away.
    compressFrame(engineOptions(settings, src_bytes), std::ref(source),
                  [&](const uint8_t* data, size_t size) { GrowingBuffer::append(&compressed, data, size); });
    *dst_bytes = compressed.sizeBytes;
    *dst = compressed.release();
    return ZARVO_OK;
  });
}

// Has no plain branch: whatever params->framed says, the data goes to decompressFrames with
// options made from the settings.
zarvo_status zarvo_decompress2(const zarvo_params* params, const void* src, size_t src_bytes, void* dst,
                               size_t dst_capacity, size_t* dst_bytes) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (dst_bytes == nullptr || (src == nullptr && src_bytes != 0) ||
      (dst == nullptr && dst_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst_bytes = 0;
  // Lives outside the guarded call, so that its count survives an exception thrown while decoding.
  FixedSink sink{static_cast<uint8_t*>(dst), dst_capacity};
  // The status is held until *dst_bytes is set, so a failed run also reports what the sink had
  // written, where zarvo_compress2 leaves 0.
  const zarvo_status status = framedGuarded(settings.damage, [&] {
    BufferSource source{static_cast<const uint8_t*>(src), src_bytes};
    try {
      decompressFrames(engineOptions(settings, 0), std::ref(source), std::ref(sink));
    } catch (const StreamError&) {
      if (sink.overflowed) return ZARVO_BUFFER_TOO_SMALL;
      throw;
    }
    return ZARVO_OK;
  });
  *dst_bytes = sink.written;
  return status;
}

// Unlike zarvo_decompress2, hands out nothing of a run that fails: the chunks collect in restored,
// and *dst is set only after all the data has decoded.
zarvo_status zarvo_decompress2_alloc(const zarvo_params* params, const void* src, size_t src_bytes, void** dst,
                                     size_t* dst_bytes) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (dst == nullptr || dst_bytes == nullptr || (src == nullptr && src_bytes != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst = nullptr;
  *dst_bytes = 0;
  return framedGuarded(settings.damage, [&] {
    BufferSource source{static_cast<const uint8_t*>(src), src_bytes};
    GrowingBuffer restored;
    decompressFrames(engineOptions(settings, 0), std::ref(source),
                     [&](const uint8_t* data, size_t size) { GrowingBuffer::append(&restored, data, size); });
    if (restored.sizeBytes == 0) GrowingBuffer::append(&restored, "", 0);
    *dst_bytes = restored.sizeBytes;
    *dst = restored.sizeBytes == 0 ? std::malloc(1) : restored.release();
    // Empty contents get a one-byte allocation, so that success always comes with a non-null
    // pointer; if that allocation fails, this throws instead of returning ZARVO_OK with null.
    if (*dst == nullptr) throw std::bad_alloc();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_compress2_file(const zarvo_params* params, const char* input_path, const char* output_path,
                                  uint64_t* bytes_read, uint64_t* bytes_written) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (input_path == nullptr || output_path == nullptr) return ZARVO_BAD_ARGUMENT;
  if (settings.params.framed == 0) {
    ProgressRelay relay(settings.params);
    return compressPlainFile(profileOf(settings), settings.params.option, input_path, output_path, bytes_read,
                             bytes_written, relay);
  }
  return framedGuarded(settings.damage, [&] {
    // The totals are set only after the run has returned; an exception skips setTotals and leaves
    // both counts as the caller had them.
    setTotals(compressFrameFile(engineOptions(settings, 0), input_path, output_path), bytes_read, bytes_written);
    return ZARVO_OK;
  });
}

// Follows params->framed, unlike the buffer and stream forms of decompression: with 0 the file is
// decoded as plain data.
zarvo_status zarvo_decompress2_file(const zarvo_params* params, const char* input_path, const char* output_path,
                                    uint64_t* bytes_read, uint64_t* bytes_written) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (input_path == nullptr || output_path == nullptr) return ZARVO_BAD_ARGUMENT;
  if (settings.params.framed == 0) {
    // Plain data does not say which profile made it (its frame information gives the default), so
    // the caller must name one. Compression has no such test.
    if (settings.params.profile == ZARVO_PROFILE_DEFAULT) return ZARVO_PROFILE_NEEDED;
    ProgressRelay relay(settings.params);
    return decompressPlainFile(profileOf(settings), input_path, output_path, bytes_read, bytes_written, relay);
  }
  return framedGuarded(settings.damage, [&] {
    setTotals(decompressFramesFile(engineOptions(settings, 0), input_path, output_path), bytes_read, bytes_written);
    return ZARVO_OK;
  });
}

zarvo_status zarvo_compress2_stream(const zarvo_params* params, uint64_t input_bytes, zarvo_read_fn read,
                                    zarvo_write_fn write) {
  Settings settings;
  // This read is the status and hides the callback of the same name inside the if alone; the null
  // test below is on the callback.
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  // Both callbacks get the one context pointer of the params.
  void* opaque = settings.params.opaque;
  if (settings.params.framed == 0) {
    ProgressRelay relay(settings.params);
    return compressPlainStream(profileOf(settings), settings.params.option, input_bytes, read, write, opaque, relay);
  }
  return framedGuarded(settings.damage, [&] {
    EngineOptions options = engineOptions(settings, 0);
    // A stream has no buffer to take a length from, so the caller's figure is handed to the engine
    // here.
    options.expectedBytes = input_bytes;
    compressFrame(options, callbackSource(read, opaque), callbackSink(write, opaque));
    return ZARVO_OK;
  });
}

// Contents go out through write during the run, so a failure can follow chunks already delivered;
// only ZARVO_OK says that they are complete. As in zarvo_decompress2, params->framed selects no
// separate path.
zarvo_status zarvo_decompress2_stream(const zarvo_params* params, zarvo_read_fn read, zarvo_write_fn write) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  void* opaque = settings.params.opaque;
  return framedGuarded(settings.damage, [&] {
    decompressFrames(engineOptions(settings, 0), callbackSource(read, opaque), callbackSink(write, opaque));
    return ZARVO_OK;
  });
}

}  // extern "C"
