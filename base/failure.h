// The ways a run can fail after its command line was accepted.
// FatalError names one of the fixed failures, each with the message the programs print on standard
// output; StreamError carries the system error of a stream, which the programs report for that
// stream's path on standard error (for the temporary copy of an input, the temporary directory).
// Both unwind to the caller, so nothing below the entry point ends the process.
#pragma once

#include <cerrno>
#include <cstdint>

namespace zarvo {

// Each value is the C interface's status for the failure (lib/zarvo.h; lib/statuses.cpp checks
// every pair). The statuses that are no failure of a run (a read error, a bad argument, ...) have none.
enum class Failure : uint8_t {
  notZarvoFile = 1,
  badMemoryOption = 2,
  badFileSize = 3,
  inputTooBig = 4,
  outOfMemory = 5,
  sameFile = 6,
  inputChanged = 7,
  truncated = 8,
  trailingBytes = 9,
  // The framed format's failures.
  cancelled = 16,
  profileNeeded = 17,
  damaged = 18,
  memoryLimit = 19,
  unsupported = 20,
  profileMismatch = 25,
  // damaged, found once bytes of the block had been delivered (decoding that streams a block as
  // it decodes, before its checksum can be checked).
  damagedWritten = 26,
};

// Every failure has a message; any other value of the type has the empty one.
constexpr const char* failureMessage(Failure failure) {
  switch (failure) {
    case Failure::notZarvoFile: return "Not a zarvo file";
    case Failure::badMemoryOption: return "Bad memory option (not 0..9)";
    case Failure::badFileSize: return "Bad file size";
    case Failure::inputTooBig: return "input file too big";
    case Failure::outOfMemory: return "out of memory";
    case Failure::sameFile: return "input and output are the same file";
    case Failure::inputChanged: return "input file changed while compressing";
    case Failure::truncated: return "compressed data is truncated";
    case Failure::trailingBytes: return "compressed data has trailing bytes";
    case Failure::cancelled: return "cancelled";
    case Failure::profileNeeded: return "plain zarvo data records no profile";
    case Failure::damaged: return "framed data is damaged";
    case Failure::memoryLimit: return "memory limit too low";
    case Failure::unsupported: return "unsupported framed format version or checksum";
    case Failure::profileMismatch: return "framed data records another profile";
    case Failure::damagedWritten: return "framed data is damaged; bytes of the damaged block were written";
  }
  return "";
}

// Why framed data failed where it failed: the reasons of located failures (zarvo_damage's
// reason), beside the failures' own messages, which a located failure may also give (the data
// ends inside a frame: truncatedMessage; a payload's plain header: its message). The C interface
// prints a place as "block 17 at offset 4521984: checksum mismatch", and trailing bytes, which are
// in no block, as "trailing bytes after the frame at offset 57".
inline constexpr char reasonRecordCheck[] = "record check mismatch";
inline constexpr char reasonBadSizes[] = "bad sizes";
inline constexpr char reasonChecksum[] = "checksum mismatch";
inline constexpr char reasonEndRecord[] = "end record mismatch";
inline constexpr char reasonBadHead[] = "bad frame head";
// A payload's coded stream needs more bytes than its record gives it, or leaves some over: the
// record holds the sizes, so the block is corrupt, not the file cut or followed by more.
inline constexpr char reasonStreamEndsEarly[] = "corrupt data (coded stream ends early)";
inline constexpr char reasonBytesLeftOver[] = "corrupt data (coded stream leaves bytes over)";
// Bytes after a frame's footer that do not begin another frame.
inline constexpr char reasonTrailingBytes[] = "trailing bytes after the frame";

struct FatalError {
  Failure failure;
  uint64_t bytesNeeded = 0;  // memoryLimit: what the limit must allow at least
  const char* message() const { return failureMessage(failure); }
};

// temporary: the file that holds a copy of an input that cannot be measured by seeking.
enum class StreamRole { input, output, temporary };

struct StreamError {
  StreamRole role;
  int errorNumber;  // errno of the failed call
};

[[noreturn]] inline void fatal(Failure failure) { throw FatalError{failure}; }

// For a system call of the stream's that has just failed: its errno, or EIO when it set none.
// Clear errno before the call.
[[noreturn]] inline void throwStreamError(StreamRole role) { throw StreamError{role, errno != 0 ? errno : EIO}; }

}  // namespace zarvo
