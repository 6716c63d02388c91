// What the C interface's sources (one for each family of zarvo.h) share: the guards that turn every
// failure into a status, so that nothing is thrown across the interface; the caller's params read
// into settings; the caller's damage record; the progress relay; the adapters between the caller's
// buffers and callbacks and the driver's and the framed engine's streams; and the plain
// functions' bodies, which the framed functions run for the plain format.
// Every source of the interface includes zarvo.h through this header alone: its declarations are
// the only ones with default visibility (the build hides everything else, and the version script
// keeps only zarvo_*), so the definitions of the zarvo_ functions are the shared library's exports.
#pragma once

#pragma GCC visibility push(default)
#include "lib/zarvo.h"
#pragma GCC visibility pop

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/failure.h"
#include "driver/file_codec.h"
#include "driver/progress_sink.h"
#include "frame/frame_format.h"
#include "frame/frame_run.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

zarvo_status statusOf(Failure failure);
zarvo_status statusOf(StreamRole role);

// Runs body, which returns a status, and turns whatever it throws into one. errno is set after
// every destructor of the body has run, so closing a file cannot overwrite it.
template <class Body>
zarvo_status guarded(Body body) noexcept {
  try {
    return body();
  } catch (const FatalError& failure) {
    return statusOf(failure.failure);
  } catch (const StreamError& failure) {
    errno = failure.errorNumber;
    return statusOf(failure.role);
  } catch (const std::bad_alloc&) {
    return ZARVO_OUT_OF_MEMORY;
  } catch (...) {
    return ZARVO_INTERNAL_ERROR;
  }
}

// Calls body with a value of the profile's type, guarded; an unknown profile is a bad argument.
template <class Body>
zarvo_status withProfile(zarvo_profile profile, Body body) {
  switch (profile) {
    case ZARVO_PROFILE_A: return guarded([&] { return body(ProfileA{}); });
    case ZARVO_PROFILE_B: return guarded([&] { return body(ProfileB{}); });
    case ZARVO_PROFILE_DEFAULT: break;
  }
  return ZARVO_BAD_ARGUMENT;
}

inline bool validOption(int option) { return option >= 0 && option <= static_cast<int>(maxOption); }
inline uint32_t optionChar(int option) { return static_cast<uint32_t>('0' + option); }

// The caller's damage record, written as far as the caller's header knows its fields.
struct DamageRecord {
  zarvo_damage* record = nullptr;
  bool full = false;  // the caller's zarvo_damage has memory_bytes: its params->size covers flags

  // Every call that is given a record clears it before anything else: it tells of that call alone.
  void clear() const { set(zarvo_damage{}); }
  void set(const zarvo_damage& value) const {
    if (record == nullptr) return;
    record->block = value.block;
    record->offset = value.offset;
    record->reason = value.reason;
    if (full) record->memory_bytes = value.memory_bytes;
  }
};

// guarded, and a failure located in framed data, or a memory limit, fills the caller's damage.
template <class Body>
zarvo_status framedGuarded(const DamageRecord& damage, Body body) noexcept {
  try {
    return guarded([&] {
      try {
        return body();
      } catch (const FrameError& failure) {
        damage.set(zarvo_damage{failure.block, failure.offset, failure.reason, 0});
        return statusOf(failure.failure);
      } catch (const FatalError& failure) {
        if (failure.failure == Failure::memoryLimit) damage.set(zarvo_damage{0, 0, nullptr, failure.bytesNeeded});
        throw;
      }
    });
  } catch (...) {
    return ZARVO_INTERNAL_ERROR;
  }
}

// The caller's params, read as far as its size covers, over the defaults, and checked.
struct Settings {
  zarvo_params params;
  DamageRecord damage;
  uint32_t profile;  // resolved for compressing: DEFAULT is A
  uint32_t blockBytes;
  uint32_t threads;
  uint64_t memoryLimit;
  bool explicitLimit;
};

void setDefaults(zarvo_params& params);
// Clears the caller's damage record as soon as it is known. ZARVO_BAD_ARGUMENT for a field out of
// its range; ZARVO_UNSUPPORTED_PARAMS for a caller's struct larger than this library's with a byte
// set past it: a newer caller asks for something this library does not know, which must not be
// ignored. Zeros there ask for nothing (the defaults).
zarvo_status readSettings(const zarvo_params* given, Settings& settings);
// The engine's options for a call; total: the input's size where known (0: not known).
EngineOptions engineOptions(const Settings& settings, uint64_t total);
// The resolved profile as the plain functions take it.
inline zarvo_profile profileOf(const Settings& settings) {
  return settings.profile == 1 ? ZARVO_PROFILE_B : ZARVO_PROFILE_A;
}

// The driver's progress (its total once, then the bytes done every 64 KiB) into the caller's
// callback, on the caller's thread: a plain function's zarvo_progress_fn, which also hears the
// total once the job is complete (finish), or a framed call's cancellable report (its plain
// format, a range), where a non-zero answer cancels the run and which hears nothing more than the
// driver's figures. The sink points at the relay, which therefore stays where it is.
class ProgressRelay {
 public:
  ProgressRelay() = default;
  ProgressRelay(zarvo_progress_fn progress, void* opaque) : progress_(progress), opaque_(opaque) {}
  ProgressRelay(zarvo_report_fn report, void* opaque) : report_(report), opaque_(opaque) {}
  // A framed call's report of either kind, as its params give it.
  explicit ProgressRelay(const zarvo_params& params)
      : report_(params.report), reportCoded_(params.report_coded), opaque_(params.opaque) {}
  ProgressRelay(const ProgressRelay&) = delete;
  ProgressRelay& operator=(const ProgressRelay&) = delete;

  // Empty where there is no callback.
  ProgressSink sink();
  // The job is complete: a zarvo_progress_fn hears the total, unless that was its last figure.
  void finish();

 private:
  static void begin(void* self, int64_t total);
  static void report(void* self, int64_t done);
  void tell(uint64_t done);

  zarvo_progress_fn progress_ = nullptr;
  zarvo_report_fn report_ = nullptr;
  zarvo_report_coded_fn reportCoded_ = nullptr;  // where set, called instead of report_
  void* opaque_ = nullptr;
  uint64_t totalBytes_ = 0;
  uint64_t lastDone_ = UINT64_MAX;
};

// The output of an allocating call, grown by doubling; the caller takes it over on success.
struct GrowingBuffer {
  uint8_t* data = nullptr;
  size_t sizeBytes = 0;
  size_t capacityBytes = 0;

  GrowingBuffer() = default;
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;
  ~GrowingBuffer() { std::free(data); }

  // A WriteCallback: appends, or throws std::bad_alloc.
  static int append(void* self, const void* source, size_t byteCount);
  uint8_t* release();
};

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// Output into the caller's fixed buffer; an overflow fills it and fails as too small.
struct FixedSink {
  uint8_t* dst;
  size_t capacity;
  size_t written = 0;
  bool overflowed = false;
  void operator()(const uint8_t* data, size_t size) {
    const size_t room = capacity - written;
    const size_t count = size < room ? size : room;
    if (count != 0) std::memcpy(dst + written, data, count);
    written += count;
    if (count < size) {
      overflowed = true;
      throw StreamError{StreamRole::output, ENOBUFS};
    }
  }
};

// Input from a buffer, a chunk at a time.
struct BufferSource {
  const uint8_t* src;
  size_t sizeBytes;
  size_t position = 0;
  size_t operator()(uint8_t* buffer, size_t capacity) {
    const size_t count = sizeBytes - position < capacity ? sizeBytes - position : capacity;
    if (count != 0) std::memcpy(buffer, src + position, count);
    position += count;
    return count;
  }
};

// Input from the caller's read callback (a failure is a read error), output to its write callback
// (a failure is a write error), as the framed engine reads and writes.
ReadChunk callbackSource(zarvo_read_fn read, void* opaque);
WriteChunk callbackSink(zarvo_write_fn write, void* opaque);

void setTotals(const FileTotals& totals, uint64_t* bytesRead, uint64_t* bytesWritten);

// The plain functions' bodies, with their argument checks: the plain functions run them with
// their progress callback, and the framed functions with params->framed = 0 with the cancellable
// report.
zarvo_status compressPlainBuffer(zarvo_profile profile, int option, const void* src, size_t srcBytes, void* dst,
                                 size_t dstCapacity, size_t* dstBytes, ProgressRelay& relay);
zarvo_status compressPlainAlloc(zarvo_profile profile, int option, const void* src, size_t srcBytes, void** dst,
                                size_t* dstBytes, ProgressRelay& relay);
zarvo_status compressPlainStream(zarvo_profile profile, int option, uint64_t inputBytes, zarvo_read_fn read,
                                 zarvo_write_fn write, void* opaque, ProgressRelay& relay);
zarvo_status compressPlainFile(zarvo_profile profile, int option, const char* inputPath, const char* outputPath,
                               uint64_t* bytesRead, uint64_t* bytesWritten, ProgressRelay& relay);
zarvo_status decompressPlainFile(zarvo_profile profile, const char* inputPath, const char* outputPath,
                                 uint64_t* bytesRead, uint64_t* bytesWritten, ProgressRelay& relay);

}  // namespace zarvo
