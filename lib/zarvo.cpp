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
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/counted_memory.h"
#include "base/failure.h"
#include "base/machine_facts.h"
#include "driver/byte_stream.h"
#include "driver/codec.h"
#include "driver/container.h"
#include "driver/file_codec.h"
#include "driver/progress_sink.h"
#include "frame/engine_plan.h"
#include "frame/frame_blocks.h"
#include "frame/frame_format.h"
#include "frame/frame_index.h"
#include "frame/frame_reader.h"
#include "frame/frame_run.h"
#include "frame/frame_writer.h"
#include "model/mixing_model.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

// The header's macros are the format's own constants.
static_assert(ZARVO_MAX_INPUT_BYTES == maxCompressibleBytes);
// readSettings and the bound functions test against the header's macros while the frame code uses
// its own constants; these checks keep a changed limit on one side from letting through sizes the
// other side does not take.
static_assert(ZARVO_FRAME_MIN_BLOCK_BYTES == minFrameBlockBytes && ZARVO_FRAME_MAX_BLOCK_BYTES == maxFrameBlockBytes &&
              ZARVO_FRAME_HEAD_BYTES == frameHeadBytes);

// zarvo_version_string's text, "major.minor.patch" in decimal, from the header's numbers.
constexpr std::array<char, 36> versionText = [] {
  // The size is 3 * 11 + 2 + 1 = 36. The braces fill the array with zeros, and the bytes left
  // unwritten end the string.
  std::array<char, 36> text{};  // three parts of up to 11 characters, two dots and the end
  size_t length = 0;
  for (const long part : {long{ZARVO_VERSION_MAJOR}, long{ZARVO_VERSION_MINOR}, long{ZARVO_VERSION_PATCH}}) {
    // The length is 0 just before the first part, so a dot goes between parts and not in front.
    if (length != 0) text[length++] = '.';
    // Finds the highest power of ten not above part, then takes the digits from the left. For 12,
    // scale goes to 10 and stops because 100 is above 12; 12 / 10 % 10 gives 1 and 12 / 1 % 10
    // gives 2. A part of 0 keeps scale at 1 and gives the single digit 0.
    long scale = 1;
    while (scale * 10 <= part) scale *= 10;
    for (; scale != 0; scale /= 10) text[length++] = static_cast<char>('0' + part / scale % 10);
  }
  return text;
}();

// The message of the failure whose value is status, or null when status is no failure's.
constexpr const char* failureMessageOf(int status) {
  // The range is tested before the cast, because a value too big for the enum's underlying type
  // would be cut down to another failure's value. If that type were one unsigned byte, for
  // example, 257 would turn into 1.
  if (status <= 0 || status > std::numeric_limits<std::underlying_type_t<Failure>>::max()) return nullptr;
  const char* message = failureMessage(static_cast<Failure>(status));
  // An empty message marks a value without a failure. Turning it into null lets callers, and the
  // static_asserts below, test the pointer alone.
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
static_assert(ZARVO_CANCELLED == static_cast<int>(Failure::cancelled));
static_assert(ZARVO_PROFILE_NEEDED == static_cast<int>(Failure::profileNeeded));
static_assert(ZARVO_DAMAGED == static_cast<int>(Failure::damaged));
static_assert(ZARVO_MEMORY_LIMIT == static_cast<int>(Failure::memoryLimit));
static_assert(ZARVO_UNSUPPORTED == static_cast<int>(Failure::unsupported));
static_assert(ZARVO_PROFILE_MISMATCH == static_cast<int>(Failure::profileMismatch));

// The interface's own statuses are no failure's.
static_assert(!failureMessageOf(ZARVO_OK) && !failureMessageOf(ZARVO_READ_ERROR) &&
              !failureMessageOf(ZARVO_WRITE_ERROR) && !failureMessageOf(ZARVO_BAD_ARGUMENT) &&
              !failureMessageOf(ZARVO_BUFFER_TOO_SMALL) && !failureMessageOf(ZARVO_INTERNAL_ERROR) &&
              !failureMessageOf(ZARVO_TEMPORARY_ERROR) && !failureMessageOf(ZARVO_MORE_OUTPUT) &&
              !failureMessageOf(ZARVO_STREAM_END) && !failureMessageOf(ZARVO_OUT_OF_ORDER) &&
              !failureMessageOf(ZARVO_UNSUPPORTED_PARAMS));

// A plain cast is enough because the static_asserts above pin the values of the two enums to each
// other. A failure added without its pair there would pass through here unchecked.
zarvo_status statusOf(Failure failure) { return static_cast<zarvo_status>(failure); }

// Tells whose stream failed: the caller's input, the caller's output, or a temporary file in
// between.
zarvo_status statusOf(StreamRole role) {
  switch (role) {
    case StreamRole::input: return ZARVO_READ_ERROR;
    case StreamRole::output: return ZARVO_WRITE_ERROR;
    case StreamRole::temporary: return ZARVO_TEMPORARY_ERROR;
  }
  // Reached just for a value outside the enum. The switch has no default, so a compiler can warn
  // when a new role is left out.
  return ZARVO_INTERNAL_ERROR;
}

// Runs body, which returns a status, and turns whatever it throws into one. errno is set after
// every destructor of the body has run, so closing a file cannot overwrite it.
template <class Body>
zarvo_status guarded(Body body) noexcept {
  // The function is noexcept, so an exception that got past these handlers would end the program.
  // The handlers therefore finish with one that takes everything.
  try {
    return body();
  } catch (const FatalError& failure) {
    return statusOf(failure.failure);
  } catch (const StreamError& failure) {
    // By the time a handler runs, the objects of the body have been destroyed, so this is the last
    // write to errno before the caller looks at it.
    errno = failure.errorNumber;
    return statusOf(failure.role);
  } catch (const std::bad_alloc&) {
    // Covers failed allocations in the standard containers as well as the bad_alloc that this file
    // throws itself after a failed malloc or realloc.
    return ZARVO_OUT_OF_MEMORY;
  } catch (...) {
    return ZARVO_INTERNAL_ERROR;
  }
}

// Calls body with a value of the profile's type, guarded; an unknown profile is a bad argument.
template <class Body>
zarvo_status withProfile(zarvo_profile profile, Body body) {
  // The object given to body is just a tag: the callers take its type with decltype and use it as
  // a template argument. ZARVO_PROFILE_DEFAULT is refused here, so a caller that accepts it must
  // resolve it first, as profileOf does.
  switch (profile) {
    case ZARVO_PROFILE_A: return guarded([&] { return body(ProfileA{}); });
    case ZARVO_PROFILE_B: return guarded([&] { return body(ProfileB{}); });
    case ZARVO_PROFILE_DEFAULT: break;
  }
  return ZARVO_BAD_ARGUMENT;
}

// The test for negative values has to stand beside the upper limit, since options are cast to
// uint32_t afterwards and -1 would become a huge number.
bool validOption(int option) { return option >= 0 && option <= static_cast<int>(maxOption); }
// The plain coding functions take the option as its digit character: option 6 becomes '6', which
// is 54 in ASCII. This holds for single digits.
uint32_t optionChar(int option) { return static_cast<uint32_t>('0' + option); }


// Turns the driver's progress (the size once, then the bytes done every 64 KiB) into the caller's
// callback, which also hears the total once the job is complete. A repeated figure is dropped.
struct ProgressRelay {
  zarvo_progress_fn progress;
  void* opaque;
  // Set by begin. It stays 0 if the job fails before the driver knows the size.
  int64_t totalBytes = 0;
  // Starts at a figure that no job reports, so the first report of 0 is not taken for a repeat.
  int64_t lastDone = -1;

  ProgressSink sink() {
    // An empty sink keeps begin and report from running without a callback, which is why tell can
    // call progress without a test of its own.
    if (progress == nullptr) return {};
    return ProgressSink{&ProgressRelay::begin, &ProgressRelay::report, this};
  }
  void finish() {
    // Closes the gap after the last 64 KiB step. A job of 100,000 bytes reports 0 and 65,536, and
    // the 100,000 comes from here. If the driver has already reported the total, tell drops the
    // repeat; an empty job is thus heard of once, as 0 of 0.
    if (progress != nullptr) tell(totalBytes);
  }

 private:
  static void begin(void* self, int64_t total) {
    auto* relay = static_cast<ProgressRelay*>(self);
    // The total must be stored before tell runs, because tell passes it to the callback beside the
    // figure.
    relay->totalBytes = total;
    relay->tell(0);
  }
  static void report(void* self, int64_t done) { static_cast<ProgressRelay*>(self)->tell(done); }
  void tell(int64_t done) {
    // Compares with the last figure alone, which is enough because the figures of one job are
    // expected to rise.
    if (done == lastDone) return;
    lastDone = done;
    progress(opaque, static_cast<uint64_t>(done), static_cast<uint64_t>(totalBytes));
  }
};

// The output of zarvo_compress_alloc, grown by doubling; the caller takes it over on success.
struct GrowingBuffer {
  // Owned by this object until release. The block comes from realloc, so it has to go back through
  // free and not delete.
  uint8_t* data = nullptr;
  size_t sizeBytes = 0;
  size_t capacityBytes = 0;

  GrowingBuffer() = default;
  // Copies are forbidden because two objects holding the same data would both free it.
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;
  // Frees the partial output when coding throws. After release data is null, and free does nothing
  // with null.
  ~GrowingBuffer() { std::free(data); }

  // Has the shape of a write callback, with the buffer passed as self. Running out of memory is
  // thrown and not returned as a nonzero answer, so that it reaches the caller as
  // ZARVO_OUT_OF_MEMORY and not as a write error.
  static int append(void* self, const void* source, size_t byteCount) {
    if (byteCount == 0) return 0;  // memcpy must not see the null data of an empty buffer
    auto* buffer = static_cast<GrowingBuffer*>(self);
    // The subtraction cannot wrap, since sizeBytes stays at or below capacityBytes; adding
    // byteCount to the size first could.
    if (buffer->capacityBytes - buffer->sizeBytes < byteCount) {
      // Doubling keeps the number of copies low, and a large append gets what it needs at once.
      // With capacity 100 and 90 bytes used, 30 more bytes grow the block to 200, while 150 more
      // need 240 and get exactly that.
      size_t grown = buffer->capacityBytes == 0 ? streamBufferBytes : 2 * buffer->capacityBytes;
      if (grown < buffer->sizeBytes + byteCount) grown = buffer->sizeBytes + byteCount;
      // The result goes into a separate variable because a failed realloc leaves the old block in
      // place. Writing null into data would lose that block; this way the destructor still frees
      // it.
      void* moved = std::realloc(buffer->data, grown);
      if (moved == nullptr) throw std::bad_alloc();
      buffer->data = static_cast<uint8_t*>(moved);
      buffer->capacityBytes = grown;
    }
    std::memcpy(buffer->data + buffer->sizeBytes, source, byteCount);
    buffer->sizeBytes += byteCount;
    return 0;
  }

  // Must not be called on an empty buffer, because realloc to 0 bytes may free the block and
  // return null. The plain and framed writers give at least a header, and zarvo_decompress2_alloc
  // goes round this call when nothing was restored.
  uint8_t* release() {
    // Giving back the unused tail is only an offer: the larger block is as good.
    if (void* fitted = std::realloc(data, sizeBytes)) data = static_cast<uint8_t*>(fitted);
    uint8_t* taken = data;
    // Ends the ownership, so that the destructor does not free what the caller now holds.
    data = nullptr;
    return taken;
  }
};

// Lets a unique_ptr hold malloc memory of type void, for which the default delete would be wrong.
struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// The uncompressed total of the whole frames that src holds (zarvo_decompressed_size on framed
// data); defined with the frame information below.
zarvo_status framedSize(const void* src, size_t srcBytes, uint64_t* size);

// Either pointer may be null when the caller does not want that total. The callers evaluate the
// coding call as the first argument, so a job that throws leaves both totals as they were.
void setTotals(const FileTotals& totals, uint64_t* bytesRead, uint64_t* bytesWritten) {
  if (bytesRead != nullptr) *bytesRead = static_cast<uint64_t>(totals.inputBytes);
  if (bytesWritten != nullptr) *bytesWritten = static_cast<uint64_t>(totals.outputBytes);
}

}  // namespace
}  // namespace zarvo

using namespace zarvo;

extern "C" {

const char* zarvo_status_string(zarvo_status status) {
  // The failures are asked first, so their texts live in one place; the switch needs just the
  // statuses that belong to the interface.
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
    case ZARVO_MORE_OUTPUT: return "more output pending";
    case ZARVO_STREAM_END: return "end of frame";
    case ZARVO_OUT_OF_ORDER: return "call out of order";
    case ZARVO_UNSUPPORTED_PARAMS: return "unsupported parameters (newer than this library)";
    default: return "unknown status";
  }
}

// The text is a constant with static storage, so the pointer stays valid and must not be freed.
const char* zarvo_version_string(void) { return versionText.data(); }

uint64_t zarvo_memory_bytes(zarvo_profile profile, int option) {
  // The answer 0 stands for a bad option or profile. ZARVO_PROFILE_DEFAULT also gives 0 here,
  // whereas zarvo_worker_memory_bytes counts it as profile A.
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
  // The answer 0 means that there is no bound. It cannot be mistaken for a real one, since the
  // header alone makes a bound larger than 0.
  if (input_bytes > static_cast<size_t>(ZARVO_MAX_INPUT_BYTES)) return 0;
  const uint64_t bound = plainStreamBound(input_bytes);
  // Matters where size_t has 32 bits: an input that fits can have a bound that does not, and the
  // cast would cut it down to a buffer size that is too small.
  if (bound > SIZE_MAX) return 0;
  return static_cast<size_t>(bound);
}

zarvo_status zarvo_compress_buffer(zarvo_profile profile, int option, const void* src, size_t src_bytes, void* dst,
                                   size_t dst_capacity, size_t* dst_bytes) {
  // A null buffer is accepted when its size is 0, for the source as for the destination. This
  // check comes before dst_bytes is written, so a bad argument leaves it untouched.
  if (!validOption(option) || dst_bytes == nullptr || (src == nullptr && src_bytes != 0) ||
      (dst == nullptr && dst_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst_bytes = 0;
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
    // The output has a fixed capacity, so running past the end shows up as a StreamError with the
    // output role.
    ByteOutput out(static_cast<uint8_t*>(dst), dst_capacity);
    CountedMemory memory;
    try {
      compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory);
    } catch (const StreamError& failure) {
      // In this call the output is the caller's buffer, so a failed write means that it was too
      // small. Other roles go on to guarded. The size needed is not known at this point and
      // dst_bytes stays 0; zarvo_compress_bound gives a size that is enough.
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
    // Declared before out, which writes into it through the callback, so that it is also destroyed
    // after out.
    GrowingBuffer compressed;
    ByteOutput out(WriteCallback{&GrowingBuffer::append, &compressed});
    CountedMemory memory;
    compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory);
    // Output to a callback is gathered in a buffer first. Without this flush the tail would be
    // missing from compressed, whose size is read next.
    out.flush();
    *dst_bytes = compressed.sizeBytes;
    *dst = compressed.release();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decompressed_size(const void* src, size_t src_bytes, uint64_t* size) {
  if (size == nullptr || (src == nullptr && src_bytes != 0)) return ZARVO_BAD_ARGUMENT;
  *size = 0;
  // The first byte alone chooses the format, so a framed input cut short is judged by the frame
  // code and fails there. Empty input takes the plain path, where reading the header fails.
  if (src_bytes != 0 && static_cast<const uint8_t*>(src)[0] == frameMagic[0]) return framedSize(src, src_bytes, size);
  return guarded([&] {
    // Just the header is read, so a plain stream cut off after it still gives its recorded size.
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
    // The header is read before anything is decoded, so the capacity can be tested against the
    // recorded size first.
    const Header header = readHeader(in);
    const auto restoredBytes = static_cast<size_t>(header.size);
    // Here dst_bytes carries the size needed and dst is untouched, so the caller can allocate that
    // much and call again.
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
      // The failure is thrown on, so guarded still turns it into its status; the catch above just
      // adds the byte count. For failures of another kind dst_bytes stays 0.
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
    // Returned and not thrown, with the same status for the caller. An absurd size in a damaged
    // header ends here when malloc refuses it.
    if (restored == nullptr) return ZARVO_OUT_OF_MEMORY;
    // The capacity is the real size, so for an empty result the spare byte allocated above is not
    // counted as room.
    ByteOutput out(static_cast<uint8_t*>(restored.get()), restoredBytes);
    CountedMemory memory;
    // If decoding throws, restored frees the memory and dst stays null: this function hands out no
    // partial data, while zarvo_decompress_buffer tells how much of it there is.
    decompressBody<Profile>(in, out, header, memory);
    *dst_bytes = restoredBytes;
    *dst = restored.release();
    return ZARVO_OK;
  });
}

// Frees the results of the alloc functions, zarvo_compress_range and zarvo_frame_end, which all
// come from malloc or realloc. Null is allowed.
void zarvo_free(void* memory) { std::free(memory); }

zarvo_status zarvo_compress_stream(zarvo_profile profile, int option, uint64_t input_bytes, zarvo_read_fn read,
                                   zarvo_write_fn write, zarvo_progress_fn progress, void* opaque) {
  if (!validOption(option) || read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  // Anything above the limit is refused before a byte is read; INT64_MAX stands for all of it.
  const auto declaredBytes = static_cast<int64_t>(input_bytes > INT64_MAX ? INT64_MAX : input_bytes);
  return withProfile(profile, [&](auto profileTag) {
    using Profile = decltype(profileTag);
    // The declared length is trusted for planning, but the bytes come from the callback; opaque is
    // passed unchanged to read, write and progress.
    ByteInput in(ReadCallback{read, opaque}, declaredBytes);
    ByteOutput out(WriteCallback{write, opaque});
    CountedMemory memory;
    ProgressRelay relay{progress, opaque};
    compressPlanned<Profile>(in, out, optionChar(option), planCompression(in), memory, relay.sink());
    // The flush stands before finish so that the caller hears the full total just after the last
    // bytes have been accepted by write. If that write fails, the completed figure is not
    // reported.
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
    // The compressed length is not known to this call, so -1 is given in its place.
    ByteInput in(ReadCallback{read, opaque}, -1);
    // Reading the header before the output exists means that input without a valid header fails
    // before write has been called.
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
    // The totals are written once compressFile has returned, and before finish makes the last
    // progress call.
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
    // The relay lives on this call's stack and the sink points at it, so the sink must not be used
    // after the call returns.
    ProgressRelay relay{progress, opaque};
    setTotals(decompressFile<Profile>(input_path, output_path, memory, relay.sink()), bytes_read, bytes_written);
    relay.finish();
    return ZARVO_OK;
  });
}

}  // extern "C"

// ---- The framed format -------------------------------------------------------------------------

namespace zarvo {
namespace {

// The caller's damage record, written as far as the caller's header knows its fields.
struct DamageRecord {
  // Null when the caller asked for no record, which turns set and clear into no-ops; the callers
  // need no test of their own.
  zarvo_damage* record = nullptr;
  bool full = false;  // the caller's zarvo_damage has memory_bytes: its params->size covers flags

  // Every call that is given a record clears it before anything else: it tells of that call alone.
  void clear() const { set(zarvo_damage{}); }
  void set(const zarvo_damage& value) const {
    if (record == nullptr) return;
    record->block = value.block;
    record->offset = value.offset;
    record->reason = value.reason;
    // A caller built with the shorter struct has no memory behind this field, so writing it there
    // would run past the caller's record.
    if (full) record->memory_bytes = value.memory_bytes;
  }
};

// The caller's params, read as far as its size covers, over the defaults, and checked.
struct Settings {
  // Holds the caller's pointers as they are, among them damage, report and opaque. An encoder or
  // decoder keeps a copy of these settings, so what they point to must live as long as the object.
  zarvo_params params;
  DamageRecord damage;
  uint32_t profile;  // resolved for compressing: DEFAULT is A
  uint32_t blockBytes;
  // Already limited to the processors this process may use, and never the 0 of the params unless
  // processorsAllowed gives that.
  uint32_t threads;
  uint64_t memoryLimit;
  // Tells a limit the caller set from the default one, which may have the same value; the engine
  // is given both facts when it plans its workers.
  bool explicitLimit;
};

void setDefaults(zarvo_params& params) {
  // Zero is the meaningful default for the fields not set below: block_bytes, threads and memlimit
  // of 0 each ask readSettings to choose, and null pointers mean no report and no damage record.
  std::memset(&params, 0, sizeof params);
  params.size = sizeof params;
  params.profile = ZARVO_PROFILE_DEFAULT;
  params.option = 6;
  params.framed = 1;
}

// ZARVO_BAD_ARGUMENT for a field out of its range; ZARVO_UNSUPPORTED_PARAMS for a caller's struct
// larger than this library's with a byte set past it: a newer caller asks for something this
// library does not know, which must not be ignored. Zeros there ask for nothing (the defaults).
zarvo_status readSettings(const zarvo_params* given, Settings& settings) {
  // A size too small to cover the size field itself cannot come from zarvo_params_init. The damage
  // pointer has not been read at this point, so this refusal leaves the caller's record alone.
  if (given == nullptr || given->size < sizeof(size_t)) return ZARVO_BAD_ARGUMENT;
  setDefaults(settings.params);
  // Copies the shorter of the two structs, so a caller with an older header keeps the defaults for
  // the fields it does not know. Were the caller's size 24 and the library's larger, the first 24
  // bytes would be replaced and the rest left as set above.
  std::memcpy(&settings.params, given, given->size < sizeof(zarvo_params) ? given->size : sizeof(zarvo_params));
  // The copy has overwritten size with the caller's; from here on it describes this library's
  // struct.
  settings.params.size = sizeof(zarvo_params);
  // The pointer is taken from the merged copy and not from given, since a short struct may end
  // before that field. It is then the null default.
  settings.damage = DamageRecord{settings.params.damage, given->size >= offsetof(zarvo_params, flags) + sizeof given->flags};
  // Done before the checks that follow, so that a call refused for a bad field does not leave the
  // report of an earlier call standing.
  settings.damage.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(given);
  // Starts at the end of the struct known here, so the loop does nothing for callers of the same
  // age or older.
  for (size_t i = sizeof(zarvo_params); i < given->size; ++i) {
    if (bytes[i] != 0) return ZARVO_UNSUPPORTED_PARAMS;
  }
  const zarvo_params& params = settings.params;
  // An unknown flag bit is a request this library cannot meet, so it gets the same answer as
  // unknown bytes past the struct, and not ZARVO_BAD_ARGUMENT.
  if ((params.flags & ~(ZARVO_FLAG_PLAIN_PROFILE | ZARVO_FLAG_CONCATENATED)) != 0) return ZARVO_UNSUPPORTED_PARAMS;
  if (params.profile != ZARVO_PROFILE_DEFAULT && params.profile != ZARVO_PROFILE_A &&
      params.profile != ZARVO_PROFILE_B) {
    return ZARVO_BAD_ARGUMENT;
  }
  // Negative threads must be refused here, because the cast to uint32_t below would make a huge
  // number of them.
  if (!validOption(params.option) || (params.framed != 0 && params.framed != 1) || params.threads < 0) {
    return ZARVO_BAD_ARGUMENT;
  }
  // The value 0 passes as a request for the default and is replaced below; other values must lie
  // within the format's limits, both ends included.
  if (params.block_bytes != 0 &&
      (params.block_bytes < ZARVO_FRAME_MIN_BLOCK_BYTES || params.block_bytes > ZARVO_FRAME_MAX_BLOCK_BYTES)) {
    return ZARVO_BAD_ARGUMENT;
  }
  // DEFAULT becomes 0 in this field, but settings.params.profile keeps what was asked.
  // engineOptions and zarvo_decompress2_file still need to know that no profile was named.
  settings.profile = params.profile == ZARVO_PROFILE_B ? 1 : 0;
  settings.blockBytes = params.block_bytes != 0 ? params.block_bytes : defaultFrameBlockBytes;
  // More workers than processors would code nothing sooner and hold a model each.
  const uint32_t processors = processorsAllowed();
  // With 8 processors, threads of 0 gives 8, 4 gives 4 and 16 gives 8.
  settings.threads = params.threads != 0 && static_cast<uint32_t>(params.threads) < processors
                         ? static_cast<uint32_t>(params.threads)
                         : processors;
  // Must be taken from the params, because once the default is filled in on the next line the two
  // cases look alike.
  settings.explicitLimit = params.memlimit != 0;
  settings.memoryLimit = settings.explicitLimit ? params.memlimit : defaultMemoryLimit();
  return ZARVO_OK;
}

// Carries the checked settings over to the engine. total is the uncompressed size where the caller
// knows it; calls that do not know it pass 0.
EngineOptions engineOptions(const Settings& settings, uint64_t total) {
  EngineOptions options;
  options.profile = settings.profile;
  // The value -1 says that the caller named no profile. Passing settings.profile instead would
  // hide this, since DEFAULT has become 0 there.
  options.plainProfile = settings.params.profile == ZARVO_PROFILE_DEFAULT ? -1 : static_cast<int>(settings.profile);
  options.framesAnyProfile = (settings.params.flags & ZARVO_FLAG_PLAIN_PROFILE) != 0;
  options.framedAllowed = settings.params.framed != 0;
  options.option = static_cast<uint32_t>(settings.params.option);
  options.blockBytes = settings.blockBytes;
  options.threads = settings.threads;
  options.memoryLimit = settings.memoryLimit;
  options.explicitLimit = settings.explicitLimit;
  // The hook carries the caller's function, its opaque pointer and the total, so the engine can
  // report without seeing the params.
  options.report = ReportHook{settings.params.report, settings.params.opaque, total};
  options.expectedBytes = total;
  return options;
}

// A plain-format run's progress into the cancellable report, on the caller's thread.
struct CancellableSink {
  ReportHook hook;
  ProgressSink sink() {
    // Without a report function the driver gets an empty sink and makes no calls.
    if (hook.report == nullptr) return {};
    return ProgressSink{&CancellableSink::begin, &CancellableSink::step, this};
  }
  static void begin(void* self, int64_t total) {
    auto* relay = static_cast<CancellableSink*>(self);
    // The driver tells the size as it begins, so the hook can be built with a total of 0. It must
    // be set before the first tell, which reports it.
    relay->hook.total = static_cast<uint64_t>(total);
    relay->hook.tell(0);
  }
  static void step(void* self, int64_t done) { static_cast<CancellableSink*>(self)->hook.tell(static_cast<uint64_t>(done)); }
};

// guarded, and a failure located in framed data, or a memory limit, fills the caller's damage.
template <class Body>
zarvo_status framedGuarded(const DamageRecord& damage, Body body) noexcept {
  try {
    return guarded([&] {
      try {
        return body();
      } catch (const FrameError& failure) {
        // A FrameError knows its place, which goes to the caller's record together with the
        // reason; memory_bytes is 0 because this is no memory failure.
        damage.set(zarvo_damage{failure.block, failure.offset, failure.reason, 0});
        return statusOf(failure.failure);
      } catch (const FatalError& failure) {
        // For a memory limit the record has no place and no reason, just the bytes that would have
        // been needed. The failure is thrown on so that guarded gives it its status.
        if (failure.failure == Failure::memoryLimit) damage.set(zarvo_damage{0, 0, nullptr, failure.bytesNeeded});
        throw;
      }
    });
  } catch (...) {
    return ZARVO_INTERNAL_ERROR;
  }
}

// Output into the caller's fixed buffer; an overflow fills it and fails as too small.
struct FixedSink {
  uint8_t* dst;
  size_t capacity;
  size_t written = 0;
  bool overflowed = false;
  void operator()(const uint8_t* data, size_t size) {
    // Cannot wrap, because written grows by no more than the room left.
    const size_t room = capacity - written;
    const size_t count = size < room ? size : room;
    // Skipped when there is nothing to copy, since dst may be null when the capacity is 0 and
    // memcpy must not see that.
    if (count != 0) std::memcpy(dst + written, data, count);
    written += count;
    if (count < size) {
      // The flag is set before the throw because the callers use it to tell this overflow from
      // other stream errors. With capacity 10 and 8 bytes written, a piece of 5 has 2 bytes
      // copied, written becomes 10, and the call fails.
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
    // The last piece may be short and the one after it is 0, which marks the end: 10 bytes read
    // with a capacity of 4 come as 4, 4, 2 and 0.
    const size_t count = sizeBytes - position < capacity ? sizeBytes - position : capacity;
    if (count != 0) std::memcpy(buffer, src + position, count);
    position += count;
    return count;
  }
};

// Input from the caller's read callback; a failure is a read error.
ReadChunk callbackSource(zarvo_read_fn read, void* opaque) {
  return [read, opaque](uint8_t* buffer, size_t capacity) -> size_t {
    // Cleared so that an errno left by earlier work is not reported as the cause. If the callback
    // fails without setting it, EIO is used.
    errno = 0;
    const ptrdiff_t count = read(opaque, buffer, capacity);
    // The sign is tested first, since a negative count cast to size_t would be huge. A count above
    // the capacity claims bytes that cannot be in the buffer, so it fails as a read error too.
    if (count < 0 || static_cast<size_t>(count) > capacity) throw StreamError{StreamRole::input, errno != 0 ? errno : EIO};
    return static_cast<size_t>(count);
  };
}

WriteChunk callbackSink(zarvo_write_fn write, void* opaque) {
  return [write, opaque](const uint8_t* data, size_t size) {
    errno = 0;
    // An empty piece is not passed on, so write does not see a size of 0. A nonzero answer from it
    // is a failure.
    if (size != 0 && write(opaque, data, size) != 0) throw StreamError{StreamRole::output, errno != 0 ? errno : EIO};
  };
}

zarvo_profile profileOf(const Settings& settings) {
  // The answer is a named profile, never DEFAULT, so withProfile does not refuse it.
  return settings.profile == 1 ? ZARVO_PROFILE_B : ZARVO_PROFILE_A;
}

// The push objects' states, as zarvo.h's table has them.
enum class PushState { created, running, ended, finishing, finished, failed };

}  // namespace
}  // namespace zarvo

// One frame's writer with its place in the table of states. The settings are kept for the life of
// the object, because reset may have to build a new writer from them.
struct zarvo_encoder {
  zarvo::Settings settings;
  // Null after a failure, until a reset makes a new one. stepOf does not run its body in the
  // failed state, so the bodies can use the pointer without a test.
  std::unique_ptr<zarvo::FrameWriter> writer;
  zarvo::PushState state = zarvo::PushState::created;
  // The status that a failed object answers with on later calls; without meaning in the other
  // states.
  zarvo_status failed = ZARVO_OK;
  zarvo_damage failedAt{};  // where the failure was, told again with it
};

// The reading side of the pair. Unlike the encoder it also keeps the reader's settings, because
// these change from frame to frame while the caller's settings stay as given.
struct zarvo_decoder {
  zarvo::Settings settings;
  zarvo::ReaderSettings frame;  // of the frame being read (concatenated frames count on)
  std::unique_ptr<zarvo::FrameReader> reader;
  zarvo::PushState state = zarvo::PushState::created;
  zarvo_status failed = ZARVO_OK;
  zarvo_damage failedAt{};
};

namespace zarvo {
namespace {

std::unique_ptr<FrameWriter> makeWriter(const Settings& settings) {
  // The total is 0 because a push caller has not said how much is coming.
  return makeFrameWriter(engineOptions(settings, 0));
}

// A decoder's reader for its first frame, since create or reset.
void startReading(zarvo_decoder& decoder) {
  // Built afresh from the caller's settings, so the offsets and progress that readNextFrame added
  // up start again from nothing.
  decoder.frame = readerSettings(engineOptions(decoder.settings, 0));
  decoder.reader = std::make_unique<FrameReader>(decoder.frame);
}

// ZARVO_FLAG_CONCATENATED: the next frame has a reader of its own, which counts offsets and
// progress on from the frame before and takes anything but a frame head as trailing bytes.
void readNextFrame(zarvo_decoder& decoder) {
  // Taken from the old reader, so this must happen before it is released below. After frames of
  // 1000 and 500 bytes, offsetBase is 1500, and places in the third frame are told from the start
  // of the whole input.
  decoder.frame.offsetBase += decoder.reader->consumed();
  decoder.frame.followsFrame = true;
  decoder.frame.report.doneBase += decoder.reader->decodedBytes();
  // The old reader goes before the new one is made, so the two do not hold their resources
  // together. If making the new one throws, reader is null, and stepOf puts the decoder in the
  // failed state.
  decoder.reader.reset();
  decoder.reader = std::make_unique<FrameReader>(decoder.frame);
}

zarvo_status framedSize(const void* src, size_t srcBytes, uint64_t* size) {
  // The function has no params and so no place for a damage record; the empty one drops the
  // location and keeps the status.
  return framedGuarded(DamageRecord{}, [&] {
    *size = framesTotalBytes(RandomSource{static_cast<const uint8_t*>(src), srcBytes});
    return ZARVO_OK;
  });
}

// whole: the frame held to its footer (index_ok), or only its head did.
void fillInfo(const FrameLayout& layout, uint64_t frameOffset, zarvo_frame_info& info, bool whole = true) {
  // The answer is built in a struct of this library's size and copied as far as the caller's
  // reaches, so older callers get the fields they know and nothing past them.
  zarvo_frame_info full{};
  full.size = sizeof full;
  full.framed = layout.framed ? 1 : 0;
  if (layout.framed) {
    full.profile = layout.params.profile == 1 ? ZARVO_PROFILE_B : ZARVO_PROFILE_A;
    full.option = static_cast<int>(layout.params.option);
    full.block_bytes = layout.params.blockBytes;
    full.checksum_kind = checksumKindXxh3;
    full.blocks = layout.blocks;
    full.uncompressed_bytes = layout.totalBytes;
    full.index_ok = whole ? 1 : 0;  // a frame whose index does not hold fails
  } else {
    // Plain data is described as a single block. Its profile is DEFAULT because this layout does
    // not tell which one was used; the caller has to know it.
    full.profile = ZARVO_PROFILE_DEFAULT;
    full.option = layout.plainOption;
    full.blocks = 1;
    full.uncompressed_bytes = layout.plainSize;
    full.index_ok = 1;
  }
  full.compressed_bytes = layout.frameBytes;
  // Feeding this back as the next frame_offset walks through frames laid end to end: a frame of 50
  // bytes at offset 100 gives 150.
  full.next_frame_offset = frameOffset + layout.frameBytes;
  full.damage = info.damage;  // the caller's, when its size covers the field (copied over itself)
  // The copy overwrites info.size with this library's size, so the caller's is kept aside and put
  // back. Otherwise a second call with the same struct could write past its end.
  const size_t callerSize = info.size;
  std::memcpy(&info, &full, callerSize < sizeof full ? callerSize : sizeof full);
  info.size = callerSize;
}

// The frame information of the frame at frameOffset. A frame whose head holds but whose rest does
// not fails, and leaves the head's fields (framed, profile, option, block size, checksum kind) in
// info, so that a caller holding only the first bytes still learns what the head records.
zarvo_status describeInto(const RandomSource& source, uint64_t frameOffset, zarvo_frame_info& info) {
  FrameLayout layout;
  try {
    // A false answer is an unfit offset and counts as the caller's mistake, while damaged data
    // arrives as an exception.
    if (!readFrameLayout(source, frameOffset, layout)) return ZARVO_BAD_ARGUMENT;
  } catch (...) {
    // layout is filled in as the frame is read, so framed being set here means that the head was
    // decoded before the failure.
    if (layout.framed) {
      // A new layout takes over the head's parameters alone, so half-read block counts and totals
      // do not reach the caller.
      FrameLayout head;
      head.framed = true;
      head.params = layout.params;
      fillInfo(head, frameOffset, info, false);
    }
    // The failure still goes out, so the caller gets its status and damage beside the head's
    // fields.
    throw;
  }
  fillInfo(layout, frameOffset, info);
  return ZARVO_OK;
}

// The caller's damage record of a frame information call, cleared: null when the caller's size
// does not reach the field.
DamageRecord infoDamage(const zarvo_frame_info& info) {
  // The end of the field is compared, not its start: a struct that stops halfway through the
  // pointer does not hold a usable one.
  if (info.size < offsetof(zarvo_frame_info, damage) + sizeof info.damage) return {};
  const DamageRecord damage{info.damage, true};
  damage.clear();
  return damage;
}

// Runs a push or finish of an encoder or decoder and moves it to the state its answer leads to
// (zarvo.h's table); a failure sticks. The caller has refused the calls its state does not allow.
template <class Object, class Body>
zarvo_status stepOf(Object* object, bool finishing, Body body) {
  const DamageRecord& damage = object->settings.damage;
  // The body is not run again, because the writer or reader is gone. The caller gets the first
  // failure's status and place until a reset.
  if (object->state == PushState::failed) {
    damage.set(object->failedAt);
    return object->failed;
  }
  zarvo_damage located{};
  // The place goes into a local record first, because it has two uses: the caller's record, which
  // may be null or short, and failedAt. The local one has its full size, so memory_bytes is kept
  // for later calls.
  const zarvo_status status = framedGuarded(DamageRecord{&located, true}, body);
  // On success located is still empty, so this leaves the caller's record clear.
  damage.set(located);
  switch (status) {
    case ZARVO_OK:
      // The same answer means different things: ZARVO_OK from a push says that more may come, from
      // a finish that the frame is done.
      object->state = finishing ? PushState::finished : PushState::running;
      break;
    case ZARVO_STREAM_END:
      object->state = finishing ? PushState::finished : PushState::ended;
      break;
    case ZARVO_MORE_OUTPUT:
      // Input is closed from here on, and finish has to be called again for the rest.
      // zarvo_encoder_flush also passes through this state and puts running back itself.
      object->state = PushState::finishing;
      break;
    default:
      object->state = PushState::failed;
      object->failed = status;
      object->failedAt = located;
      // Chosen at compile time, because each of the two objects has just one of these members.
      // Dropping it here gives back its memory and workers at once, without waiting for the caller
      // to free or reset the object.
      if constexpr (std::is_same_v<Object, zarvo_encoder>) {
        object->writer.reset();
      } else {
        object->reader.reset();
      }
  }
  return status;
}

// Once finish has been called, the input is closed until a reset.
bool inputClosed(PushState state) { return state == PushState::finishing || state == PushState::finished; }

}  // namespace
}  // namespace zarvo

extern "C" {

size_t zarvo_damage_text(const zarvo_damage* damage, char* text, size_t capacity) {
  // With no buffer the capacity is taken as 0, and snprintf then measures the text without
  // writing. A caller can ask for the length this way and then allocate.
  if (text == nullptr) capacity = 0;
  int length = 0;
  if (damage == nullptr || damage->reason == nullptr) {
    // No damage gives an empty text and a length of 0, but the buffer must still be ended when it
    // has room for one byte.
    if (capacity != 0) text[0] = '\0';
  } else if (std::strcmp(damage->reason, reasonTrailingBytes) == 0) {
    // Trailing bytes lie after a frame and belong to no block, so the block number is left out.
    length = std::snprintf(text, capacity, "%s at offset %llu", damage->reason,
                           static_cast<unsigned long long>(damage->offset));
  } else {
    length = std::snprintf(text, capacity, "block %llu at offset %llu: %s", static_cast<unsigned long long>(damage->block),
                           static_cast<unsigned long long>(damage->offset), damage->reason);
  }
  // The length is that of the whole text without its end, even when the buffer was too short and
  // the text was cut. A result of capacity or more means that capacity must be at least one larger
  // than the result. An snprintf error counts as 0.
  return length > 0 ? static_cast<size_t>(length) : 0;
}

void zarvo_params_init(zarvo_params* params) {
  if (params != nullptr) setDefaults(*params);
}

// The default is the same for all valid options; the option is used just to answer 0 for a bad
// one.
uint32_t zarvo_default_block_bytes(int option) { return validOption(option) ? defaultFrameBlockBytes : 0; }

uint64_t zarvo_physical_memory_bytes(void) { return physicalMemoryBytes(); }

uint64_t zarvo_worker_memory_bytes(zarvo_profile profile, int option, uint32_t block_bytes) {
  if (!validOption(option) || (profile != ZARVO_PROFILE_DEFAULT && profile != ZARVO_PROFILE_A &&
                               profile != ZARVO_PROFILE_B)) {
    return 0;
  }
  // The default is filled in before the range test, which would refuse 0.
  if (block_bytes == 0) block_bytes = defaultFrameBlockBytes;
  if (block_bytes < ZARVO_FRAME_MIN_BLOCK_BYTES || block_bytes > ZARVO_FRAME_MAX_BLOCK_BYTES) return 0;
  return workerMemoryBytes(profile == ZARVO_PROFILE_B ? 1 : 0, static_cast<uint32_t>(option), block_bytes);
}

zarvo_status zarvo_run_plan(const zarvo_params* params, uint64_t input_bytes, zarvo_plan* plan) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  // The caller must set plan->size before the call, since it limits how much is written below.
  if (plan == nullptr || plan->size < sizeof(size_t)) return ZARVO_BAD_ARGUMENT;
  return guarded([&] {
    const auto option = static_cast<uint32_t>(settings.params.option);
    // The answer for the plain format: one thread and one model's memory. The framed branch
    // replaces both figures.
    zarvo_plan full{sizeof full, 1, modelMemoryBytes(settings.profile, option)};
    if (settings.params.framed != 0) {
      const FrameParams frame{settings.profile, option, settings.blockBytes};
      const PoolShape shape = planEngine(frame, settings.threads, settings.memoryLimit, settings.explicitLimit, true);
      // UINT64_MAX stands for a length that is not known, and the full number of workers is
      // planned. A known short input may have too few blocks to keep them all busy, so workersFor
      // may give fewer.
      const uint32_t workers =
          input_bytes == UINT64_MAX ? shape.threads : workersFor(shape, settings.blockBytes, input_bytes);
      full.threads = static_cast<int>(workers);
      // workers is widened to 64 bits by the multiplication, so the product is not cut to 32.
      full.memory_bytes = workers * workerMemoryBytes(settings.profile, option, settings.blockBytes);
    }
    const size_t callerSize = plan->size;
    // Like the other versioned structs, plan is written as far as the caller's size covers, and
    // its size is then put back.
    std::memcpy(plan, &full, callerSize < sizeof full ? callerSize : sizeof full);
    plan->size = callerSize;
    return ZARVO_OK;
  });
}

// frameBound (frame/frame_format.h) where it fits in 64 bits.
size_t zarvo_frame_bound(size_t input_bytes, uint32_t block_bytes) {
  // Here 0 takes the smallest block size and not the default: it gives the most blocks, so the
  // bound leaves room for the records of larger block sizes too.
  if (block_bytes == 0) block_bytes = ZARVO_FRAME_MIN_BLOCK_BYTES;
  if (block_bytes < ZARVO_FRAME_MIN_BLOCK_BYTES || block_bytes > ZARVO_FRAME_MAX_BLOCK_BYTES) return 0;
  // Inputs above 2^58 bytes are refused so that the sum in frameBound stays within 64 bits.
  if (uint64_t{input_bytes} > (uint64_t{1} << 58)) return 0;
  const uint64_t bound = frameBound(input_bytes, block_bytes);
  if (bound > SIZE_MAX) return 0;
  return static_cast<size_t>(bound);
}

zarvo_status zarvo_compress2(const zarvo_params* params, const void* src, size_t src_bytes, void* dst,
                             size_t dst_capacity, size_t* dst_bytes) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (dst_bytes == nullptr || (src == nullptr && src_bytes != 0) ||
      (dst == nullptr && dst_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst_bytes = 0;
  // The plain format goes through withProfile and not framedGuarded, so its failures leave the
  // damage record cleared, as readSettings left it.
  if (settings.params.framed == 0) {
    return withProfile(profileOf(settings), [&](auto profileTag) {
      using Profile = decltype(profileTag);
      ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
      ByteOutput out(static_cast<uint8_t*>(dst), dst_capacity);
      CountedMemory memory;
      // The total starts at 0 and is filled in when the driver announces the size.
      CancellableSink relay{ReportHook{settings.params.report, settings.params.opaque, 0}};
      try {
        compressPlanned<Profile>(in, out, optionChar(settings.params.option), planCompression(in), memory,
                                 relay.sink());
      } catch (const StreamError& failure) {
        if (failure.role == StreamRole::output) return ZARVO_BUFFER_TOO_SMALL;
        throw;
      }
      *dst_bytes = static_cast<size_t>(out.position());
      return ZARVO_OK;
    });
  }
  return framedGuarded(settings.damage, [&] {
    BufferSource source{static_cast<const uint8_t*>(src), src_bytes};
    FixedSink sink{static_cast<uint8_t*>(dst), dst_capacity};
    try {
      // Passed by reference, because the engine would otherwise work on copies, and sink.written
      // and sink.overflowed would still read 0 and false here.
      compressFrame(engineOptions(settings, src_bytes), std::ref(source), std::ref(sink));
    } catch (const StreamError&) {
      // The exception by itself does not say whose stream failed; the flag does. dst_bytes stays
      // 0, although dst may hold the start of the frame.
      if (sink.overflowed) return ZARVO_BUFFER_TOO_SMALL;
      throw;
    }
    *dst_bytes = sink.written;
    return ZARVO_OK;
  });
}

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
    return withProfile(profileOf(settings), [&](auto profileTag) {
      using Profile = decltype(profileTag);
      ByteInput in(static_cast<const uint8_t*>(src), src_bytes);
      GrowingBuffer compressed;
      ByteOutput out(WriteCallback{&GrowingBuffer::append, &compressed});
      CountedMemory memory;
      CancellableSink relay{ReportHook{settings.params.report, settings.params.opaque, 0}};
      compressPlanned<Profile>(in, out, optionChar(settings.params.option), planCompression(in), memory, relay.sink());
      // Pushes the last buffered bytes into compressed before its size is read.
      out.flush();
      *dst_bytes = compressed.sizeBytes;
      *dst = compressed.release();
      return ZARVO_OK;
    });
  }
  return framedGuarded(settings.damage, [&] {
    BufferSource source{static_cast<const uint8_t*>(src), src_bytes};
    GrowingBuffer compressed;
    // The answer of append is dropped, because it is 0 whenever append returns; a lack of memory
    // leaves as an exception.
    compressFrame(engineOptions(settings, src_bytes), std::ref(source),
                  [&](const uint8_t* data, size_t size) { GrowingBuffer::append(&compressed, data, size); });
    *dst_bytes = compressed.sizeBytes;
    *dst = compressed.release();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decompress2(const zarvo_params* params, const void* src, size_t src_bytes, void* dst,
                               size_t dst_capacity, size_t* dst_bytes) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (dst_bytes == nullptr || (src == nullptr && src_bytes != 0) ||
      (dst == nullptr && dst_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst_bytes = 0;
  // Declared outside the guarded body so that its count can be read after a failure. dst_bytes
  // then tells how many bytes were written to dst before it. When the buffer is too small that is
  // its full capacity, not the size needed.
  FixedSink sink{static_cast<uint8_t*>(dst), dst_capacity};
  const zarvo_status status = framedGuarded(settings.damage, [&] {
    BufferSource source{static_cast<const uint8_t*>(src), src_bytes};
    try {
      // The restored size is not known beforehand, so the total is 0. Both formats pass through
      // here; engineOptions tells the engine whether frames are allowed and which profile plain
      // data has.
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
    // Grows with the output instead of trusting a size recorded in the input, and frees it if
    // decoding throws.
    GrowingBuffer restored;
    decompressFrames(engineOptions(settings, 0), std::ref(source),
                     [&](const uint8_t* data, size_t size) { GrowingBuffer::append(&restored, data, size); });
    if (restored.sizeBytes == 0) GrowingBuffer::append(&restored, "", 0);
    *dst_bytes = restored.sizeBytes;
    *dst = restored.sizeBytes == 0 ? std::malloc(1) : restored.release();
    // An empty result gets one byte of its own, so that success means a pointer to free. Just that
    // small malloc can leave null here, since release keeps the old block when it cannot shrink
    // it.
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
    return withProfile(profileOf(settings), [&](auto profileTag) {
      using Profile = decltype(profileTag);
      CountedMemory memory;
      CancellableSink relay{ReportHook{settings.params.report, settings.params.opaque, 0}};
      // Progress comes from the driver through relay, which has no closing report of its own as
      // ProgressRelay has.
      setTotals(compressFile<Profile>(input_path, output_path, optionChar(settings.params.option), memory, relay.sink()),
                bytes_read, bytes_written);
      return ZARVO_OK;
    });
  }
  return framedGuarded(settings.damage, [&] {
    // The size of the file is left to the engine to find, so the total given here is 0.
    setTotals(compressFrameFile(engineOptions(settings, 0), input_path, output_path), bytes_read, bytes_written);
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decompress2_file(const zarvo_params* params, const char* input_path, const char* output_path,
                                    uint64_t* bytes_read, uint64_t* bytes_written) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (input_path == nullptr || output_path == nullptr) return ZARVO_BAD_ARGUMENT;
  if (settings.params.framed == 0) {
    // Compressing may fall back on profile A, but plain data has to be decoded with the profile
    // that wrote it, and there is nothing here to tell which that was. Guessing would give wrong
    // bytes, so the caller must name it.
    if (settings.params.profile == ZARVO_PROFILE_DEFAULT) return ZARVO_PROFILE_NEEDED;
    return withProfile(profileOf(settings), [&](auto profileTag) {
      using Profile = decltype(profileTag);
      CountedMemory memory;
      CancellableSink relay{ReportHook{settings.params.report, settings.params.opaque, 0}};
      setTotals(decompressFile<Profile>(input_path, output_path, memory, relay.sink()), bytes_read, bytes_written);
      return ZARVO_OK;
    });
  }
  return framedGuarded(settings.damage, [&] {
    setTotals(decompressFramesFile(engineOptions(settings, 0), input_path, output_path), bytes_read, bytes_written);
    return ZARVO_OK;
  });
}

zarvo_status zarvo_compress2_stream(const zarvo_params* params, uint64_t input_bytes, zarvo_read_fn read,
                                    zarvo_write_fn write) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  // One opaque pointer from the params serves read, write and report alike.
  void* opaque = settings.params.opaque;
  if (settings.params.framed == 0) {
    // A length above INT64_MAX would turn negative in the cast. Held at INT64_MAX it is still
    // above the format's limit, and is refused as too big.
    const auto declaredBytes = static_cast<int64_t>(input_bytes > INT64_MAX ? INT64_MAX : input_bytes);
    return withProfile(profileOf(settings), [&](auto profileTag) {
      using Profile = decltype(profileTag);
      ByteInput in(ReadCallback{read, opaque}, declaredBytes);
      ByteOutput out(WriteCallback{write, opaque});
      CountedMemory memory;
      CancellableSink relay{ReportHook{settings.params.report, opaque, 0}};
      compressPlanned<Profile>(in, out, optionChar(settings.params.option), planCompression(in), memory, relay.sink());
      out.flush();
      return ZARVO_OK;
    });
  }
  return framedGuarded(settings.damage, [&] {
    EngineOptions options = engineOptions(settings, 0);
    // The length given by the caller goes to the engine as an expectation; the hook's total was
    // set from the 0 above.
    options.expectedBytes = input_bytes;
    compressFrame(options, callbackSource(read, opaque), callbackSink(write, opaque));
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decompress2_stream(const zarvo_params* params, zarvo_read_fn read, zarvo_write_fn write) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (read == nullptr || write == nullptr) return ZARVO_BAD_ARGUMENT;
  void* opaque = settings.params.opaque;
  return framedGuarded(settings.damage, [&] {
    // There is no separate path for the plain format, since the engine reads both as engineOptions
    // allows.
    decompressFrames(engineOptions(settings, 0), callbackSource(read, opaque), callbackSink(write, opaque));
    return ZARVO_OK;
  });
}

zarvo_status zarvo_encoder_create(const zarvo_params* params, zarvo_encoder** encoder) {
  Settings settings;
  // The encoder pointer is checked and cleared before the params are read, so whichever later step
  // fails, the caller holds null and not an old value.
  if (encoder == nullptr) return ZARVO_BAD_ARGUMENT;
  *encoder = nullptr;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  // The plain format has no push interface for writing, so it is refused here.
  // zarvo_decoder_create has no such test.
  if (settings.params.framed == 0) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(settings.damage, [&] {
    // Held by a unique_ptr until the writer exists, so that a throw from makeWriter frees the
    // half-made object.
    auto made = std::make_unique<zarvo_encoder>();
    made->settings = settings;
    made->writer = makeWriter(settings);
    *encoder = made.release();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_encoder_push(zarvo_encoder* encoder, const void* in, size_t in_size, size_t* consumed, void* out,
                                size_t out_capacity, size_t* produced) {
  if (encoder == nullptr || consumed == nullptr || produced == nullptr || (in == nullptr && in_size != 0) ||
      (out == nullptr && out_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *consumed = 0;
  *produced = 0;
  encoder->settings.damage.clear();
  // Answered before stepOf, so a call out of order does not put the encoder in the failed state; a
  // finish under way can still go on.
  if (inputClosed(encoder->state)) return ZARVO_OUT_OF_ORDER;
  const auto* input = static_cast<const uint8_t*>(in);
  auto* output = static_cast<uint8_t*>(out);
  return stepOf(encoder, false, [&] {
    FrameWriter& writer = *encoder->writer;
    // Moves output out, input in and output out again until one side is used up. The first deliver
    // empties what earlier calls left behind before more input is offered.
    for (;;) {
      *produced += writer.deliver(output + *produced, out_capacity - *produced);
      *consumed += writer.feed(input + *consumed, in_size - *consumed);
      writer.pump(false);
      *produced += writer.deliver(output + *produced, out_capacity - *produced);
      // ZARVO_OK thus means that the input is taken or the output is full, not both. The caller
      // has to look at consumed and offer the rest again.
      if (*consumed == in_size || *produced == out_capacity) return ZARVO_OK;
      // Reached with input left and room left, when the writer could take no more. The true asks
      // it to wait for work to finish; with false the loop would spin.
      writer.pump(true);
    }
  });
}

zarvo_status zarvo_encoder_finish(zarvo_encoder* encoder, void* out, size_t out_capacity, size_t* produced) {
  if (encoder == nullptr || produced == nullptr || (out == nullptr && out_capacity != 0)) return ZARVO_BAD_ARGUMENT;
  *produced = 0;
  encoder->settings.damage.clear();
  // Calling finish again after the end is harmless: it answers ZARVO_OK with nothing produced.
  if (encoder->state == PushState::finished) return ZARVO_OK;
  auto* output = static_cast<uint8_t*>(out);
  return stepOf(encoder, true, [&] {
    FrameWriter& writer = *encoder->writer;
    // Runs at the start of each finish call, also of those that follow ZARVO_MORE_OUTPUT, so the
    // writer must accept being told more than once.
    writer.endInput();
    for (;;) {
      writer.pump(false);
      *produced += writer.deliver(output + *produced, out_capacity - *produced);
      // Tested before the room, so a frame that exactly fills the buffer is reported as done and
      // needs no further call.
      if (writer.complete()) return ZARVO_OK;
      if (*produced == out_capacity) return ZARVO_MORE_OUTPUT;
      // There is room but nothing ready, so wait for the workers.
      writer.pump(true);
    }
  });
}

zarvo_status zarvo_encoder_flush(zarvo_encoder* encoder, void* out, size_t out_capacity, size_t* produced) {
  if (encoder == nullptr || produced == nullptr || (out == nullptr && out_capacity != 0)) return ZARVO_BAD_ARGUMENT;
  *produced = 0;
  encoder->settings.damage.clear();
  if (inputClosed(encoder->state)) return ZARVO_OUT_OF_ORDER;
  auto* output = static_cast<uint8_t*>(out);
  // Runs as a push and not as a finish, and does not call endInput, so ZARVO_OK leads back to
  // running and more input can follow.
  const zarvo_status status = stepOf(encoder, false, [&] {
    FrameWriter& writer = *encoder->writer;
    for (;;) {
      writer.pump(false);
      *produced += writer.deliver(output + *produced, out_capacity - *produced);
      // This is what ends a flush. Input that does not yet fill a range stays in the writer, so a
      // flush does not change how the input is cut into blocks.
      if (writer.fullRangesDelivered()) return ZARVO_OK;
      if (*produced == out_capacity) return ZARVO_MORE_OUTPUT;
      writer.pump(true);
    }
  });
  // A flush that needs more room leaves the input open: push may go on before it is called again.
  if (status == ZARVO_MORE_OUTPUT) encoder->state = PushState::running;
  return status;
}

zarvo_status zarvo_encoder_reset(zarvo_encoder* encoder) {
  if (encoder == nullptr) return ZARVO_BAD_ARGUMENT;
  encoder->settings.damage.clear();
  return guarded([&] {
    encoder->failedAt = zarvo_damage{};
    // Set before the risky step: if restart or makeWriter throws, the object is left failed with a
    // status to repeat, and a later reset can try again.
    encoder->state = PushState::failed;  // until the new frame has begun
    encoder->failed = ZARVO_OUT_OF_MEMORY;
    // A healthy writer is restarted in place, which spares building a new one.
    if (encoder->writer != nullptr) {
      encoder->writer->restart();
    } else {
      encoder->writer = makeWriter(encoder->settings);  // a failure had stopped the workers
    }
    // The state changes back last, once there is a writer ready for a new frame.
    encoder->state = PushState::created;
    encoder->failed = ZARVO_OK;
    return ZARVO_OK;
  });
}

// Null is allowed, since delete ignores it. The writer goes with the object, also in the middle of
// a frame.
void zarvo_encoder_free(zarvo_encoder* encoder) { delete encoder; }

zarvo_status zarvo_decoder_create(const zarvo_params* params, zarvo_decoder** decoder) {
  Settings settings;
  if (decoder == nullptr) return ZARVO_BAD_ARGUMENT;
  *decoder = nullptr;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  return framedGuarded(settings.damage, [&] {
    auto made = std::make_unique<zarvo_decoder>();
    made->settings = settings;
    // The reader exists before the decoder is handed out, so the first push can use it without a
    // test.
    startReading(*made);
    *decoder = made.release();
    return ZARVO_OK;
  });
}

zarvo_status zarvo_decoder_push(zarvo_decoder* decoder, const void* in, size_t in_size, size_t* consumed, void* out,
                                size_t out_capacity, size_t* produced) {
  if (decoder == nullptr || consumed == nullptr || produced == nullptr || (in == nullptr && in_size != 0) ||
      (out == nullptr && out_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *consumed = 0;
  *produced = 0;
  decoder->settings.damage.clear();
  // The state ended is not closed: a push after the end of the frame is allowed, takes nothing,
  // and answers ZARVO_STREAM_END again.
  if (inputClosed(decoder->state)) return ZARVO_OUT_OF_ORDER;
  const auto* input = static_cast<const uint8_t*>(in);
  auto* output = static_cast<uint8_t*>(out);
  const bool concatenated = (decoder->settings.params.flags & ZARVO_FLAG_CONCATENATED) != 0;
  return stepOf(decoder, false, [&] {
    for (;;) {
      // Taken anew in each round, because readNextFrame replaces the reader and a reference kept
      // from before would point to a destroyed object.
      FrameReader& reader = *decoder->reader;
      reader.pump(false);
      *produced += reader.deliver(output + *produced, out_capacity - *produced);
      if (reader.ended()) {
        // Without the flag, input after the frame is left alone and consumed shows where it
        // starts. Plain data has no next frame to look for, even with the flag.
        if (!concatenated || reader.isPlain()) return ZARVO_STREAM_END;
        if (*consumed == in_size) return ZARVO_OK;  // between two frames: finish may end here
        // More input follows the frame, so it must start another one; the new reader judges that
        // when it is fed below.
        readNextFrame(*decoder);
        continue;
      }
      // May be 0 when the reader has no room left, which decides below whether to wait.
      const size_t fed = reader.feed(input + *consumed, in_size - *consumed);
      *consumed += fed;
      if (*consumed == in_size) {
        // Gives out what the bytes just fed have made ready, so that the caller does not need a
        // further call for it.
        reader.pump(false);
        *produced += reader.deliver(output + *produced, out_capacity - *produced);
        // When the frame needs no more input, its last blocks (or the failure held back for
        // them) are waited for here: a caller that has given the whole frame has nothing else
        // to give, and would otherwise see "needs input" forever.
        while (!reader.ended() && reader.inputComplete() && *produced < out_capacity) {
          reader.pump(true);
          *produced += reader.deliver(output + *produced, out_capacity - *produced);
        }
        // With concatenated frames the end of one is not the end of the data, so the answer is
        // ZARVO_OK and the caller may push another frame or call finish.
        return reader.ended() && (!concatenated || reader.isPlain()) ? ZARVO_STREAM_END : ZARVO_OK;
      }
      if (*produced == out_capacity) return ZARVO_OK;
      // Waits just when no input went in. If some did, the next round may be able to feed more at
      // once.
      if (fed == 0) reader.pump(true);
    }
  });
}

zarvo_status zarvo_decoder_finish(zarvo_decoder* decoder, void* out, size_t out_capacity, size_t* produced) {
  if (decoder == nullptr || produced == nullptr || (out == nullptr && out_capacity != 0)) return ZARVO_BAD_ARGUMENT;
  *produced = 0;
  decoder->settings.damage.clear();
  // Repeats the answer of a completed finish, which is ZARVO_STREAM_END for a decoder and ZARVO_OK
  // for an encoder.
  if (decoder->state == PushState::finished) return ZARVO_STREAM_END;
  auto* output = static_cast<uint8_t*>(out);
  return stepOf(decoder, true, [&] {
    FrameReader& reader = *decoder->reader;
    // Tells the reader that no more bytes will come. Between two concatenated frames the reader
    // has already ended, and the loop returns in its first round.
    reader.endInput();
    for (;;) {
      reader.pump(false);
      *produced += reader.deliver(output + *produced, out_capacity - *produced);
      // Tested before the room, so output that exactly fills the buffer still ends the stream in
      // this call.
      if (reader.ended()) return ZARVO_STREAM_END;
      if (*produced == out_capacity) return ZARVO_MORE_OUTPUT;
      reader.pump(true);
    }
  });
}

zarvo_status zarvo_decoder_reset(zarvo_decoder* decoder) {
  if (decoder == nullptr) return ZARVO_BAD_ARGUMENT;
  decoder->settings.damage.clear();
  return guarded([&] {
    decoder->failedAt = zarvo_damage{};
    // Releases the old reader before a new one is built, so the memory of both is not needed at
    // once. A reader is rebuilt here even when it is healthy, unlike the encoder's writer.
    decoder->reader.reset();
    // With the reader gone, failed is the one state in which stepOf does not touch it, which
    // covers a throw from startReading.
    decoder->state = PushState::failed;  // until the new reader is there
    decoder->failed = ZARVO_OUT_OF_MEMORY;
    startReading(*decoder);
    decoder->state = PushState::created;
    decoder->failed = ZARVO_OK;
    return ZARVO_OK;
  });
}

void zarvo_decoder_free(zarvo_decoder* decoder) { delete decoder; }

zarvo_status zarvo_frame_info_buffer(const void* src, size_t src_bytes, uint64_t frame_offset, zarvo_frame_info* info) {
  if (info == nullptr || info->size < sizeof(size_t) || (src == nullptr && src_bytes != 0)) return ZARVO_BAD_ARGUMENT;
  // infoDamage runs before the guarded body, so the caller's record is clear before the frame is
  // read. It also copes with a struct too short to hold the pointer.
  return framedGuarded(infoDamage(*info), [&] {
    return describeInto(RandomSource{static_cast<const uint8_t*>(src), src_bytes}, frame_offset, *info);
  });
}

zarvo_status zarvo_frame_info_file(const char* path, uint64_t frame_offset, zarvo_frame_info* info) {
  if (path == nullptr || info == nullptr || info->size < sizeof(size_t)) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(infoDamage(*info), [&] {
    // The source is a temporary that lives until describeInto returns, so nothing of it remains in
    // info.
    return describeInto(RandomSource{path}, frame_offset, *info);
  });
}

zarvo_status zarvo_block_info_file(const char* path, uint64_t frame_offset, uint64_t block, zarvo_block_info* info) {
  if (path == nullptr || info == nullptr || info->size < sizeof(size_t)) return ZARVO_BAD_ARGUMENT;
  return framedGuarded(DamageRecord{}, [&] {
    BlockPlace place;
    // A false answer is a block the frame does not have, and counts as the caller's mistake. The
    // info struct is then untouched.
    if (!locateBlock(RandomSource{path}, frame_offset, block, place)) return ZARVO_BAD_ARGUMENT;
    // The values are placed by position, so their order must follow the fields of
    // zarvo_block_info.
    zarvo_block_info full{sizeof full, place.recordOffset, place.startByte, place.entry.uncompressedBytes,
                          place.entry.compressedBytes, place.entry.checksum};
    // Saved because the copy replaces it with this library's size.
    const size_t callerSize = info->size;
    std::memcpy(info, &full, callerSize < sizeof full ? callerSize : sizeof full);
    info->size = callerSize;
    return ZARVO_OK;
  });
}

zarvo_status zarvo_frame_head(const zarvo_params* params, void* out, size_t out_capacity, size_t* produced) {
  Settings settings;
  if (const zarvo_status read = readSettings(params, settings); read != ZARVO_OK) return read;
  if (produced == nullptr || (out == nullptr && out_capacity != 0)) {
    return ZARVO_BAD_ARGUMENT;
  }
  *produced = 0;
  // The whole head or nothing: a shorter buffer is not written to.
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
  // The limit is one block, since the result stands for one range of the frame. The same params
  // must be used for the head and for the ranges, because the head records the profile, option and
  // block size.
  if (dst == nullptr || dst_bytes == nullptr || src == nullptr || src_bytes == 0 ||
      src_bytes > settings.blockBytes) {
    return ZARVO_BAD_ARGUMENT;
  }
  *dst = nullptr;
  *dst_bytes = 0;
  return framedGuarded(settings.damage, [&] {
    CountedMemory memory;
    memory.setBackgroundPopulation(false);
    CancellableSink relay{ReportHook{settings.params.report, settings.params.opaque, 0}};
    std::vector<uint8_t> output;
    std::vector<BlockEntry> entries;
    // Codes the range on the caller's thread with a memory of its own, so ranges can be coded in
    // parallel by separate calls. The entries are not returned; zarvo_frame_end works from the
    // records.
    rangeCoderFor(settings.profile)(static_cast<const uint8_t*>(src), src_bytes,
                                    static_cast<uint32_t>(settings.params.option), memory, relay.sink(), SplitGrant{},
                                    output, entries);
    // Copied out of the vector so that the caller can free the result with zarvo_free. If malloc
    // fails the throw leaves dst null and dst_bytes 0.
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
  // The pieces are checked before anything is allocated. A null piece of size 0 passes as empty.
  for (size_t i = 0; i < ranges; ++i) {
    if (records[i] == nullptr && record_bytes[i] != 0) return ZARVO_BAD_ARGUMENT;
  }
  return framedGuarded(DamageRecord{}, [&] {
    std::vector<std::span<const uint8_t>> pieces(ranges);
    // No bytes are copied here, so the caller's records must stay unchanged until the call
    // returns. Their order in the array is the order of the frame.
    for (size_t i = 0; i < ranges; ++i) pieces[i] = {static_cast<const uint8_t*>(records[i]), record_bytes[i]};
    // With no ranges this still gives the end of an empty frame, so a head followed by it makes a
    // whole one.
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
