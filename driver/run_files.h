// The two files of a run between two paths, shared by the plain and the framed file functions so
// that both make the same checks: the input opens and is not a directory; the output is not the
// input under any name; a path that names an open descriptor (/dev/stdin, /dev/stdout,
// /dev/fd/N: driver/descriptor_path.h) is that descriptor where it stands, never reopened or
// truncated; closing the output is checked, because a full disk may show only there. Both
// streams are unbuffered: the callers buffer for them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

namespace zarvo {

struct RunFiles {
  const char* inputPath;
  const char* outputPath;
  std::FILE* input = nullptr;
  std::FILE* output = nullptr;
  struct stat inputStatus {};
  bool inputStatusKnown = false;

  RunFiles(const char* inPath, const char* outPath) : inputPath(inPath), outputPath(outPath) {}
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;
  ~RunFiles();

  // Raises StreamError (input) when the input does not open or is a directory.
  void openInput();
  bool inputRegular() const { return inputStatusKnown && S_ISREG(inputStatus.st_mode); }
  // The bytes of a regular input from where it stands to its end (0 when it stands past it);
  // -1 for anything else.
  int64_t inputBytesLeft() const;
  // Raises FatalError{sameFile} when the output is the input, StreamError (output) when it does
  // not open. A descriptor is written with its own position and append flag.
  void openOutput();
  // Raises StreamError (output) when the close fails.
  void closeOutput();
};

}  // namespace zarvo
