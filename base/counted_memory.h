// Zero-filled, counted storage for the model. The count grows by the requested size before the
// request is examined, so a failed request is part of the figure; a failure is fatal ("out of
// memory"). Blocks are never freed while the model runs; the ledger releases them when it dies,
// which for the programs is at the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/page_populator.h"

namespace zarvo {

class CountedMemory {
 public:
  CountedMemory() = default;
  CountedMemory(const CountedMemory&) = delete;
  CountedMemory& operator=(const CountedMemory&) = delete;
  ~CountedMemory();

  uint32_t* allocWords(uint32_t wordCount);
  uint8_t* allocBytes(uint32_t byteCount);
  // Zero-filled storage that the model keeps outside the count (its fixed-size tables).
  uint8_t* allocUncounted(uint32_t byteCount);

  // Starts faulting the pages of these ranges (inside blocks of this ledger) in on helper threads,
  // for tables that the model reaches at random from its first bit on. The helpers end when the
  // ledger dies, before its blocks are released; a later call replaces the earlier helpers.
  void populateInBackground(const std::vector<MemoryRange>& ranges);

  // Starts the ledger over for a new model while keeping its blocks: from now on, a request of
  // the same size as the block at the same place in the order of requests gets that block back,
  // zero-filled in place (its pages stay mapped and faulted in); the first request that differs
  // releases that block and every later one and is served afresh. The count restarts at 0.
  // Background population stops first.
  void recycle();

  // Off: populateInBackground starts no helper (a ledger reused block after block has its pages
  // faulted in after the first block, and the engine's workers are the threads it counts).
  void setBackgroundPopulation(bool enabled) { populationEnabled_ = enabled; }

  // Bytes requested so far, modulo 2^32 like the counter it stands for.
  uint32_t bytesAllocated() const { return bytesAllocated_; }

 private:
  void* allocZeroed(size_t sizeBytes);

  void releaseFrom(size_t first);

  struct Block {
    void* base;
    size_t mappedBytes;     // 0 for a heap block
    size_t requestedBytes;  // what the request asked for, which a recycled request must match
  };
  std::vector<Block> blocks_;
  size_t reuseNext_ = 0;    // blocks_[reuseNext_..] may serve the next requests after recycle()
  size_t reuseEnd_ = 0;     // end of the blocks kept by recycle() that are not yet handed out
  uint32_t bytesAllocated_ = 0;
  bool populationEnabled_ = true;
  std::unique_ptr<PagePopulator> populator_;
};

}  // namespace zarvo
