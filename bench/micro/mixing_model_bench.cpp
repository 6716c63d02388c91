// Nanoseconds per MixingModel::update, that is per coded bit, over the bits of generated text, at
// memory option 0 and 9 and in both profiles, as decompression runs it (update) and as compression
// does (prefetchByte before each byte, then updateKnownByte), and per bit of each half of the
// divided compressing update. The first 256 KiB are coded before
// timing, so the figure is that of a model that has settled in; the timed bits continue the text
// and wrap around.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/counted_memory.h"
#include "model/mixing_model.h"
#include "model/profile_a.h"
#include "model/profile_b.h"
#include "sample_input.h"

namespace zarvo::bench {
namespace {

constexpr size_t textBytes = size_t{4} << 20;
constexpr size_t warmUpBytes = size_t{256} << 10;

const std::vector<uint32_t>& textBits() {
  static const std::vector<uint32_t> bits = bitsOf(sampleText(textBytes));
  return bits;
}

// Argument: the memory option N (MEM = 2^(N + 20) bytes). Option 9 reserves 1.5 GiB and, coding
// text, touches most of it.
template <class Profile>
void mixingModelUpdate(benchmark::State& state) {
  const std::vector<uint32_t>& bits = textBits();
  CountedMemory memory;
  auto model = std::make_unique<MixingModel<Profile>>(memory, 1u << (state.range(0) + 20));
  model->buildComponents();
  size_t i = 0;
  for (; i < 8 * warmUpBytes; ++i) model->update(bits[i]);
  for (auto _ : state) {
    model->update(bits[i]);
    if (++i == bits.size()) i = 0;
  }
  benchmark::DoNotOptimize(model->probability());
  state.SetItemsProcessed(state.iterations());
  state.counters["MiB"] = static_cast<double>(memory.bytesAllocated() >> 20);
}
BENCHMARK_TEMPLATE(mixingModelUpdate, ProfileA)->Arg(0)->Arg(9);
BENCHMARK_TEMPLATE(mixingModelUpdate, ProfileB)->Arg(0)->Arg(9);

// The compressing path: each byte is announced before its first bit (prefetchByte) and its bits
// go through updateKnownByte. One iteration is still one bit.
template <class Profile>
void mixingModelUpdateKnownByte(benchmark::State& state) {
  const std::vector<uint32_t>& bits = textBits();
  CountedMemory memory;
  auto model = std::make_unique<MixingModel<Profile>>(memory, 1u << (state.range(0) + 20));
  model->buildComponents();
  auto byteAt = [&](size_t firstBit) {
    uint32_t byte = 0;
    for (size_t k = 0; k < 8; ++k) byte = 2 * byte + bits[firstBit + k];
    return byte;
  };
  size_t i = 0;
  for (; i < 8 * warmUpBytes; ++i) {
    if (i % 8 == 0) model->prefetchByte(byteAt(i));
    model->updateKnownByte(bits[i]);
  }
  for (auto _ : state) {
    if (i % 8 == 0) model->prefetchByte(byteAt(i));
    model->updateKnownByte(bits[i]);
    if (++i == bits.size()) i = 0;
  }
  benchmark::DoNotOptimize(model->probability());
  state.SetItemsProcessed(state.iterations());
  state.counters["MiB"] = static_cast<double>(memory.bytesAllocated() >> 20);
}
BENCHMARK_TEMPLATE(mixingModelUpdateKnownByte, ProfileA)->Arg(0)->Arg(9);
BENCHMARK_TEMPLATE(mixingModelUpdateKnownByte, ProfileB)->Arg(0)->Arg(9);

// The two halves of the compressing update when it is divided between two threads, each alone
// per bit: the data half (prefetchByteData before each byte, then dataUpdate into the byte's
// records) and the blend half (prefetchByteBlend, then blendUpdate from the records). The blend
// half reads records the data half wrote over recordBytes of the text after the warm-up, in a
// loop; the records stay valid inputs however often they repeat.
constexpr size_t recordBytes = size_t{256} << 10;

uint32_t byteOfBits(const std::vector<uint32_t>& bits, size_t firstBit) {
  uint32_t byte = 0;
  for (size_t k = 0; k < 8; ++k) byte = 2 * byte + bits[firstBit + k];
  return byte;
}

template <class Profile>
void mixingModelDataHalf(benchmark::State& state) {
  using Model = MixingModel<Profile>;
  const std::vector<uint32_t>& bits = textBits();
  CountedMemory memory;
  auto model = std::make_unique<Model>(memory, 1u << (state.range(0) + 20));
  model->buildComponents();
  std::vector<typename Model::BitRecord> records(8);
  size_t i = 0;
  for (; i < 8 * warmUpBytes; ++i) {
    if (i % 8 == 0) model->prefetchByteData(byteOfBits(bits, i));
    model->dataUpdate(bits[i], records[i % 8]);
  }
  for (auto _ : state) {
    if (i % 8 == 0) model->prefetchByteData(byteOfBits(bits, i));
    model->dataUpdate(bits[i], records[i % 8]);
    if (++i == bits.size()) i = 0;
  }
  benchmark::DoNotOptimize(records.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(mixingModelDataHalf, ProfileA)->Arg(0)->Arg(9);
BENCHMARK_TEMPLATE(mixingModelDataHalf, ProfileB)->Arg(0)->Arg(9);

template <class Profile>
void mixingModelBlendHalf(benchmark::State& state) {
  using Model = MixingModel<Profile>;
  const std::vector<uint32_t>& bits = textBits();
  CountedMemory memory;
  auto model = std::make_unique<Model>(memory, 1u << (state.range(0) + 20));
  model->buildComponents();
  Model blend = *model;  // both copies over the same components, as the two threads have them
  std::vector<typename Model::BitRecord> records(8 * (warmUpBytes + recordBytes));
  for (size_t i = 0; i < records.size(); ++i) {
    if (i % 8 == 0) {
      model->prefetchByteData(byteOfBits(bits, i));
      blend.prefetchByteBlend(byteOfBits(bits, i));
    }
    model->dataUpdate(bits[i], records[i]);
    blend.blendUpdate(bits[i], records[i]);  // the warm-up, and the blend half's own tables settle
  }
  size_t i = 8 * warmUpBytes;
  for (auto _ : state) {
    if (i % 8 == 0) blend.prefetchByteBlend(byteOfBits(bits, i));
    blend.blendUpdate(bits[i], records[i]);
    if (++i == records.size()) i = 8 * warmUpBytes;
  }
  benchmark::DoNotOptimize(blend.probability());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(mixingModelBlendHalf, ProfileA)->Arg(0)->Arg(9);
BENCHMARK_TEMPLATE(mixingModelBlendHalf, ProfileB)->Arg(0)->Arg(9);

}  // namespace
}  // namespace zarvo::bench
