// Compression and decompression from one file path into another: what a run of the programs does
// between its command line and its summary line. Checks, in order: the input opens and is not a
// directory; the header (decompressing) or the size (compressing) is sound; the output is not the
// input under any name; then the output is created and written. An input to compress that is not
// a regular file (a pipe, a FIFO, a terminal) is read to its end first (driver/input_copy.h) and
// compressed as a file of the same bytes would be. A path that names an open descriptor
// (/dev/stdin, /dev/stdout, /dev/fd/N: driver/descriptor_path.h) is that descriptor as it
// stands: a regular file behind it is read from its position to its end, and what remains is the
// size, or written from its position (at its end when it appends), never truncated. Every write,
// the final flush and the close are checked. Nothing is printed: failures unwind as FatalError or
// StreamError (whose role says which path it concerns), and what was written stays written.
#pragma once

#include <cstdint>

#include "base/counted_memory.h"
#include "driver/progress_sink.h"

namespace zarvo {

// What a completed run read, wrote and counted: the figures of the summary line.
struct FileTotals {
  int64_t inputBytes;
  int64_t outputBytes;
  uint32_t bytesAllocated;
};

// optionChar: '0'..'9'. The model's memory comes from the caller's ledger, so that the caller
// decides when it is given back (the programs: after the summary line, which times the run).
template <class Profile>
FileTotals compressFile(const char* inputPath, const char* outputPath, uint32_t optionChar, CountedMemory& memory,
                        ProgressSink progress = {});

template <class Profile>
FileTotals decompressFile(const char* inputPath, const char* outputPath, CountedMemory& memory,
                          ProgressSink progress = {});

}  // namespace zarvo
