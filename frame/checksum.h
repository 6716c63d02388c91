// The framed format's checksum: XXH3 64-bit with seed 0, from the system's xxhash library used
// header-only (compiled into checksum.cpp alone), so that no program or library gains a
// dependency on a shared object for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zarvo {

uint64_t checksum64(const void* data, size_t sizeBytes);

// The same checksum over bytes given piece by piece.
class ChecksumStream {
 public:
  ChecksumStream();
  ~ChecksumStream();
  ChecksumStream(const ChecksumStream&) = delete;
  ChecksumStream& operator=(const ChecksumStream&) = delete;

  void add(const void* data, size_t sizeBytes);
  uint64_t digest() const;  // of everything added so far; adding may go on
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zarvo
