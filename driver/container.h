// The compressed file: an 8-byte header (magic "kZ", version 3, memory option '0'..'9', size
// big-endian) followed by the coded stream to the end of the file. Text mode is recorded nowhere:
// both directions decide it from the first block, the first min(size, 4096) bytes, which holds
// no byte of 128 or more in a text file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/arith_coder.h"
#include "coder/text_mode.h"
#include "driver/byte_stream.h"

namespace zarvo {

inline constexpr uint8_t plainMagic[2] = {'k', 'Z'};
inline constexpr uint8_t plainVersion = 3;
inline constexpr uint32_t maxOption = 9;  // options 0..maxOption, written '0'..'9'
// Magic, version, option character, size.
inline constexpr uint32_t headerBytes = sizeof plainMagic + 1 + 1 + 4;
inline constexpr int64_t maxCompressibleBytes = 2147483646;  // the size field is positive and below 2^31 - 1
static_assert(headerBytes == 8);

// Whether bytes[0..count) begin with the plain header's magic (both of its bytes are there).
constexpr bool startsPlainHeader(const uint8_t* bytes, size_t count) {
  return count >= sizeof plainMagic && bytes[0] == plainMagic[0] && bytes[1] == plainMagic[1];
}

// The largest plain stream of n input bytes: the header, the coder's worst case and its flushed
// byte. The shortest is an empty input's, the header and the flushed byte.
constexpr uint64_t plainStreamBound(uint64_t inputBytes) {
  return headerBytes + shiftedBytesBound(inputBytes) + flushedBytes;
}
inline constexpr uint64_t minPlainStreamBytes = plainStreamBound(0);

struct Header {
  uint32_t optionChar;  // '0'..'9'
  uint32_t memBytes;    // MEM = 2^(N+20)
  int32_t size;         // 0..2147483647
};

// MEM for an option character '0'..'9'.
constexpr uint32_t memBytesForOption(uint32_t optionChar) { return uint32_t{1} << (20 + (optionChar - '0')); }
static_assert(memBytesForOption('0') == uint32_t{1} << 20 && memBytesForOption('9') == uint32_t{1} << 29);

void writeHeader(ByteOutput& out, uint32_t optionChar, int32_t size);

// Checks the 8 bytes in order; a bad header is fatal before any output exists.
Header readHeader(ByteInput& in);

// Reads the first block and rewinds; true when it holds no byte of 128 or more (an empty input
// counts as text).
bool detectTextMode(ByteInput& in);

// End of a damaged stream. A well-formed coded stream makes the decoder read exactly three bytes
// past its end (the 255s that complete the flushed byte), however long the data. A fourth such read
// proves the stream cut or damaged, and nothing decoded from then on follows from the file, so
// decoding stops there: the bytes kept are exactly those whose decoding (all eight bits and the
// shifts after them) completed with at most three reads past the end. The byte during which the
// fourth read happens is dropped, and so is everything the header's size still promised.
inline constexpr uint32_t wellFormedEndReads = 3;

// Decodes the first block with the swap off, decides text mode from it, fixes the block's 31s and
// 32s when it is text, and writes the block at once. Returns the bytes written: fewer than
// min(size, 4096) when the stream ran out, and then text mode is decided on the bytes kept alone.
template <class Coder>
uint32_t decodeFirstBlock(Coder& coder, ByteOutput& out, int32_t size) {
  uint8_t block[firstBlockBytes];
  const uint32_t blockBytes = size < static_cast<int32_t>(firstBlockBytes) ? static_cast<uint32_t>(size) : firstBlockBytes;
  uint32_t keptBytes = 0;
  for (; keptBytes < blockBytes; ++keptBytes) {
    const auto byte = static_cast<uint8_t>(coder.decompressByte());
    if (coder.endOfInputReads > wellFormedEndReads) [[unlikely]] break;
    block[keptBytes] = byte;
  }
  if (isTextBlock(block, keptBytes)) {
    coder.textMode = true;
    for (uint32_t i = 0; i < keptBytes; ++i) block[i] = static_cast<uint8_t>(textSwap(block[i], true));
  }
  out.write(block, keptBytes);
  return keptBytes;
}

}  // namespace zarvo
