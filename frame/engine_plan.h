// The framed engine's plan for a run: how many workers and blocks in flight a memory limit holds,
// and how many blocks may take a second thread. Both sides of the engine and the library's plan
// function take it from here, so that what a call reports is what it runs.
#pragma once

#include <cstdint>

#include "frame/frame_format.h"

namespace zarvo {

struct PoolShape {
  uint32_t threads;            // workers: the budget of threads that code at once
  uint32_t inFlight;           // jobs held at once: the workers' and up to two more
  uint32_t secondThreads = 0;  // blocks that may run divided at once
};

// The rule. Each worker counts its model and two block buffers (workerMemoryBytes); the jobs
// beyond the workers, at most two, count the two buffers alone; what the limit leaves after those
// pays for the second threads of divided blocks (dividing: compressing), secondThreadBytes each
// and at most half the workers. threads is what the caller asks for (at least 1). An explicit
// limit below one worker fails with Failure::memoryLimit; otherwise one worker always runs.
PoolShape planEngine(const FrameParams& frame, uint32_t threads, uint64_t memoryLimit, bool explicitLimit,
                     bool dividing);

// The workers a run of inputBytes starts at most: one per range, within the shape's threads (and
// one for an empty input).
uint32_t workersFor(const PoolShape& shape, uint32_t blockBytes, uint64_t inputBytes);

// The model memory of one worker (zarvo_memory_bytes); profile 0 = A, 1 = B.
uint64_t modelMemoryBytes(uint32_t profile, uint32_t option);
// One worker: its model and two block buffers (zarvo_worker_memory_bytes).
uint64_t workerMemoryBytes(uint32_t profile, uint32_t option, uint32_t blockBytes);
// What a divided block adds to its worker (driver/divided_compression.h, divisionBytes).
uint64_t secondThreadBytes(uint32_t profile);

// The limit when the caller gives none: a quarter of physical memory (none where the system does
// not say). It only reduces the threads.
uint64_t defaultMemoryLimit();

}  // namespace zarvo
