// Blocks of the framed engine coded over two threads where its thread budget has one to spare:
// the pool's rule for a second thread, the same frame as on one thread, the budget and the memory
// limit deciding how many divide, and a cancelled divided block ending both of its threads. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/failure.h"
#include "driver/divided_compression.h"
#include "frame/block_pool.h"
#include "frame/engine_plan.h"
#include "frame/frame_run.h"
#include "frame/frame_writer.h"
#include "tests/frame/frame_helpers.h"

namespace zarvo::frametest {
namespace {

constexpr uint32_t blockBytes = 128 << 10;  // at the split's minimum, 64 KiB, a last block still divides

// A machine of 64 idle processors, or of none: the counts below do not depend on the one the tests run on.
bool idleMachine(uint32_t wanted, uint32_t) { return wanted <= 64; }
bool busyMachine(uint32_t, uint32_t) { return false; }
// Three idle processors besides this process's own; remembers what it was asked.
uint32_t askedWanted = 0;
uint32_t askedOwn = 0;
bool threeIdle(uint32_t wanted, uint32_t ownRunnable) {
  askedWanted = wanted;
  askedOwn = ownRunnable;
  return wanted <= 3;
}

struct Written {
  Bytes frame;
  uint64_t dividedBlocks = 0;
};

// As compressFrame, with the writer at hand. sizeKnown: the writer is told the input's size, as
// the buffer and regular-file calls and the zarvo program tell it.
Written writeFrame(const Bytes& input, uint32_t threads, uint64_t memoryLimit, bool sizeKnown) {
  EngineOptions options;
  options.option = 0;
  options.blockBytes = blockBytes;
  options.threads = threads;
  options.memoryLimit = memoryLimit;
  options.expectedBytes = sizeKnown ? input.size() : 0;
  options.machineIdle = &idleMachine;
  const std::unique_ptr<FrameWriter> writer = makeFrameWriter(options);
  Written written;
  const auto sink = [&](const uint8_t* data, size_t size) { written.frame.insert(written.frame.end(), data, data + size); };
  size_t fed = 0;
  while (fed < input.size()) {
    fed += writer->feed(input.data() + fed, input.size() - fed);
    writer->drain(sink);
    if (fed < input.size()) writer->pump(true);
  }
  writer->endInput();
  for (;;) {
    writer->drain(sink);
    if (writer->complete()) break;
    writer->pump(true);
  }
  written.dividedBlocks = writer->dividedBlocks();
  return written;
}

uint64_t workerBytes() { return modelMemoryBytes(0, 0) + 2 * uint64_t{blockBytes}; }

TEST(FrameSplit, DividedBlocksWriteTheOneThreadFrame) {
  const Bytes oneBlock = mixedInput(100000, 51);
  const Bytes twoBlocks = mixedInput(blockBytes + 70000, 52);
  // How many blocks divide, at least and at most: where a block starts decides some of them.
  const struct {
    const char* name;
    const Bytes& input;
    uint32_t threads;
    uint64_t memoryLimit;
    bool sizeKnown;
    uint64_t leastDivided;
    uint64_t mostDivided;
  } cases[] = {
      {"one block, one thread", oneBlock, 1, UINT64_MAX, true, 0, 0},
      {"one block, two threads", oneBlock, 2, UINT64_MAX, true, 1, 1},
      {"one block, size unknown", oneBlock, 2, UINT64_MAX, false, 1, 1},
      // The first block keeps the second's thread; the second divides if the first has ended.
      {"two blocks, two threads", twoBlocks, 2, UINT64_MAX, true, 0, 1},
      {"two blocks, four threads", twoBlocks, 4, UINT64_MAX, true, 2, 2},
      // The first divides only if it starts after the input has ended.
      {"two blocks, size unknown", twoBlocks, 4, UINT64_MAX, false, 1, 2},
      // Four workers fit and nothing is left for a ring: the limit takes the second threads too.
      {"two blocks, limit for the workers", twoBlocks, 8, 4 * workerBytes(), true, 0, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const Written alone = writeFrame(each.input, 1, UINT64_MAX, true);
    ASSERT_EQ(alone.dividedBlocks, 0u);
    EXPECT_EQ(alone.frame, compress(paramsFor(ZARVO_PROFILE_A, blockBytes, 1), each.input));
    const Written written = writeFrame(each.input, each.threads, each.memoryLimit, each.sizeKnown);
    EXPECT_EQ(written.frame, alone.frame);
    EXPECT_GE(written.dividedBlocks, each.leastDivided);
    EXPECT_LE(written.dividedBlocks, each.mostDivided);
  }
}

// A job that claims a second thread for a block of blockSize bytes, records the answer and, when
// gated, holds the grant until the gate opens. Before giving the grant back it notes that it will.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool claimed = false;
  bool open = false;
  bool releasing = false;
};

class ClaimJob : public BlockJob {
 public:
  ClaimJob(int64_t blockSize, Gate* gate = nullptr) : blockSize_(blockSize), gate_(gate) {}
  void run(CountedMemory&, BlockProgress, SplitGrant split) override {
    if (gate_ == nullptr) {
      granted = split.take(blockSize_);
      if (granted) split.release(split.context);
      return;
    }
    std::unique_lock<std::mutex> lock(gate_->mutex);
    releasingBeforeStart = gate_->releasing;
    granted = split.take(blockSize_);
    gate_->claimed = true;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [&] { return gate_->open; });
    if (granted) {
      gate_->releasing = true;
      lock.unlock();
      split.release(split.context);
    }
  }
  uint64_t progressBytes() const override { return 0; }
  uint64_t codedBytes() const override { return 0; }

  bool granted = false;
  bool releasingBeforeStart = false;

 private:
  int64_t blockSize_;
  Gate* gate_;
};

bool claimAlone(BlockPool& pool, int64_t blockSize) {
  pool.submit(std::make_unique<ClaimJob>(blockSize));
  while (!pool.frontDone()) pool.waitAWhile();
  return static_cast<ClaimJob&>(*pool.takeFront()).granted;
}

// The budget's rule, one job at a time: two threads, and a second one for a block only while no
// range is still to come, the block is at least the split's minimum, the memory left a ring and
// the machine has the processors idle.
TEST(FrameSplit, ABlockClaimsASecondThreadWhereTheBudgetSparesOne) {
  constexpr int64_t large = int64_t{1} << 20;
  BlockPool pool(2, 4, 1, &idleMachine);
  EXPECT_FALSE(claimAlone(pool, large));  // nothing known of the ranges to come
  pool.expectRanges(1);
  EXPECT_FALSE(claimAlone(pool, large));
  pool.expectRanges(0);
  EXPECT_TRUE(claimAlone(pool, large));
  EXPECT_TRUE(claimAlone(pool, SplitPolicy::minimumBytes));
  EXPECT_FALSE(claimAlone(pool, SplitPolicy::minimumBytes - 1));
  EXPECT_EQ(pool.dividedBlocks(), 2u);
  BlockPool oneThread(1, 3, 1, &idleMachine);
  oneThread.expectRanges(0);
  EXPECT_FALSE(claimAlone(oneThread, large));
  BlockPool noRing(2, 4, 0, &idleMachine);
  noRing.expectRanges(0);
  EXPECT_FALSE(claimAlone(noRing, large));
  BlockPool busy(2, 4, 1, &busyMachine);
  busy.expectRanges(0);
  EXPECT_FALSE(claimAlone(busy, large));
  // The machine is asked for every thread the engine wants: the block's two and one for the range
  // to come, with the claiming worker counted as this process's own.
  BlockPool three(4, 6, 2, &threeIdle);
  three.expectRanges(1);
  EXPECT_TRUE(claimAlone(three, large));
  EXPECT_EQ(askedWanted, 3u);
  EXPECT_EQ(askedOwn, 1u);
  three.expectRanges(2);
  EXPECT_FALSE(claimAlone(three, large));
}

// A divided block holds two of the two threads: a job submitted meanwhile starts only once the
// grant is given back.
TEST(FrameSplit, ADividedBlockCountsAsTwoThreads) {
  BlockPool pool(2, 4, 1, &idleMachine);
  pool.expectRanges(0);
  Gate gate;
  pool.submit(std::make_unique<ClaimJob>(int64_t{1} << 20, &gate));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.claimed; });
    gate.claimed = false;
  }
  pool.submit(std::make_unique<ClaimJob>(int64_t{1} << 20, &gate));
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  while (pool.inFlight() > 0) {
    while (!pool.frontDone()) pool.waitAWhile();
    const std::unique_ptr<BlockJob> done = pool.takeFront();
    const auto& job = static_cast<const ClaimJob&>(*done);
    if (pool.inFlight() == 1) {
      EXPECT_TRUE(job.granted);
    } else {
      EXPECT_TRUE(job.releasingBeforeStart);
    }
  }
}

int stopAfterFirstCount(void* opaque, uint64_t done, uint64_t) {
  *static_cast<uint64_t*>(opaque) = done;
  return done > 0 ? 1 : 0;
}

// The caller's report stops a run whose one block is divided: the worker's coding thread ends at
// its next count, its data thread with it, and the writer's end joins them all.
TEST(FrameSplit, CancellingEndsBothThreadsOfADividedBlock) {
  const Bytes input = mixedInput(2 << 20, 54);
  EngineOptions options;
  options.option = 0;
  options.blockBytes = 4 << 20;
  options.threads = 2;
  uint64_t reported = 0;
  options.report = ReportHook(&stopAfterFirstCount, &reported, input.size());
  options.expectedBytes = input.size();
  options.machineIdle = &idleMachine;
  const std::unique_ptr<FrameWriter> writer = makeFrameWriter(options);
  ASSERT_EQ(writer->feed(input.data(), input.size()), input.size());
  writer->endInput();
  try {
    for (;;) {
      writer->drain([](const uint8_t*, size_t) {});
      if (writer->complete()) break;
      writer->pump(true);
    }
    FAIL() << "not cancelled";
  } catch (const FatalError& failure) {
    EXPECT_EQ(failure.failure, Failure::cancelled);
  }
  EXPECT_EQ(writer->dividedBlocks(), 1u);
  EXPECT_GT(reported, 0u);
  EXPECT_LT(reported, input.size());
}

}  // namespace
}  // namespace zarvo::frametest
