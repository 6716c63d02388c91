#include "frame/block_pool.h"

#include <chrono>

#include "base/failure.h"
#include "base/machine_facts.h"
#include "driver/divided_compression.h"

namespace zarvo {

struct BlockPool::Worker {
  BlockPool* pool;
  int64_t lastDone = 0;    // of the block in progress, as last counted
  uint64_t jobDone = 0;    // counted for the job so far
  uint64_t blockCoded = 0; // of the block in progress, set by its coding before each report
  uint64_t lastCoded = 0;
  uint64_t jobCoded = 0;
};

BlockPool::BlockPool(uint32_t threads, uint32_t inFlight, uint32_t secondThreads, IdleCheck machineIdle)
    : threads_(threads < 1 ? 1 : threads),
      inFlight_(inFlight < threads_ ? threads_ : inFlight),
      secondLimit_(secondThreads),
      machineIdle_(machineIdle != nullptr ? machineIdle : &processorsIdle) {}

BlockPool::~BlockPool() {
  cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void BlockPool::cancel() { cancelled_.store(true, std::memory_order_relaxed); }

void BlockPool::discard() {
  cancel();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.clear();
    changed_.wait(lock, [&] { return busy_ == 0; });
    rangesToCome_ = UINT64_MAX;
  }
  order_.clear();
  progress_.store(0, std::memory_order_relaxed);
  codedProgress_.store(0, std::memory_order_relaxed);
  cancelled_.store(false, std::memory_order_relaxed);
}

void BlockPool::expectRanges(uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  rangesToCome_ = count;
}

uint64_t BlockPool::dividedBlocks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dividedBlocks_;
}

void BlockPool::submit(std::unique_ptr<BlockJob> job) {
  BlockJob* raw = job.get();
  order_.push_back(std::move(job));
  bool startWorker = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(raw);
    startWorker = idle_ < queue_.size() && workers_.size() < threads_;
    if (startWorker) workers_.emplace_back(&BlockPool::workerLoop, this);
  }
  work_.notify_one();
}

bool BlockPool::frontDone() {
  if (order_.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.front()->done_;
}

std::unique_ptr<BlockJob> BlockPool::takeFront() {
  std::unique_ptr<BlockJob> job = std::move(order_.front());
  order_.pop_front();
  if (job->error_) std::rethrow_exception(job->error_);
  return job;
}

void BlockPool::waitAWhile() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t seen = events_;
  changed_.wait_for(lock, std::chrono::milliseconds(100),
                    [&] { return events_ != seen || (!order_.empty() && order_.front()->done_); });
}

void BlockPool::beginBlock(void* context, int64_t) {
  auto* worker = static_cast<Worker*>(context);
  worker->lastDone = 0;
  worker->lastCoded = 0;
}

// Every 64 KiB of a block: the count for the caller's report, and the stop check.
void BlockPool::reportBlock(void* context, int64_t bytesDone) {
  auto* worker = static_cast<Worker*>(context);
  BlockPool* pool = worker->pool;
  if (bytesDone > worker->lastDone) {
    const auto step = static_cast<uint64_t>(bytesDone - worker->lastDone);
    worker->lastDone = bytesDone;
    worker->jobDone += step;
    pool->progress_.fetch_add(step, std::memory_order_relaxed);
  }
  if (worker->blockCoded > worker->lastCoded) {
    const uint64_t step = worker->blockCoded - worker->lastCoded;
    worker->lastCoded = worker->blockCoded;
    worker->jobCoded += step;
    pool->codedProgress_.fetch_add(step, std::memory_order_relaxed);
  }
  if (pool->cancelled_.load(std::memory_order_relaxed)) fatal(Failure::cancelled);
  {
    std::lock_guard<std::mutex> lock(pool->mutex_);
    ++pool->events_;
  }
  pool->changed_.notify_all();
}

// A block divides only where the budget keeps a thread for every block still to start (queued or
// still to be submitted) besides the threads already coding and the new one, so that dividing
// never holds a later block back; and below the split's minimum the second thread's start costs
// about what it saves. The budget is the caller's, who may have given every processor while
// others work too: the machine must also have that many processors idle, counting this engine's
// coding threads as its own (the whole corpus, 7 blocks at 15 threads beside a load of 7, took
// 49% more CPU time for no gain in time when every block divided). Asked once, at the block's
// start; the block then divides to its end (SplitMode::on, which asks nothing more).
bool BlockPool::claimSecond(void* context, int64_t blockBytes) {
  BlockPool* pool = static_cast<Worker*>(context)->pool;
  if (blockBytes < SplitPolicy::minimumBytes) return false;
  std::lock_guard<std::mutex> lock(pool->mutex_);
  if (pool->seconds_ >= pool->secondLimit_ || pool->rangesToCome_ >= pool->threads_) return false;
  const uint64_t wanted = uint64_t{pool->busy_} + pool->seconds_ + 1 + pool->queue_.size() + pool->rangesToCome_;
  if (wanted > pool->threads_ || !pool->machineIdle_(static_cast<uint32_t>(wanted), pool->busy_ + pool->seconds_)) {
    return false;
  }
  ++pool->seconds_;
  ++pool->dividedBlocks_;
  return true;
}

void BlockPool::releaseSecond(void* context) {
  BlockPool* pool = static_cast<Worker*>(context)->pool;
  {
    std::lock_guard<std::mutex> lock(pool->mutex_);
    --pool->seconds_;
  }
  pool->work_.notify_one();
}

void BlockPool::workerLoop() {
  CountedMemory memory;
  memory.setBackgroundPopulation(false);
  Worker worker{this};
  const BlockProgress sink{ProgressSink{&BlockPool::beginBlock, &BlockPool::reportBlock, &worker}, &worker.blockCoded};
  const SplitGrant split{&BlockPool::claimSecond, &BlockPool::releaseSecond, &worker};
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return stopping_ || (!queue_.empty() && busy_ + seconds_ < threads_); });
    --idle_;
    if (stopping_) return;
    BlockJob* job = queue_.front();
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    worker = Worker{this};
    std::exception_ptr error;
    try {
      if (cancelled_.load(std::memory_order_relaxed)) fatal(Failure::cancelled);
      job->run(memory, sink, split);
      const uint64_t total = job->progressBytes();
      if (total > worker.jobDone) progress_.fetch_add(total - worker.jobDone, std::memory_order_relaxed);
      const uint64_t coded = job->codedBytes();
      if (coded > worker.jobCoded) codedProgress_.fetch_add(coded - worker.jobCoded, std::memory_order_relaxed);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    --busy_;
    job->error_ = error;
    job->done_ = true;
    ++events_;
    changed_.notify_all();
  }
}

}  // namespace zarvo
