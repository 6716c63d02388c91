// The bodies of the fuzz targets, shared by the libFuzzer builds and the corpus replay. Each
// takes one input of arbitrary bytes, runs the real in-process code path on it, and aborts when
// an outcome breaks a property that holds for every input. FatalError and StreamError are
// ordinary outcomes for damaged input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "driver/codec.h"
#include "driver/container.h"

namespace zarvo::fuzz {

// Decoded bytes per input: a header may claim up to 2147483647, and one input must stay fast.
// 16 KiB covers the first block, the byte-by-byte loop after it and the end-of-stream checks.
inline constexpr int32_t decodedSizeLimit = 16 << 10;

// The round trip's model: option 0, 9 MB.
inline constexpr uint32_t roundTripOptionChar = '0';

[[noreturn]] inline void failProperty(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

// Arbitrary bytes as a compressed file. A valid option digit is folded onto 0..2 (at most 18 MB
// of model per input); any other byte at offset 3 stays, so the header still rejects it.
template <class Profile>
int decompressTarget(const uint8_t* data, size_t sizeBytes) {
  std::vector<uint8_t> file(data, data + sizeBytes);
  if (file.size() > 3 && file[3] >= '0' && file[3] <= '9') file[3] = static_cast<uint8_t>('0' + (file[3] - '0') % 3);
  try {
    const std::vector<uint8_t> restored = decompressBuffer<Profile>(file.data(), file.size(), decodedSizeLimit);
    // An accepted header had all 8 bytes; the output has exactly the (capped) size it claims.
    uint32_t claimedSize = 0;
    for (size_t i = 4; i < 8; ++i) claimedSize = (claimedSize << 8) | file[i];
    const uint32_t expectedSize = claimedSize < uint32_t{decodedSizeLimit} ? claimedSize : uint32_t{decodedSizeLimit};
    if (restored.size() != expectedSize) failProperty("decoded size differs from the header's size");
  } catch (const FatalError&) {
  } catch (const StreamError&) {
  }
  return 0;
}

// Arbitrary bytes compressed and restored by the same profile; any failure or difference is a
// fault, so nothing is caught here.
template <class Profile>
int roundTripTarget(const uint8_t* data, size_t sizeBytes) {
  const std::vector<uint8_t> input(data, data + sizeBytes);
  std::vector<uint8_t> restored;
  try {
    const std::vector<uint8_t> compressed = compressBuffer<Profile>(input, roundTripOptionChar);
    restored = decompressBuffer<Profile>(compressed.data(), compressed.size());
  } catch (const FatalError& failure) {
    std::fprintf(stderr, "round trip failed: %s\n", failure.message());
    failProperty("a round trip raised an error");
  }
  if (restored != input) failProperty("restored bytes differ from the input");
  return 0;
}

// The header check alone, against the rules it implements: the first failing step decides the
// message, end of input counting as a bad byte; an accepted header consumed exactly its 8 bytes
// and is written back identically.
inline int headerTarget(const uint8_t* data, size_t sizeBytes) {
  const auto byteAt = [&](size_t i) { return i < sizeBytes ? int{data[i]} : -1; };
  const char* expectedMessage = nullptr;
  if (byteAt(0) != plainMagic[0] || byteAt(1) != plainMagic[1] || byteAt(2) != plainVersion) {
    expectedMessage = "Not a zarvo file";
  } else if (byteAt(3) < '0' || byteAt(3) > '9') {
    expectedMessage = "Bad memory option (not 0..9)";
  } else if (sizeBytes < headerBytes || byteAt(4) >= 128) {
    expectedMessage = "Bad file size";
  }

  ByteInput in(data, sizeBytes);
  try {
    const Header header = readHeader(in);
    if (expectedMessage != nullptr) failProperty("a bad header was accepted");
    if (in.position() != headerBytes) failProperty("an accepted header did not consume exactly 8 bytes");
    if (header.memBytes != memBytesForOption(header.optionChar)) failProperty("memory unit does not match the option");
    std::vector<uint8_t> rewritten;
    ByteOutput out(rewritten);
    writeHeader(out, header.optionChar, header.size);
    out.flush();
    if (std::memcmp(rewritten.data(), data, headerBytes) != 0) failProperty("header read back differs from its bytes");
  } catch (const FatalError& failure) {
    if (expectedMessage == nullptr) failProperty("a good header was rejected");
    if (std::strcmp(failure.message(), expectedMessage) != 0) failProperty("a bad header gave the wrong message");
  }
  return 0;
}

}  // namespace zarvo::fuzz
