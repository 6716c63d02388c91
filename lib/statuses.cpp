// The statuses and the texts of the C interface: each status's text (a failure's is its message,
// pinned both ways at compile time), the version, and a located failure's text as the zarvo
// program prints it.

#include "lib/interface.h"

#include <array>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace zarvo {
namespace {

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
static_assert(ZARVO_CANCELLED == static_cast<int>(Failure::cancelled));
static_assert(ZARVO_PROFILE_NEEDED == static_cast<int>(Failure::profileNeeded));
static_assert(ZARVO_DAMAGED == static_cast<int>(Failure::damaged));
static_assert(ZARVO_MEMORY_LIMIT == static_cast<int>(Failure::memoryLimit));
static_assert(ZARVO_UNSUPPORTED == static_cast<int>(Failure::unsupported));
static_assert(ZARVO_PROFILE_MISMATCH == static_cast<int>(Failure::profileMismatch));
static_assert(ZARVO_DAMAGED_WRITTEN == static_cast<int>(Failure::damagedWritten));

// The interface's own statuses are no failure's.
static_assert(!failureMessageOf(ZARVO_OK) && !failureMessageOf(ZARVO_READ_ERROR) &&
              !failureMessageOf(ZARVO_WRITE_ERROR) && !failureMessageOf(ZARVO_BAD_ARGUMENT) &&
              !failureMessageOf(ZARVO_BUFFER_TOO_SMALL) && !failureMessageOf(ZARVO_INTERNAL_ERROR) &&
              !failureMessageOf(ZARVO_TEMPORARY_ERROR) && !failureMessageOf(ZARVO_MORE_OUTPUT) &&
              !failureMessageOf(ZARVO_STREAM_END) && !failureMessageOf(ZARVO_OUT_OF_ORDER) &&
              !failureMessageOf(ZARVO_UNSUPPORTED_PARAMS));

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
    case ZARVO_MORE_OUTPUT: return "more output pending";
    case ZARVO_STREAM_END: return "end of frame";
    case ZARVO_OUT_OF_ORDER: return "call out of order";
    case ZARVO_UNSUPPORTED_PARAMS: return "unsupported parameters (newer than this library)";
    default: return "unknown status";
  }
}

const char* zarvo_version_string(void) { return versionText.data(); }

size_t zarvo_damage_text(const zarvo_damage* damage, char* text, size_t capacity) {
  if (text == nullptr) capacity = 0;
  int length = 0;
  if (damage == nullptr || damage->reason == nullptr) {
    if (capacity != 0) text[0] = '\0';
  } else if (std::strcmp(damage->reason, reasonTrailingBytes) == 0) {
    length = std::snprintf(text, capacity, "%s at offset %llu", damage->reason,
                           static_cast<unsigned long long>(damage->offset));
  } else {
    length = std::snprintf(text, capacity, "block %llu at offset %llu: %s", static_cast<unsigned long long>(damage->block),
                           static_cast<unsigned long long>(damage->offset), damage->reason);
  }
  return length > 0 ? static_cast<size_t>(length) : 0;
}

}  // extern "C"
