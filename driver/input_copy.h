// A copy of an input that cannot be measured by seeking (a pipe, a FIFO, a terminal, a character
// device), read to its end before anything is compressed, so that its size and first block are
// known as for a regular file. Up to memoryBytes stay in memory; a longer input goes on into an
// unlinked temporary file (mode 0600) in TMPDIR, or in /tmp when TMPDIR is unset or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "driver/byte_stream.h"
#include "driver/container.h"

namespace zarvo {

// 1 MiB: small against the model's own memory (9 MB at option 0, 198 MB at option 6), and enough
// that a short pipe needs no writable temporary directory; beyond it a file costs little next to
// compressing, at about 1 MB/s.
inline constexpr size_t inputCopyMemoryBytes = size_t{1} << 20;

class InputCopy {
 public:
  // Reads input to its end. More than maxBytes is fatal ("input file too big") as soon as the
  // byte after maxBytes has been read; nothing beyond it is read. A read error is a StreamError
  // of the input, a failure to create or write the temporary file one of the temporary role.
  static InputCopy readToEnd(std::FILE* input, int64_t maxBytes = maxCompressibleBytes,
                             size_t memoryBytes = inputCopyMemoryBytes);

  int64_t sizeBytes() const { return sizeBytes_; }
  // True when the copy went into a temporary file.
  bool inFile() const { return file_ != nullptr; }
  // A stream over the copy from its start; it must not outlive the copy.
  ByteInput stream() const;

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::vector<uint8_t> bytes_;                    // the whole input, unless it is in file_
  std::unique_ptr<std::FILE, FileCloser> file_;  // the temporary file, positioned at its start
  int64_t sizeBytes_ = 0;
};

// Where temporary copies go: TMPDIR when it is set and not empty, otherwise /tmp.
const char* temporaryDirectory();

}  // namespace zarvo
