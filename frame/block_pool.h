// The workers of the framed engine. The caller's thread submits jobs in order and takes them back
// in the same order once done; each of up to `threads` workers (started as jobs arrive) runs jobs
// on a ledger of its own that lives as long as the worker, so its model's memory is reused from
// block to block. `threads` is also the budget of threads that code at once: a compressing job
// may claim a second thread for a block (SplitGrant) where the budget has one to spare and the
// machine an idle processor, and a divided block then counts as two. A job's failure is kept with the job and raised on the caller's thread when the
// job is taken, so failures surface in the order of the data. Workers never call the caller's
// callbacks: they count progress (uncompressed, and the compressed bytes it stands for), which the
// caller's thread reports, and they stop at the next 64 KiB of coding once the pool is cancelled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/counted_memory.h"
#include "frame/frame_blocks.h"
#include "frame/split_grant.h"

namespace zarvo {

class BlockJob {
 public:
  virtual ~BlockJob() = default;
  virtual void run(CountedMemory& memory, BlockProgress progress, SplitGrant split) = 0;
  // The uncompressed bytes the job codes, which its progress adds up to.
  virtual uint64_t progressBytes() const = 0;
  // The compressed bytes of the job (its records and payloads), which its coded progress adds up to.
  virtual uint64_t codedBytes() const = 0;

 private:
  friend class BlockPool;
  std::exception_ptr error_;
  bool done_ = false;  // under the pool's mutex
};

class BlockPool {
 public:
  // Whether the machine leaves `wanted` processors idle, less this process's ownRunnable threads
  // (base/machine_facts.h; tests give one of their own).
  using IdleCheck = bool (*)(uint32_t wanted, uint32_t ownRunnable);

  BlockPool(uint32_t threads, uint32_t inFlight, uint32_t secondThreads = 0, IdleCheck machineIdle = nullptr);
  ~BlockPool();  // cancels what runs and joins the workers
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  uint32_t inFlightLimit() const { return inFlight_; }
  size_t inFlight() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  bool hasRoom() const { return order_.size() < inFlight_; }

  void submit(std::unique_ptr<BlockJob> job);
  bool frontDone();
  // The oldest job, done or not (the caller's thread only; not empty).
  BlockJob& front() { return *order_.front(); }
  // Once frontDone: whether the oldest job failed.
  bool frontFailed() const { return order_.front()->error_ != nullptr; }
  // The oldest job, done; its failure, if any, is raised here.
  std::unique_ptr<BlockJob> takeFront();
  // Waits until the oldest job is done, a worker has counted progress, or 0.1 s have passed.
  void waitAWhile();
  uint64_t progress() const { return progress_.load(std::memory_order_relaxed); }
  // The compressed bytes that progress stands for: of the jobs done, all of theirs; of those
  // running, what their workers have coded so far.
  uint64_t codedProgress() const { return codedProgress_.load(std::memory_order_relaxed); }
  void cancel();
  // Drops every job: those not started at once, the running ones once they have stopped (at their
  // next 64 KiB), waiting for them. The workers stay, each with its ledger and so its model's
  // memory, for the jobs submitted next; progress counts from 0 again.
  void discard();
  // Ranges the caller will still submit, as far as it knows (UINT64_MAX: it does not know). A
  // block takes a second thread only where the budget keeps a thread for each of them.
  void expectRanges(uint64_t count);
  // Blocks that ran divided so far.
  uint64_t dividedBlocks();

 private:
  struct Worker;
  void workerLoop();
  static void beginBlock(void* context, int64_t totalBytes);
  static void reportBlock(void* context, int64_t bytesDone);
  static bool claimSecond(void* context, int64_t blockBytes);
  static void releaseSecond(void* context);

  const uint32_t threads_;
  const uint32_t inFlight_;
  std::deque<std::unique_ptr<BlockJob>> order_;  // the caller's thread only
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable changed_;
  std::deque<BlockJob*> queue_;  // submitted, not started
  std::vector<std::thread> workers_;
  uint32_t idle_ = 0;
  // The budget: busy_ + seconds_ <= threads_. Every job waits in queue_ until it fits.
  uint32_t busy_ = 0;      // workers running a job
  uint32_t seconds_ = 0;   // data threads of divided blocks
  const uint32_t secondLimit_;
  const IdleCheck machineIdle_;
  uint64_t rangesToCome_ = UINT64_MAX;
  uint64_t dividedBlocks_ = 0;
  bool stopping_ = false;
  uint64_t events_ = 0;  // completions and progress counts
  std::atomic<bool> cancelled_{false};
  std::atomic<uint64_t> progress_{0};
  std::atomic<uint64_t> codedProgress_{0};
};

}  // namespace zarvo
