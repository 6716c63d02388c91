// The two ways a run can fail after its command line was accepted.
// FatalError carries one of the fixed messages that go to standard output; StreamError carries the
// system error of a stream, which the driver reports for that stream's path on standard error.
// Both unwind to the entry point, so nothing below it ends the process.
#pragma once

#include <string>

namespace zarvo {

struct FatalError {
  std::string message;
};

enum class StreamRole { input, output };

struct StreamError {
  StreamRole role;
  int errorNumber;  // errno of the failed call
};

[[noreturn]] inline void fatal(const char* message) { throw FatalError{message}; }

}  // namespace zarvo
