/*
 * Works out a pool's shape by plain arithmetic, with no state kept between calls. planEngine
 * prices a worker from the model's own byte count, then spends the limit in order on workers,
 * extra jobs and second threads. workersFor afterwards trims the thread count to the ranges the
 * input really has.
 */
#include "frame/engine_plan.h"

#include "base/failure.h"
#include "base/machine_facts.h"
#include "driver/container.h"
#include "driver/divided_compression.h"
#include "model/mixing_model.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

namespace {

constexpr uint32_t extraJobs = 2;

}  // namespace

uint64_t modelMemoryBytes(uint32_t profile, uint32_t option) {
  const uint32_t memBytes = memBytesForOption('0' + option);
  return profile == 0 ? MixingModel<ProfileA>::countedBytes(memBytes) : MixingModel<ProfileB>::countedBytes(memBytes);
}

uint64_t workerMemoryBytes(uint32_t profile, uint32_t option, uint32_t blockBytes) {
  return modelMemoryBytes(profile, option) + 2 * uint64_t{blockBytes};
}

uint64_t secondThreadBytes(uint32_t profile) {
  return profile == 0 ? divisionBytes<MixingModel<ProfileA>> : divisionBytes<MixingModel<ProfileB>>;
}

uint64_t defaultMemoryLimit() {
  const uint64_t physical = physicalMemoryBytes();
  return physical != 0 ? physical / 4 : UINT64_MAX;
}

PoolShape planEngine(const FrameParams& frame, uint32_t threads, uint64_t memoryLimit, bool explicitLimit,
                     bool dividing) {
  const uint64_t buffersBytes = 2 * uint64_t{frame.blockBytes};
  const uint64_t workerBytes = workerMemoryBytes(frame.profile, frame.option, frame.blockBytes);
  if (explicitLimit && memoryLimit < workerBytes) throw FatalError{Failure::memoryLimit, workerBytes};
  const uint32_t asked = threads < 1 ? 1 : threads;
  // With workers of 500 MiB, buffer pairs of 100 and a limit of 1750, three workers fit of eight
  // asked for; 250 are left, which hold two extra jobs and leave 50 towards second threads.
  uint64_t fitting = memoryLimit / workerBytes;
  if (fitting < 1) fitting = 1;
  const uint32_t workers = fitting < asked ? static_cast<uint32_t>(fitting) : asked;
  // The worker that runs regardless may cost more than a limit that was not explicit, so the
  // unsigned subtraction is guarded against wrapping.
  const uint64_t left = memoryLimit > workers * workerBytes ? memoryLimit - workers * workerBytes : 0;
  const uint64_t extra = left / buffersBytes < extraJobs ? left / buffersBytes : extraJobs;
  // A divided block is one of the workers' blocks: at most half the budget runs divided.
  const uint64_t spare = left - extra * buffersBytes;
  uint64_t seconds = dividing ? spare / secondThreadBytes(frame.profile) : 0;
  if (seconds > workers / 2) seconds = workers / 2;
  return PoolShape{workers, workers + static_cast<uint32_t>(extra), static_cast<uint32_t>(seconds)};
}

uint32_t workersFor(const PoolShape& shape, uint32_t blockBytes, uint64_t inputBytes) {
  // Rounds up without adding to inputBytes, which could wrap: 10 bytes in blocks of 4 make 3
  // ranges. blockBytes must not be 0.
  const uint64_t ranges = inputBytes / blockBytes + (inputBytes % blockBytes != 0 ? 1 : 0);
  if (ranges <= 1) return 1;
  return ranges < shape.threads ? static_cast<uint32_t>(ranges) : shape.threads;
}

}  // namespace zarvo
