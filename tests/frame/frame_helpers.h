// Inputs, one-shot calls and frame walking shared by the framed-format tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zarvo.h"

namespace zarvo::frametest {

using Bytes = std::vector<uint8_t>;

// Text with a binary stretch in the middle: both text modes, matches and literals.
inline Bytes mixedInput(size_t sizeBytes, uint32_t seed = 1) {
  Bytes input(sizeBytes);
  uint32_t state = 0x9E3779B9u * seed;
  for (size_t i = 0; i < sizeBytes; ++i) {
    state = state * 1664525u + 1013904223u;
    const bool binary = (i / 20000) % 3 == 1;
    input[i] = binary ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>("the quick brown fox \n"[(state >> 24) % 21]);
  }
  return input;
}

inline zarvo_params paramsFor(zarvo_profile profile, uint32_t blockBytes, int threads = 2, int option = 0) {
  zarvo_params params;
  zarvo_params_init(&params);
  params.profile = profile;
  params.option = option;
  params.block_bytes = blockBytes;
  params.threads = threads;
  return params;
}

inline Bytes compress(const zarvo_params& params, const Bytes& input, zarvo_status expected = ZARVO_OK) {
  void* out = nullptr;
  size_t outBytes = 0;
  const zarvo_status status = zarvo_compress2_alloc(&params, input.data(), input.size(), &out, &outBytes);
  if (status != expected || status != ZARVO_OK) return {};
  Bytes bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outBytes);
  zarvo_free(out);
  return bytes;
}

struct Decoded {
  zarvo_status status;
  Bytes bytes;
  zarvo_damage damage{};
};

// Into a buffer of capacity bytes filled with 0xEE, so that a write past the result shows.
inline Decoded decompress(zarvo_params params, const Bytes& data, size_t capacity) {
  Decoded result{};
  params.damage = &result.damage;
  Bytes out(capacity + 64, 0xEE);
  size_t outBytes = 0;
  result.status = zarvo_decompress2(&params, data.data(), data.size(), out.data(), capacity, &outBytes);
  for (size_t i = outBytes; i < out.size(); ++i) {
    if (out[i] != 0xEE) {
      result.status = ZARVO_INTERNAL_ERROR;  // written past what it reported
      break;
    }
  }
  out.resize(outBytes);
  result.bytes = std::move(out);
  return result;
}

inline uint64_t little(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// A frame's records as they lie: the offset of each block record, its sizes, and the end record's.
struct Layout {
  std::vector<uint64_t> recordOffsets;
  std::vector<uint32_t> uncompressed;
  std::vector<uint64_t> compressed;
  uint64_t endOffset = 0;
  uint64_t frameEnd = 0;
};

inline Layout layoutOf(const Bytes& frame, uint64_t start = 0) {
  Layout layout;
  uint64_t position = start + 16;
  while (frame[position] == 0x42) {
    layout.recordOffsets.push_back(position);
    layout.uncompressed.push_back(static_cast<uint32_t>(little(&frame[position + 1], 4)));
    layout.compressed.push_back(little(&frame[position + 5], 8));
    position += 25 + layout.compressed.back();
  }
  layout.endOffset = position;
  layout.frameEnd = position + 29 + 20 * layout.recordOffsets.size() + 12;
  return layout;
}

}  // namespace zarvo::frametest
