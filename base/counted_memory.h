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

  // Bytes requested so far, modulo 2^32 like the counter it stands for.
  uint32_t bytesAllocated() const { return bytesAllocated_; }

 private:
  void* allocZeroed(size_t sizeBytes);

  struct Block {
    void* base;
    size_t mappedBytes;  // 0 for a heap block
  };
  std::vector<Block> blocks_;
  uint32_t bytesAllocated_ = 0;
  std::unique_ptr<PagePopulator> populator_;
};

}  // namespace zarvo
