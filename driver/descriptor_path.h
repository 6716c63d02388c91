// Paths that name an open descriptor of the process rather than a file: /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N, and any chain of symbolic links that ends in one of
// them. Reopening such a path would give a new open file: a regular file behind it would be read
// from its start, or truncated when written, whatever the descriptor's position and append flag.
// A run uses the descriptor itself instead, through a duplicate that shares its position and its
// flags, so that `{ a; b; } > out`, `>> out` and an input already partly read behave as they do
// for any filter. A path that reaches the same file by another name is an ordinary path.
#pragma once

#include <cstdio>

namespace zarvo {

enum class Direction { read, write };

// The descriptor number the path names, found by following its symbolic links (at most 40) until
// a final component is a number in this process's /proc/PID/fd; -1 when it names none, or when
// the system has no such folder.
int namedDescriptor(const char* path);

// The descriptor the path names when it is open and its access mode allows direction; -1
// otherwise, and the path is then opened as a file.
int usableNamedDescriptor(const char* path, Direction direction);

// A stream without a buffer over a close-on-exec duplicate of descriptor: closing it leaves the
// descriptor open, and the two share one position. Null with errno set on failure.
std::FILE* openDuplicate(int descriptor, Direction direction);

}  // namespace zarvo
