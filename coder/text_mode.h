// Text mode: a yes-or-no decision, recorded nowhere, that both directions take from the first
// block of the data (the first min(size, 4096) bytes). A block without any byte of 128 or more is
// text, an empty one included; in text mode the byte values 31 and 32 trade places on their way
// into and out of the model, which never changes whether a byte is 128 or more, so the decoder's
// first block, decoded with the swap off, decides the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvo {

inline constexpr uint32_t firstBlockBytes = 4096;

constexpr uint32_t textSwap(uint32_t byte, bool textMode) {
  return (textMode && (byte == 31 || byte == 32)) ? byte ^ 63 : byte;
}

constexpr bool isTextBlock(const uint8_t* block, size_t blockBytes) {
  for (size_t i = 0; i < blockBytes; ++i) {
    if (block[i] >= 128) return false;
  }
  return true;
}

static_assert(textSwap(31, true) == 32 && textSwap(32, true) == 31 && textSwap(32, false) == 32);

}  // namespace zarvo
