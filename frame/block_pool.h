// The workers of the framed engine. The caller's thread submits jobs in order and takes them back
// in the same order once done; each of up to `threads` workers (started as jobs arrive) runs jobs
// on a ledger of its own that lives as long as the worker, so its model's memory is reused from
// block to block. `threads` is also the budget of threads that code at once: a compressing job
// may claim a second thread for a block (SplitGrant) where the budget has one to spare and the
// machine an idle processor, and a divided block then counts as two. A job's failure is kept with the job and raised on the caller's thread when the
// job is taken, so failures surface in the order of the data. Workers never call the caller's
// callbacks: they count progress, which the caller's thread reports, and they stop at the next
// 64 KiB of coding once the pool is cancelled.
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
#include "driver/progress_sink.h"
#include "frame/split_grant.h"

namespace zarvo {

class BlockJob {
 public:
  virtual ~BlockJob() = default;
  virtual void run(CountedMemory& memory, ProgressSink progress, SplitGrant split) = 0;
  // The uncompressed bytes the job codes, which its progress adds up to.
  virtual uint64_t progressBytes() const = 0;

 private:
  friend class BlockPool;
  std::exception_ptr error_;
  bool done_ = false;  // under the pool's mutex
};

// How many workers and how many jobs at once fit a memory limit: each worker counts its model
// and two block buffers (workerBytes); the jobs beyond the workers (at most two) count the two
// buffers alone. An explicit limit below one worker fails with Failure::memoryLimit; otherwise
// one worker always runs. What the limit leaves after those pays for the second threads of
// divided blocks, secondThreadBytes each (0: none), within the same thread budget.
struct PoolShape {
  uint32_t threads;
  uint32_t inFlight;
  uint32_t secondThreads = 0;  // blocks that may run divided at once
};
PoolShape shapePool(uint32_t requestedThreads, uint64_t modelBytes, uint32_t blockBytes, uint64_t memoryLimit,
                    bool explicitLimit, uint64_t secondThreadBytes = 0);

// The model memory of one worker (as zarvo_memory_bytes); profile 0 = A, 1 = B.
uint64_t modelMemoryBytes(uint32_t profile, uint32_t option);
// What dividing a block adds, beyond the model it shares: the handover ring, the data half's
// copy of the model (pointers and positions: the tables are shared), and the data thread's
// stack and thread block.
uint64_t secondThreadBytes(uint32_t profile);
// A quarter of physical memory (no limit where the system does not say).
uint64_t defaultMemoryLimit();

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
  // The oldest job, done; its failure, if any, is raised here.
  std::unique_ptr<BlockJob> takeFront();
  // Waits until the oldest job is done, a worker has counted progress, or 0.1 s have passed.
  void waitAWhile();
  uint64_t progress() const { return progress_.load(std::memory_order_relaxed); }
  void cancel();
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
};

// Caller-side progress: report(opaque, done, total) on the caller's thread; non-zero cancels.
struct ReportHook {
  ReportHook() = default;
  ReportHook(int (*fn)(void*, uint64_t, uint64_t), void* context, uint64_t totalBytes)
      : report(fn), opaque(context), total(totalBytes) {}

  int (*report)(void* opaque, uint64_t done, uint64_t total) = nullptr;
  void* opaque = nullptr;
  uint64_t total = 0;
  uint64_t doneBase = 0;  // added to every figure: the bytes of the frames before this one

  // Throws FatalError{cancelled} when the report asks to stop. changedOnly: not again for the
  // figure of the last call (the waits call it regardless, every 0.1 s at least).
  void tell(uint64_t done, bool changedOnly = false);

 private:
  uint64_t lastDone_ = UINT64_MAX;
};

}  // namespace zarvo
