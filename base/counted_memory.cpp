#include "base/counted_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "base/failure.h"

namespace zarvo {

namespace {

// Tables this large are mapped on their own, aligned on 2 MiB and offered to the kernel as
// transparent huge pages: the model touches them at random, once per bit, so TLB misses and page
// faults dominate without this. The pages the kernel hands out are zero-filled.
constexpr size_t hugePageBytes = size_t{2} << 20;

// Under AddressSanitizer every block comes from its allocator instead, which places a poisoned
// zone after each block, so that an index one past the end of a large table is reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool mapLargeBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool mapLargeBlocks = false;
#else
constexpr bool mapLargeBlocks = true;
#endif
#else
constexpr bool mapLargeBlocks = true;
#endif

void* mapHuge(size_t sizeBytes, size_t& mappedBytes) {
  size_t rounded = (sizeBytes + hugePageBytes - 1) & ~(hugePageBytes - 1);
  size_t spanBytes = rounded + hugePageBytes;
  void* span = mmap(nullptr, spanBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (span == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(span);
  uintptr_t aligned = (start + hugePageBytes - 1) & ~(hugePageBytes - 1);
  size_t headBytes = aligned - start;
  size_t tailBytes = spanBytes - headBytes - rounded;
  if (headBytes != 0) munmap(span, headBytes);
  if (tailBytes != 0) munmap(reinterpret_cast<void*>(aligned + rounded), tailBytes);
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
  mappedBytes = rounded;
  return reinterpret_cast<void*>(aligned);
}

// Helpers that fault the random-access tables in. With a 1 MiB input at option 9 the coding
// thread's own system time fell from 0.13-1.26 s to about 0.02 s with four (0.09 s with one, 0.05 s
// with two), and the wall time to 0.86-0.92 of a run without helpers (paired runs); a fifth
// would mostly wait on the kernel's locks. Each helper gets at least four chunks, so the small
// options, whose tables fault in within a millisecond, start none.
constexpr uint32_t maxPopulateHelpers = 4;
constexpr size_t chunksPerHelper = 4;

}  // namespace

CountedMemory::~CountedMemory() {
  populator_.reset();  // no helper may be inside a block when it is unmapped
  releaseFrom(0);
}

void CountedMemory::releaseFrom(size_t first) {
  for (size_t i = first; i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    if (block.mappedBytes != 0) {
      munmap(block.base, block.mappedBytes);
    } else {
      std::free(block.base);
    }
  }
  blocks_.resize(first);
}

void CountedMemory::recycle() {
  populator_.reset();
  reuseNext_ = 0;
  reuseEnd_ = blocks_.size();
  bytesAllocated_ = 0;
}

void* CountedMemory::allocZeroed(size_t sizeBytes) {
  if (reuseNext_ < reuseEnd_) {
    Block& kept = blocks_[reuseNext_];
    if (kept.requestedBytes == sizeBytes) {
      ++reuseNext_;
      std::memset(kept.base, 0, sizeBytes);
      return kept.base;
    }
    // The model asks for something else than last time: nothing kept from here on fits.
    releaseFrom(reuseNext_);
    reuseEnd_ = reuseNext_;
  }
  blocks_.reserve(blocks_.size() + 1);
  Block block{nullptr, 0, sizeBytes};
  if (mapLargeBlocks && sizeBytes >= hugePageBytes) {
    block.base = mapHuge(sizeBytes, block.mappedBytes);
  } else {
    block.base = std::calloc(sizeBytes == 0 ? 1 : sizeBytes, 1);
  }
  if (block.base == nullptr) fatal(Failure::outOfMemory);
  blocks_.push_back(block);
  reuseNext_ = reuseEnd_ = blocks_.size();
  return block.base;
}

uint32_t* CountedMemory::allocWords(uint32_t wordCount) {
  bytesAllocated_ += 4 * wordCount;
  return static_cast<uint32_t*>(allocZeroed(size_t{4} * wordCount));
}

uint8_t* CountedMemory::allocBytes(uint32_t byteCount) {
  bytesAllocated_ += byteCount;
  return static_cast<uint8_t*>(allocZeroed(byteCount));
}

void CountedMemory::populateInBackground(const std::vector<MemoryRange>& ranges) {
  populator_.reset();
  if (!populationEnabled_) return;
  size_t totalBytes = 0;
  for (const MemoryRange& range : ranges) totalBytes += range.sizeBytes;
  const size_t worthwhile = totalBytes / (chunksPerHelper * PagePopulator::chunkBytes);
  uint32_t helpers = PagePopulator::helpersForThisMachine(maxPopulateHelpers);
  if (worthwhile < helpers) helpers = static_cast<uint32_t>(worthwhile);
  if (helpers != 0) populator_ = std::make_unique<PagePopulator>(ranges, helpers);
}

uint8_t* CountedMemory::allocUncounted(uint32_t byteCount) { return static_cast<uint8_t*>(allocZeroed(byteCount)); }

}  // namespace zarvo
