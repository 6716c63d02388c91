// Nanoseconds per call of the per-bit primitives, on seeded random inputs spread over the whole
// table, so that cache misses count as they do in the model: a map lookup, a refinement, one
// mixer train + dot, and a bucket find.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/counted_memory.h"
#include "model/primitives/adaptive_prob_map.h"
#include "model/primitives/bucket_hash_table.h"
#include "model/primitives/interp_refiner.h"
#include "model/primitives/weight_mixer.h"
#include "model/profile_a.h"
#include "model/profile_b.h"
#include "sample_input.h"

namespace zarvo::bench {
namespace {

constexpr size_t streamLength = size_t{1} << 16;  // inputs cycle with this period
constexpr size_t streamMask = streamLength - 1;

std::vector<int32_t> bitTargets(uint32_t seed) {
  std::vector<int32_t> targets = uniformValues(streamLength, 0, 1, seed);
  for (int32_t& target : targets) target <<= 22;
  return targets;
}

// Argument: entries (256 for a context map, 14080 for the match map).
template <class Profile>
void adaptiveProbMapLookup(benchmark::State& state) {
  const auto entries = static_cast<uint32_t>(state.range(0));
  CountedMemory memory;
  AdaptiveProbMap<Profile::mapCountLimit> map(memory, entries);
  const std::vector<int32_t> indices = uniformValues(streamLength, 0, static_cast<int32_t>(entries) - 1, 1);
  const std::vector<int32_t> targets = bitTargets(2);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.lookup(static_cast<uint32_t>(indices[i]), targets[i]));
    i = (i + 1) & streamMask;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(adaptiveProbMapLookup, ProfileA)->Arg(256)->Arg(14080);
BENCHMARK_TEMPLATE(adaptiveProbMapLookup, ProfileB)->Arg(256)->Arg(14080);

// Argument: contexts (65536 for the first refiner, 6 MiB of knots; 2048 for the second).
template <class Profile>
void interpRefinerRefine(benchmark::State& state) {
  const auto contexts = static_cast<uint32_t>(state.range(0));
  CountedMemory memory;
  InterpRefiner<Profile::refinerCountLimit> refiner(memory, contexts * knotsPerContext);
  std::vector<int32_t> inputs = uniformValues(streamLength, -2047, 2047, 3);
  for (int32_t& input : inputs) input = 23 * input + 47104;
  const std::vector<int32_t> contextStream = uniformValues(streamLength, 0, static_cast<int32_t>(contexts) - 1, 4);
  const std::vector<int32_t> targets = bitTargets(5);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(refiner.refine(inputs[i], static_cast<uint32_t>(contextStream[i]), targets[i]));
    i = (i + 1) & streamMask;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(interpRefinerRefine, ProfileA)->Arg(65536)->Arg(2048);
BENCHMARK_TEMPLATE(interpRefinerRefine, ProfileB)->Arg(65536)->Arg(2048);

// One bit's mixer work: train the set that predicted, select the next set, load seven inputs,
// dot.
template <class Profile>
void weightMixerTrainAndDot(benchmark::State& state) {
  CountedMemory memory;
  WeightMixer<Profile::initialWeight, Profile::dotShift> mixer(memory);
  const std::vector<int32_t> inputs = uniformValues(streamLength * mixerInputCount, -2047, 2047, 6);
  const std::vector<int32_t> errors = uniformValues(streamLength, -4095, 4095, 7);
  const std::vector<int32_t> sets = uniformValues(streamLength, 0, 8 * 8 * 10 - 1, 8);  // group, position, index
  size_t i = 0;
  for (auto _ : state) {
    mixer.train(errors[i]);
    mixer.positionBase = 80 * (static_cast<uint32_t>(sets[i]) / 10);
    mixer.select(static_cast<uint32_t>(sets[i]) % 10);
    for (uint32_t j = 0; j < mixerInputCount; ++j) mixer.mixerInput[j] = inputs[i * mixerInputCount + j];
    benchmark::DoNotOptimize(mixer.dot());
    i = (i + 1) & streamMask;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(weightMixerTrainAndDot, ProfileA);
BENCHMARK_TEMPLATE(weightMixerTrainAndDot, ProfileB);

// Argument: log2 of the table size (19: MEM/2 at option 0; 26: MEM at option 6). The hashes are
// drawn from a pool of a quarter as many hashes as buckets, so after the first pass most finds
// hit and the rest claim a bucket.
void bucketHashTableFind(benchmark::State& state) {
  const uint32_t sizeBytes = 1u << state.range(0);
  CountedMemory memory;
  BucketHashTable table(memory, sizeBytes);
  const std::vector<int32_t> pool = uniformValues(sizeBytes / 64, INT32_MIN, INT32_MAX, 9);
  std::vector<uint32_t> hashes(size_t{1} << 20);
  const std::vector<int32_t> picks = uniformValues(hashes.size(), 0, static_cast<int32_t>(pool.size()) - 1, 10);
  for (size_t k = 0; k < hashes.size(); ++k) hashes[k] = static_cast<uint32_t>(pool[static_cast<size_t>(picks[k])]);
  for (uint32_t hash : hashes) table.find(hash);  // warm: every page touched, buckets claimed
  const size_t mask = hashes.size() - 1;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.find(hashes[i]));
    i = (i + 1) & mask;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bucketHashTableFind)->Arg(19)->Arg(26);

}  // namespace
}  // namespace zarvo::bench
