// The binary arithmetic coder against a scripted model: interval splits and byte shifts of
// worked rows, the narrowest interval, the 255 fill past the end of the coded stream, the
// text-mode swap of the byte operations and the one-byte empty stream.
#include "coder/arith_coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "driver/byte_stream.h"

namespace zarvo {
namespace {

// Stands in for the mixing model: answers a fixed probability, or the next scripted one after
// each update, and records the bits it is given.
struct ScriptedModel {
  ScriptedModel(CountedMemory&, uint32_t) {}

  int32_t prob12 = 2048;
  std::vector<int32_t> script;  // probability after the 1st, 2nd, ... update
  size_t scriptPos = 0;
  std::vector<uint32_t> seenBits;

  int32_t probability() const { return prob12; }
  void update(uint32_t bit) {
    seenBits.push_back(bit);
    if (scriptPos < script.size()) prob12 = script[scriptPos++];
  }
};

using Coder = ArithCoder<ScriptedModel, ByteOutput, ByteInput>;

// A compressing coder with its sink; flushBytes() hands back what has been shifted out so far.
struct Encoder {
  CountedMemory memory;
  std::vector<uint8_t> sink;
  ByteOutput out{sink};
  Coder coder;

  explicit Encoder(bool textMode = false) : coder(memory, 1u << 20, out, textMode) {}
  std::vector<uint8_t> flushBytes() {
    out.flush();
    return sink;
  }
};

struct Decoder {
  CountedMemory memory;
  std::vector<uint8_t> coded;
  ByteInput in;
  Coder coder;

  explicit Decoder(std::vector<uint8_t> bytes) : coded(std::move(bytes)), in(coded.data(), coded.size()), coder(memory, 1u << 20, in) {}
};

struct SplitRow {
  uint32_t low, high;
  int32_t prob12;
  uint32_t bit;
  uint32_t xmid;
  uint32_t endLow, endHigh;
  std::vector<uint8_t> shifted;
};

const std::vector<SplitRow> splitRows = {
    // The first bit of every stream: 2048 halves the interval.
    {0, 0xFFFFFFFF, 2048, 1, 0x7FFFFFFF, 0, 0x7FFFFFFF, {}},
    {0, 0xFFFFFFFF, 2048, 0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, {}},
    // 0 is used as 1, 1 as 2, 2047 as 2048; 4095 as it is.
    {0, 0xFFFFFFFF, 0, 1, 0x000FFFFF, 0, 0x0FFFFFFF, {0x00}},
    {0, 0xFFFFFFFF, 1, 0, 0x001FFFFF, 0x00200000, 0xFFFFFFFF, {}},
    {0, 0xFFFFFFFF, 2047, 1, 0x7FFFFFFF, 0, 0x7FFFFFFF, {}},
    {0, 0xFFFFFFFF, 4095, 0, 0xFFEFFFFF, 0xF0000000, 0xFFFFFFFF, {0xFF}},
    {0, 0xFFFFFFFF, 4095, 1, 0xFFEFFFFF, 0, 0xFFEFFFFF, {}},
    // Two bytes settle in a row, then the ends differ again.
    {0x12FFF000, 0x13001FFF, 3000, 0, 0x13001327, 0x13280000, 0x1FFFFFFF, {0x13, 0x00}},
    {0x12FFF000, 0x13001FFF, 3000, 1, 0x13001327, 0x12FFF000, 0x13001327, {}},
};

TEST(ArithCoder, EncodeSplitsAndShiftsLikeTheWorkedRows) {
  for (const SplitRow& row : splitRows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.low << ".." << row.high << std::dec << " p " << row.prob12
                                    << " bit " << row.bit);
    Encoder encoder;
    encoder.coder.low = row.low;
    encoder.coder.high = row.high;
    encoder.coder.model.prob12 = row.prob12;
    EXPECT_EQ(encoder.coder.splitPoint(), row.xmid);
    EXPECT_EQ(encoder.coder.codeBit(row.bit), row.bit);
    EXPECT_EQ(encoder.coder.low, row.endLow);
    EXPECT_EQ(encoder.coder.high, row.endHigh);
    EXPECT_EQ(encoder.flushBytes(), row.shifted);
    EXPECT_EQ(encoder.coder.model.seenBits, std::vector<uint32_t>{row.bit});
  }
}

// code <= xmid decodes a 1: xmid itself is the last code of bit 1, xmid + 1 the first of bit 0.
// The shifted-out bytes of code are replaced by the next coded bytes.
TEST(ArithCoder, DecodeDecidesAtTheSplitAndShiftsCodeIn) {
  for (const SplitRow& row : splitRows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.low << ".." << row.high << std::dec << " p " << row.prob12
                                    << " bit " << row.bit);
    Decoder decoder({0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22});
    Coder& coder = decoder.coder;
    coder.low = row.low;
    coder.high = row.high;
    coder.model.prob12 = row.prob12;
    uint32_t code = row.bit == 1 ? row.xmid : row.xmid + 1;
    coder.code = code;
    EXPECT_EQ(coder.codeBit(0), row.bit);
    EXPECT_EQ(coder.low, row.endLow);
    EXPECT_EQ(coder.high, row.endHigh);
    const uint8_t next[] = {0x11, 0x22};
    for (size_t i = 0; i < row.shifted.size(); ++i) code = (code << 8) + next[i];
    EXPECT_EQ(coder.code, code);
    EXPECT_EQ(coder.model.seenBits, std::vector<uint32_t>{row.bit});
  }
}

// low = 00FFFFFF, high = 01000000: xmid equals low for every p, and either bit settles all four
// bytes, leaving the whole interval.
TEST(ArithCoder, NarrowestIntervalShiftsFourBytesForEveryProbability) {
  for (int32_t prob12 : {0, 1, 2047, 2048, 2049, 4095}) {
    for (uint32_t bit : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "p " << prob12 << " bit " << bit);
      Encoder encoder;
      encoder.coder.low = 0x00FFFFFF;
      encoder.coder.high = 0x01000000;
      encoder.coder.model.prob12 = prob12;
      EXPECT_EQ(encoder.coder.splitPoint(), 0x00FFFFFFu);
      encoder.coder.codeBit(bit);
      EXPECT_EQ(encoder.coder.low, 0u);
      EXPECT_EQ(encoder.coder.high, 0xFFFFFFFFu);
      const std::vector<uint8_t> expected =
          bit == 1 ? std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF} : std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00};
      EXPECT_EQ(encoder.flushBytes(), expected);
    }
  }
}

TEST(ArithCoder, ReadsPastTheEndGive255) {
  // Empty stream: all four initial reads meet the end.
  Decoder empty({});
  EXPECT_EQ(empty.coder.code, 0xFFFFFFFFu);
  EXPECT_EQ(empty.coder.endOfInputReads, 4u);

  // The one-byte stream of an empty input: 00 then three fills.
  Decoder oneByte({0x00});
  EXPECT_EQ(oneByte.coder.code, 0x00FFFFFFu);
  EXPECT_EQ(oneByte.coder.endOfInputReads, 3u);

  // Shifting in at the end of the stream also gives 255, once per byte.
  Coder& coder = oneByte.coder;
  coder.low = 0x00FFFFFF;
  coder.high = 0x01000000;
  EXPECT_EQ(coder.codeBit(0), 1u);
  EXPECT_EQ(coder.code, 0xFFFFFFFFu);
  EXPECT_EQ(coder.endOfInputReads, 7u);
}

TEST(ArithCoder, EmptyStreamIsOneZeroByte) {
  Encoder encoder;
  encoder.coder.flush();
  EXPECT_EQ(encoder.flushBytes(), std::vector<uint8_t>{0x00});
}

TEST(ArithCoder, TextSwapExchanges31And32Only) {
  struct Case {
    uint32_t byte;
    bool textMode;
    uint32_t expected;
  };
  const Case cases[] = {{31, true, 32},  {32, true, 31},    {30, true, 30},    {33, true, 33},
                        {0, true, 0},    {255, true, 255},  {159, true, 159},  {160, true, 160},
                        {31, false, 31}, {32, false, 32},   {63, true, 63}};
  for (const Case& c : cases) {
    EXPECT_EQ(textSwap(c.byte, c.textMode), c.expected) << c.byte << " text " << c.textMode;
  }
}

std::vector<uint32_t> bitsOf(uint32_t byte) {
  std::vector<uint32_t> bits;
  for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
  return bits;
}

TEST(ArithCoder, TextModeSwapsOutsideTheModel) {
  // In text mode the model is handed the bits of 31 for a 32, most significant first.
  Encoder text(true);
  text.coder.compressByte(32);
  EXPECT_EQ(text.coder.model.seenBits, bitsOf(31));
  Encoder plain(false);
  plain.coder.compressByte(32);
  EXPECT_EQ(plain.coder.model.seenBits, bitsOf(32));

  // Those bits of 31 decode as 32 in text mode and as 31 without it.
  text.coder.flush();
  const std::vector<uint8_t> coded = text.flushBytes();
  Decoder asText(coded);
  asText.coder.textMode = true;
  EXPECT_EQ(asText.coder.decompressByte(), 32u);
  EXPECT_EQ(asText.coder.model.seenBits, bitsOf(31));
  Decoder asPlain(coded);
  EXPECT_EQ(asPlain.coder.decompressByte(), 31u);
}

// Any probability sequence, extremes and badly wrong predictions included, restores the bits,
// and a well-formed stream makes the decoder read exactly three bytes past its end.
TEST(ArithCoder, RoundTripsUnderAnyProbabilities) {
  const uint32_t seed = 20240517;
  std::mt19937 random(seed);
  const int32_t extremes[] = {0, 1, 2047, 2048, 4094, 4095};
  std::vector<int32_t> probs;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 4000; ++i) bytes.push_back(static_cast<uint8_t>(random()));
  for (size_t i = 0; i < 8 * bytes.size(); ++i) {
    probs.push_back(random() % 3 == 0 ? extremes[random() % 6] : static_cast<int32_t>(random() % 4096));
  }

  Encoder encoder;
  encoder.coder.model.script = probs;
  for (uint8_t byte : bytes) encoder.coder.compressByte(byte);
  encoder.coder.flush();
  const std::vector<uint8_t> coded = encoder.flushBytes();

  Decoder decoder(coded);
  decoder.coder.model.script = probs;
  std::vector<uint8_t> restored;
  for (size_t i = 0; i < bytes.size(); ++i) restored.push_back(static_cast<uint8_t>(decoder.coder.decompressByte()));
  EXPECT_EQ(restored, bytes) << "seed " << seed;
  EXPECT_EQ(decoder.coder.endOfInputReads, 3u) << "seed " << seed;
}

}  // namespace
}  // namespace zarvo
