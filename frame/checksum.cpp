/*
 * Computes XXH3 either in one call or through a state that add feeds and digest reads without
 * ending it.
 */
#include "frame/checksum.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <new>

namespace zarvo {

struct ChecksumStream::State {
  XXH3_state_t xxh;
};

uint64_t checksum64(const void* data, size_t sizeBytes) { return XXH3_64bits(data, sizeBytes); }

ChecksumStream::ChecksumStream() : state_(new State) { reset(); }
// Defined here because unique_ptr can delete State only where its type is complete.
ChecksumStream::~ChecksumStream() = default;

void ChecksumStream::add(const void* data, size_t sizeBytes) {
  if (sizeBytes != 0) XXH3_64bits_update(&state_->xxh, data, sizeBytes);
}

uint64_t ChecksumStream::digest() const { return XXH3_64bits_digest(&state_->xxh); }

void ChecksumStream::reset() { XXH3_64bits_reset(&state_->xxh); }

}  // namespace zarvo
