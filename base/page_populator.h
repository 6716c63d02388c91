// Faults the pages of large zero-filled tables in on helper threads while the coding thread
// already runs, so that the kernel's page zeroing is not paid on the coding thread. A helper only
// asks the kernel to populate a range as if written (it never stores into it): a page the coding
// thread has written already stays as it is, and a page the coding thread reaches first simply
// faults as before. A failed or missing call stops the helpers and changes nothing but speed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace zarvo {

struct MemoryRange {
  void* start;
  size_t sizeBytes;
};

class PagePopulator {
 public:
  // Populates [start, start + sizeBytes) as if written; false when the call failed or is missing.
  using PopulateCall = bool (*)(void* start, size_t sizeBytes);

  // The ranges are cut into chunks that the helpers take in order; each helper runs until the
  // chunks are used up, a call fails, or stop().
  static constexpr size_t chunkBytes = size_t{4} << 20;

  PagePopulator(const std::vector<MemoryRange>& ranges, uint32_t helperCount, PopulateCall call = populateWritable);
  PagePopulator(const PagePopulator&) = delete;
  PagePopulator& operator=(const PagePopulator&) = delete;
  ~PagePopulator() { stop(); }

  // Returns once every helper has ended. Afterwards no helper touches the ranges.
  void stop();

  uint32_t helpersStarted() const { return static_cast<uint32_t>(helpers_.size()); }
  // Chunks populated successfully so far.
  size_t chunksDone() const { return chunksDone_.load(std::memory_order_relaxed); }
  size_t chunkCount() const { return chunks_.size(); }

  // The kernel's populate-for-write advice; false where the kernel or the headers lack it.
  static bool populateWritable(void* start, size_t sizeBytes);
  // Helpers worth starting on this machine: one less than the processors this process may use
  // (the coding thread keeps one), at most maxHelpers, and none on a single processor.
  static uint32_t helpersForThisMachine(uint32_t maxHelpers);

 private:
  void runHelper();

  std::vector<MemoryRange> chunks_;
  PopulateCall call_;
  std::atomic<size_t> nextChunk_{0};
  std::atomic<size_t> chunksDone_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace zarvo
