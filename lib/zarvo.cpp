// The C interface over the driver. Each function checks its arguments, builds the streams of the
// call (memory, the caller's buffer, the caller's callbacks or two paths), runs the driver's coding
// functions with the chosen profile, and turns every failure into a status: nothing is thrown
// across the interface, and nothing outlives the call but memory handed to the caller.
// Everything is hidden from the shared library's symbol table (the build compiles with hidden
// visibility, and the version script keeps only zarvo_*) except the functions declared here.
#pragma GCC visibility push(default)
#include "lib/zarvo.h"
#pragma GCC visibility pop

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "base/counted_memory.h"
#include "base/failure.h"
#include "driver/byte_stream.h"
#include "driver/codec.h"
#include "driver/container.h"
#include "driver/file_codec.h"
#include "driver/progress_sink.h"
#include "model/mixing_model.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

static_assert(ZARVO_MAX_INPUT_BYTES == maxCompressibleBytes);

// zarvo_version_string's text, "major.minor.patch" in decimal, from the header's numbers.
constexpr std::array<char, 36> versionText = [] {
  std::array<char, 36> text{};  // three parts of up to 11 characters, two dots and the end
  size_t length = 0;
  for (const long part : {long{ZARVO_VERSION_MAJOR}, long{ZARVO_VERSION_MINOR}, long{ZARVO_VERSION_PATCH}}) {
    if (length != 0) text[length++] = '.';
    long scale = 1;
    while (scale * 10 <= part) scale *= 10;
    for (; scale != 0; scale /= 10) text[length++] = static_cast<char>('0' + part / scale % 10);
  }
  return text;
}();

// The message of the failure whose value is status, or null when status is no failure's.
constexpr const char* failureMessageOf(int status) {
  if (status <= 0 || status > std::numeric_limits<std::underlying_type_t<Failure>>::max()) return nullptr;
  const char* message = failureMessage(static_cast<Failure>(status));
  return message[0] != '\0' ? message : nullptr;
}

// A failure's value is its status (base/failure.h). Adding a failure: its status in zarvo.h, and
// the pair here.
static_assert(ZARVO_NOT_ZARVO_FILE == static_cast<int>(Failure::notZarvoFile));
static_assert(ZARVO_BAD_MEMORY_OPTION == static_cast<int>(Failure::badMemoryOption));
static_assert(ZARVO_BAD_FILE_SIZE == static_cast<int>(Failure::badFileSize));
static_assert(ZARVO_INPUT_TOO_BIG == static_cast<int>(Failure::inputTooBig));
static_assert(ZARVO_OUT_OF_MEMORY == static_cast<int>(Failure::outOfMemory));
static_assert(ZARVO_SAME_FILE == static_cast<int>(Failure::sameFile));
static_assert(ZARVO_INPUT_CHANGED == static_cast<int>(Failure::inputChanged));
static_assert(ZARVO_TRUNCATED == static_cast<int>(Failure::truncated));
static_assert(ZARVO_TRAILING_BYTES == static_cast<int>(Failure::trailingBytes));

// The interface's own statuses are no failure's.
static_assert(!failureMessageOf(ZARVO_OK) && !failureMessageOf(ZARVO_READ_ERROR) &&
              !failureMessageOf(ZARVO_WRITE_ERROR) && !failureMessageOf(ZARVO_BAD_ARGUMENT) &&
              !failureMessageOf(ZARVO_BUFFER_TOO_SMALL) && !failureMessageOf(ZARVO_INTERNAL_ERROR) &&
              !failureMessageOf(ZARVO_TEMPORARY_ERROR));

zarvo_status statusOf(Failure failure) { return static_cast<zarvo_status>(failure); }

zarvo_status statusOf(StreamRole role) {
  switch (role) {
    case StreamRole::input: return ZARVO_READ_ERROR;
    case StreamRole::output: return ZARVO_WRITE_ERROR;
    case StreamRole::temporary: return ZARVO_TEMPORARY_ERROR;
  }
  return ZARVO_INTERNAL_ERROR;
}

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
  }
  return ZARVO_BAD_ARGUMENT;
}

bool validOption(int option) { return option >= 0 && option <= 9; }
uint32_t optionChar(int option) { return static_cast<uint32_t>('0' + option); }

// The model's counted memory beyond its three MEM-sized parts (the bucket tables and the match
// predictor's history and pointers): the mixer's weights, the six maps, the two refiners and the
// match predictor's map, in words, and each bucket table's alignment. The library tests hold this
// against the model's own count.
template <class Profile>
constexpr uint64_t fixedModelBytes =
    4 * (uint64_t{weightCount} + 6 * uint64_t{contextMapEntries} + refiner1Entries + refiner2Entries +
         matchMapEntries) +
    uint64_t{Profile::hashTableCount} * BucketHashTable::alignBytes;

// Turns the driver's progress (the size once, then the bytes done every 64 KiB) into the caller's
// callback, which also hears the total once the job is complete. A repeated figure is dropped.
struct ProgressRelay {
  zarvo_progress_fn progress;
  void* opaque;
  int64_t totalBytes = 0;
  int64_t lastDone = -1;

  ProgressSink sink() {
    if (progress == nullptr) return {};
    return ProgressSink{&ProgressRelay::begin, &ProgressRelay::report, this};
  }
  void finish() {
    if (progress != nullptr) tell(totalBytes);
  }

 private:
  static void begin(void* self, int64_t total) {
    auto* relay = static_cast<ProgressRelay*>(self);
    relay->totalBytes = total;
    relay->tell(0);
  }
  static void report(void* self, int64_t done) { static_cast<ProgressRelay*>(self)->tell(done); }
  void tell(int64_t done) {
    if (done == lastDone) return;
    lastDone = done;
    progress(opaque, static_cast<uint64_t>(done), static_cast<uint64_t>(totalBytes));
  }
};

// The output of zarvo_compress_alloc, grown by doubling; the caller takes it over on success.
struct GrowingBuffer {
  uint8_t* data = nullptr;
  size_t sizeBytes = 0;
  size_t capacityBytes = 0;

  GrowingBuffer() = default;
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;
  ~GrowingBuffer() { std::free(data); }

  static int append(void* self, const void* source, size_t byteCount) {
    auto* buffer = static_cast<GrowingBuffer*>(self);
    if (buffer->capacityBytes - buffer->sizeBytes < byteCount) {
      size_t grown = buffer->capacityBytes == 0 ? streamBufferBytes : 2 * buffer->capacityBytes;
      if (grown < buffer->sizeBytes + byteCount) grown = buffer->sizeBytes + byteCount;
      void* moved = std::realloc(buffer->data, grown);
      if (moved == nullptr) throw std::bad_alloc();
      buffer->data = static_cast<uint8_t*>(moved);
      buffer->capacityBytes = grown;
    }
    std::memcpy(buffer->data + buffer->sizeBytes, source, byteCount);
    buffer->sizeBytes += byteCount;
    return 0;
  }

  uint8_t* release() {
    // Giving back the unused tail is only an offer: the larger block is as good.
    if (void* fitted = std::realloc(data, sizeBytes)) data = static_cast<uint8_t*>(fitted);
    uint8_t* taken = data;
    data = nullptr;
    return taken;
  }
};

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

void setTotals(const FileTotals& totals, uint64_t* bytesRead, uint64_t* bytesWritten) {
  if (bytesRead != nullptr) *bytesRead = static_cast<uint64_t>(totals.inputBytes);
  if (bytesWritten != nullptr) *bytesWritten = static_cast<uint64_t>(totals.outputBytes);
}

}  // namespace
}  // namespace zarvo

using namespace zarvo;

extern "C" {

const char* zarvo_status_string(zarvo_status status) {
  if (const char* message = failureMessageOf(status)) return message;
  // The statuses of the interface itself.
  switch (status) {
    case ZARVO_OK: return "ok";
    case ZARVO_READ_ERROR: return "read error";
    case ZARVO_WRITE_ERROR: return "write error";
    case ZARVO_BAD_ARGUMENT: return "bad argument";
    case ZARVO_BUFFER_TOO_SMALL: return "output buffer too small";
    case ZARVO_INTERNAL_ERROR: return "internal error";
    case ZARVO_TEMPORARY_ERROR: return "temporary file error";
    default: return "unknown status";
  }
}

const char* zarvo_version_string(void) { return versionText.data(); }

uint64_t zarvo_memory_bytes(zarvo_profile profile, int option) {
  if (!validOption(option)) return 0;
  const uint64_t threeMem = 3 * uint64_t{memBytesForOption(optionChar(option))};
  switch (profile) {
    case ZARVO_PROFILE_A: return threeMem + fixedModelBytes<ProfileA>;
    case ZARVO_PROFILE_B: return threeMem + fixedModelBytes<ProfileB>;
  }
  return 0;
}

// The coder's worst case. Between bits the interval holds R = high - low + 1 values, at most
// 2^32; coding a bit keeps one part of it, and every byte shifted out multiplies R by exactly 256.
// With r = high - low and the split's p in 1..4095, the part kept for a 1 holds
// floor(r * p / 4096) + 1 >= R / 4096 values and the part for a 0 holds ceil(r / 4096) >= R / 4097
// (the least ratio, at r = 4096). So after n bits and k shifted bytes, with R starting at 2^32 and
// never above it, 256^k <= 4097^n: k <= n * log2(4097) / 8, which for n = 8 bits per byte is below
// 12 + 1/2048 bytes per input byte. Add the header and the byte of the flush.
size_t zarvo_compress_bound(size_t input_bytes) {
  if (input_bytes > static_cast<size_t>(ZARVO_MAX_INPUT_BYTES)) return 0;
  const uint64_t inputBytes = input_bytes;
  const uint64_t bound = headerBytes + 1 + 12 * inputBytes + inputBytes / 2048;
  if (bound > SIZE_MAX) return 0;
  return static_cast<size_t>(bound);
}

zarvo_status zarvo_compress_buffer(zarvo_profile profile, int option, const void* src, size_t src_bytes, void* dst,
                                   size_t dst_capacity, size_t* dst_bytes) {
  if (!validOption(option) || dst_bytes == nullptr || (src == nullptr && src_bytes != 0) ||
      (dst == nullptr && dst_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst_bytes = 0;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
    ByteOutput out(static_cast<uint8_t*>(dst), dst_capacity);
    CountedMemory memory;
    try {
      compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory);
    } catch (const StreamError& failure) {
      if (failure.role == StreamRole::output) return ZARVO_BUFFER_TOO_SMALL;
      throw;
    }
    *dst_bytes = static_cast<size_t>(out.position());
    return ZARVO_OK;
  });
}

zarvo_status zarvo_compress_alloc(zarvo_profile profile, int option, const void* src, size_t src_bytes, void** dst,
                                  size_t* dst_bytes) {
  if (!validOption(option) || dst == nullptr || dst_bytes == nullptr || (src == nullptr && src_bytes != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst = nullptr;
  *dst_bytes = 0;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
    GrowingBuffer compressed;
    ByteOutput out(WriteCallback{&GrowingBuffer::append, &compressed});
    CountedMemory memory;
    compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory);
    out.flush();
    *dst_bytes = compressed.sizeBytes;
    *dst = compressed.release();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decompressed_size(const void* src, size_t src_bytes, uint64_t* size) {
  if (size == nullptr || (src == nullptr && src_bytes != 0)) return ZARVO_BAD_ARGUMENT;
  *size = 0;
  return guarded([&] {
    ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
    *size = static_cast<uint64_t>(readHeader(in).size);
    return ZARVO_OK;
  });
}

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
    if (restoredBytes > dst_capacity) {
      *dst_bytes = restoredBytes;
      return ZARVO_BUFFER_TOO_SMALL;
    }
    ByteOutput out(static_cast<uint8_t*>(dst), dst_capacity);
    CountedMemory memory;
    decompressBody<Profile>(in, out, header, memory);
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
    ByteOutput out(static_cast<uint8_t*>(restored.get()), restoredBytes);
    CountedMemory memory;
    decompressBody<Profile>(in, out, header, memory);
    *dst_bytes = restoredBytes;
    *dst = restored.release();
    return ZARVO_OK;
  });
}

void zarvo_free(void* memory) { std::free(memory); }

zarvo_status zarvo_compress_stream(zarvo_profile profile, int option, uint64_t input_bytes, zarvo_read_fn read,
                                   zarvo_write_fn write, zarvo_progress_fn progress, void* opaque) {
  if (!validOption(option) || read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  // Anything above the limit is refused before a byte is read; INT64_MAX stands for all of it.
  const auto declaredBytes = static_cast<int64_t>(input_bytes > INT64_MAX ? INT64_MAX : input_bytes);
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(ReadCallback{read, opaque}, declaredBytes);
    ByteOutput out(WriteCallback{write, opaque});
    CountedMemory memory;
    ProgressRelay relay{progress, opaque};
    compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory, relay.sink());
    out.flush();
    relay.finish();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decompress_stream(zarvo_profile profile, zarvo_read_fn read, zarvo_write_fn write,
                                     zarvo_progress_fn progress, void* opaque) {
  if (read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(ReadCallback{read, opaque}, -1);
    const Header header = readHeader(in);
    ByteOutput out(WriteCallback{write, opaque});
    CountedMemory memory;
    ProgressRelay relay{progress, opaque};
    decompressBody<Profile>(in, out, header, memory, relay.sink());
    out.flush();
    relay.finish();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_compress_file(zarvo_profile profile, int option, const char* input_path, const char* output_path,
                                 zarvo_progress_fn progress, void* opaque, uint64_t* bytes_read,
                                 uint64_t* bytes_written) {
  if (!validOption(option) || input_path == nullptr || output_path == nullptr) return ZARVO_BAD_ARGUMENT;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    CountedMemory memory;
    ProgressRelay relay{progress, opaque};
    setTotals(compressFile<Profile>(input_path, output_path, optionChar(option), memory, relay.sink()), bytes_read,
              bytes_written);
    relay.finish();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decompress_file(zarvo_profile profile, const char* input_path, const char* output_path,
                                   zarvo_progress_fn progress, void* opaque, uint64_t* bytes_read,
                                   uint64_t* bytes_written) {
  if (input_path == nullptr || output_path == nullptr) return ZARVO_BAD_ARGUMENT;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    CountedMemory memory;
    ProgressRelay relay{progress, opaque};
    setTotals(decompressFile<Profile>(input_path, output_path, memory, relay.sink()), bytes_read, bytes_written);
    relay.finish();
    return ZARVO_OK;
  });
}

}  // extern "C"
