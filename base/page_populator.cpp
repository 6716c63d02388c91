#include "base/page_populator.h"

#include "base/machine_facts.h"

#include <sys/mman.h>
#include <unistd.h>

#include <system_error>

namespace zarvo {

PagePopulator::PagePopulator(const std::vector<MemoryRange>& ranges, uint32_t helperCount, PopulateCall call)
    : call_(call) {
  // Only whole pages inside a range are handed to the kernel: the advice wants an aligned start,
  // and a page that a range shares with its neighbour is left to fault as usual.
  const auto pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (const MemoryRange& range : ranges) {
    const auto begin = reinterpret_cast<uintptr_t>(range.start);
    const uintptr_t first = (begin + pageBytes - 1) & ~(pageBytes - 1);
    const uintptr_t end = (begin + range.sizeBytes) & ~(pageBytes - 1);
    for (uintptr_t chunk = first; chunk < end; chunk += chunkBytes) {
      const size_t bytes = end - chunk < chunkBytes ? end - chunk : chunkBytes;
      chunks_.push_back({reinterpret_cast<void*>(chunk), bytes});
    }
  }
  if (chunks_.empty()) return;
  helpers_.reserve(helperCount);
  for (uint32_t i = 0; i < helperCount; ++i) {
    try {
      helpers_.emplace_back([this] { runHelper(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers, or none: only slower
    }
  }
}

void PagePopulator::stop() {
  stopping_.store(true, std::memory_order_relaxed);
  for (std::thread& helper : helpers_) {
    if (helper.joinable()) helper.join();
  }
}

void PagePopulator::runHelper() {
  while (!stopping_.load(std::memory_order_relaxed)) {
    const size_t index = nextChunk_.fetch_add(1, std::memory_order_relaxed);
    if (index >= chunks_.size()) return;
    if (!call_(chunks_[index].start, chunks_[index].sizeBytes)) {
      // The kernel lacks the advice or cannot populate now: the coding thread's own faults do it.
      stopping_.store(true, std::memory_order_relaxed);
      return;
    }
    chunksDone_.fetch_add(1, std::memory_order_relaxed);
  }
}

bool PagePopulator::populateWritable(void* start, size_t sizeBytes) {
#if defined(MADV_POPULATE_WRITE)
  return madvise(start, sizeBytes, MADV_POPULATE_WRITE) == 0;
#else
  (void)start;
  (void)sizeBytes;
  return false;
#endif
}

uint32_t PagePopulator::helpersForThisMachine(uint32_t maxHelpers) {
  const uint32_t spare = processorsAllowed() - 1;
  return spare < maxHelpers ? spare : maxHelpers;
}

}  // namespace zarvo
