// Binary arithmetic coder on a 32-bit interval. For every bit it splits the interval at the
// model's probability (the lower part belongs to a 1), hands the bit to the model's update, and
// shifts out (or in) every top byte on which both ends agree; there is no carry. Reads past the
// end of the coded stream give 255, which the stream's last bits rely on.
#pragma once

#include <cassert>
#include <concepts>
#include <cstdint>

#include "base/counted_memory.h"
#include "coder/text_mode.h"

namespace zarvo {

// Where the coded bytes go when compressing, and where they come from when decompressing: get()
// gives 0..255, or a negative value at the end of the stream.
template <class Sink>
concept ByteSink = requires(Sink& sink, uint8_t byte) { sink.put(byte); };
template <class Source>
concept ByteSource = requires(Source& source) {
  { source.get() } -> std::convertible_to<int>;
};

// Model needs: Model(CountedMemory&, uint32_t memBytes), probability() -> 0..4095, update(bit).
// A model that can use a whole byte in advance also offers prefetchByte(byte), called before the
// byte's first bit when compressing, and updateKnownByte(bit), which then replaces update(bit).
template <class Model>
concept ByteLookahead = requires(Model& model, uint32_t value) {
  model.prefetchByte(value);
  model.updateKnownByte(value);
};

template <class Model, ByteSink Output, ByteSource Input>
struct ArithCoder {
  enum Mode { compress = 0, decompress = 1 };

  Model model;  // constructed first
  Mode mode;
  Output* output = nullptr;  // compress
  Input* input = nullptr;    // decompress
  // Between bits: low <= high and their top bytes differ; decoding a well-formed stream,
  // low <= code <= high.
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  uint32_t code = 0;
  bool textMode = false;
  uint32_t endOfInputReads = 0;  // reads that met the end of the coded stream

  ArithCoder(CountedMemory& memory, uint32_t memBytes, Output& out, bool text)
      : model(memory, memBytes), mode(compress), output(&out), textMode(text) {}

  ArithCoder(CountedMemory& memory, uint32_t memBytes, Input& in)
      : model(memory, memBytes), mode(decompress), input(&in) {
    for (int i = 0; i < 4; ++i) code = (code << 8) + readCodedByte();
  }

  // Where the interval splits: 0 is used as 1 and values below 2048 gain one, so both parts are
  // non-empty. The two products stay below 2^32 (2^20 * 2^12 and 2^12 * 2^12).
  [[gnu::always_inline]] uint32_t splitPoint() const {
    int32_t prob12 = model.probability();
    assert(prob12 >= 0 && prob12 <= 4095 && low < high && ((low ^ high) & 0xFF000000) != 0);
    prob12 += prob12 < 2048;
    const auto p = static_cast<uint32_t>(prob12);
    const uint32_t range = high - low;
    return low + (range >> 12) * p + (((range & 4095) * p) >> 12);
  }

  uint32_t codeBit(uint32_t bit) { return mode == compress ? encodeBit(bit) : decodeBit(); }

  template <bool knownByte = false>
  [[gnu::always_inline]] uint32_t encodeBit(uint32_t bit) {
    keepPartOf(bit);
    if constexpr (knownByte) {
      model.updateKnownByte(bit);
    } else {
      model.update(bit);
    }
    putSettledBytes();
    return bit;
  }

  // The two ends of encodeBit, around the model's update.
  [[gnu::always_inline]] void keepPartOf(uint32_t bit) {
    const uint32_t xmid = splitPoint();
    if (bit != 0) {
      high = xmid;
    } else {
      low = xmid + 1;
    }
  }
  [[gnu::always_inline]] void putSettledBytes() {
    while (((low ^ high) & 0xFF000000) == 0) {
      output->put(static_cast<uint8_t>(high >> 24));
      low <<= 8;
      high = (high << 8) + 255;
    }
  }

  [[gnu::always_inline]] uint32_t decodeBit() {
    const uint32_t xmid = splitPoint();
    // A branch, not a computed flag: the processor predicts it and runs the model's update for the
    // predicted bit at once, instead of waiting for the comparison (as a flag and selects, decoding
    // ran up to 1.12x slower). Each side calls the update with its bit as a constant, so the
    // update is built twice, each copy specialised to its bit: 4% fewer instructions a bit, and
    // the two sides do not merge back into a conditional move.
    uint32_t bit;
    if (code <= xmid) {
      bit = 1;
      high = xmid;
      model.update(1);
    } else {
      bit = 0;
      low = xmid + 1;
      model.update(0);
    }
    while (((low ^ high) & 0xFF000000) == 0) {
      code = (code << 8) + readCodedByte();
      low <<= 8;
      high = (high << 8) + 255;
    }
    return bit;
  }

  [[gnu::always_inline]] void compressByte(uint32_t byte) {
    const uint32_t coded = textSwap(byte, textMode);
    if constexpr (ByteLookahead<Model>) {
      model.prefetchByte(coded);
      for (int i = 7; i >= 0; --i) encodeBit<true>((coded >> i) & 1);
    } else {
      for (int i = 7; i >= 0; --i) encodeBit((coded >> i) & 1);
    }
  }

  // compressByte for a model whose buckets and pointer entries of this byte were asked for a few
  // bytes before (MixingModel::prefetchAhead): only the refiner1 contexts are left to ask for.
  [[gnu::always_inline]] void compressByteAskedAhead(uint32_t byte) {
    const uint32_t coded = textSwap(byte, textMode);
    model.prefetchByteBlend(coded);
    for (int i = 7; i >= 0; --i) encodeBit<true>((coded >> i) & 1);
  }

  // Compressing on two threads: the model's data half has run for this byte on the other thread
  // and left one record a bit, most significant first; each update is then the blend half alone.
  template <class BitRecord>
  [[gnu::always_inline]] void compressByte(uint32_t byte, const BitRecord* records) {
    const uint32_t coded = textSwap(byte, textMode);
    model.prefetchByteBlend(coded);
    for (int i = 7; i >= 0; --i) {
      const uint32_t bit = (coded >> i) & 1;
      keepPartOf(bit);
      model.blendUpdate(bit, records[7 - i]);
      putSettledBytes();
    }
  }

  [[gnu::always_inline]] uint32_t decompressByte() {
    uint32_t byte = 0;
    for (int i = 0; i < 8; ++i) byte = 2 * byte + decodeBit();
    return textSwap(byte, textMode);
  }

  // Ends the coded stream: low's top byte, with the 255s a decoder reads past it, lies inside
  // the final interval.
  void flush() {
    if (mode == compress) output->put(static_cast<uint8_t>(low >> 24));
  }

  [[gnu::always_inline]] uint32_t readCodedByte() {
    int byte = input->get();
    if (byte >= 0) [[likely]] return static_cast<uint32_t>(byte);
    ++endOfInputReads;
    return 255;
  }
};

// The coder's worst case: coding n bytes shifts out at most shiftedBytesBound(n) bytes, and the
// flush one more. Between bits the interval holds R = high - low + 1 values, at most 2^32; coding
// a bit keeps one part of it, and every byte shifted out multiplies R by exactly 256. With
// r = high - low and the split's p in 1..4095, the part kept for a 1 holds
// floor(r * p / 4096) + 1 >= R / 4096 values and the part for a 0 holds ceil(r / 4096) >= R / 4097
// (the least ratio, at r = 4096). So after n bits and k shifted bytes, with R starting at 2^32 and
// never above it, 256^k <= 4097^n: k <= n * log2(4097) / 8, which for n = 8 bits per byte is below
// 12 + 1/2048 bytes per input byte.
constexpr uint64_t shiftedBytesBound(uint64_t inputBytes) { return 12 * inputBytes + inputBytes / 2048; }
inline constexpr uint32_t flushedBytes = 1;

}  // namespace zarvo
