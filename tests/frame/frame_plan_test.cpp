// The engine's plan: how a memory limit shares out into workers, jobs in flight and second
// threads, and how many workers a run of a given size starts.
#include <gtest/gtest.h>

#include <cstdint>

#include "base/failure.h"
#include "frame/engine_plan.h"

namespace zarvo::frametest {
namespace {

constexpr uint32_t blockBytes = 8192;
constexpr FrameParams frame{0, 0, blockBytes};

TEST(EnginePlan, TheLimitPaysForWorkersThenJobsThenSecondThreads) {
  const uint64_t worker = workerMemoryBytes(0, 0, blockBytes);
  const uint64_t buffers = 2 * uint64_t{blockBytes};
  const uint64_t second = secondThreadBytes(0);
  ASSERT_EQ(worker, modelMemoryBytes(0, 0) + buffers);
  const struct {
    const char* name;
    uint32_t threads;
    uint64_t memoryLimit;
    bool dividing;
    PoolShape expected;
  } cases[] = {
      {"no limit", 8, UINT64_MAX, true, {8, 10, 4}},
      {"no limit, decoding", 8, UINT64_MAX, false, {8, 10, 0}},
      {"three workers exactly", 8, 3 * worker, true, {3, 3, 0}},
      {"and one job's buffers", 8, 3 * worker + buffers, true, {3, 4, 0}},
      {"and two jobs' and a second thread", 8, 3 * worker + 2 * buffers + second, true, {3, 5, 1}},
      {"a second thread one byte short", 8, 3 * worker + 2 * buffers + second - 1, true, {3, 5, 0}},
      {"second threads at most half the workers", 4, 4 * worker + 2 * buffers + 10 * second, true, {4, 6, 2}},
      {"one thread asked", 1, UINT64_MAX, true, {1, 3, 0}},
      {"a default limit below one worker still runs one", 8, worker - 1, true, {1, 1, 0}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const PoolShape shape = planEngine(frame, each.threads, each.memoryLimit, false, each.dividing);
    EXPECT_EQ(shape.threads, each.expected.threads);
    EXPECT_EQ(shape.inFlight, each.expected.inFlight);
    EXPECT_EQ(shape.secondThreads, each.expected.secondThreads);
  }
}

TEST(EnginePlan, AnExplicitLimitBelowOneWorkerRefuses) {
  const uint64_t worker = workerMemoryBytes(0, 0, blockBytes);
  EXPECT_EQ(planEngine(frame, 8, worker, true, true).threads, 1u);
  try {
    planEngine(frame, 8, worker - 1, true, true);
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& failure) {
    EXPECT_EQ(failure.failure, Failure::memoryLimit);
  }
}

TEST(EnginePlan, WorkersStartedAreOnePerRangeWithinTheThreads) {
  const PoolShape shape{8, 10, 4};
  const struct {
    uint64_t inputBytes;
    uint32_t workers;
  } cases[] = {
      {0, 1}, {1, 1}, {blockBytes, 1}, {blockBytes + 1, 2}, {3 * uint64_t{blockBytes}, 3},
      {100 * uint64_t{blockBytes}, 8},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(workersFor(shape, blockBytes, each.inputBytes), each.workers) << each.inputBytes;
  }
}

}  // namespace
}  // namespace zarvo::frametest
