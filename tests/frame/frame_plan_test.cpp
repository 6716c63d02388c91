// The engine's plan: how a memory limit shares out into workers, jobs in flight and second
// threads, how many workers a run of a given size starts, and the library's plan of a call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "base/failure.h"
#include "base/machine_facts.h"
#include "frame/engine_plan.h"
#include "tests/frame/frame_helpers.h"
#include "zarvo.h"

namespace zarvo::frametest {
namespace {

// Compares planned thread counts and memory with shares worked out by hand. Limits are built from
// the sizes the library reports for a worker, a job's buffers and a second thread, so each case
// sits exactly on a boundary or one byte off it. The EnginePlan tests call planEngine and
// workersFor directly. The RunPlan tests go through zarvo_run_plan, which has to agree with them
// and also checks its arguments and respects the size the caller put in the plan.
constexpr uint32_t blockBytes = 8192;
// Its first two values and block size must stay those given to workerMemoryBytes below, or the
// limits built from that worker size would no longer fall on the boundaries.
constexpr FrameParams frame{0, 0, blockBytes};

// Without a limit, 8 threads give 8 + 2 jobs in flight and 8 / 2 second threads. With one, workers
// are paid first, each bringing its own job's buffers, then up to two extra jobs, then second
// threads from what remains. When not dividing, there are no second threads however much memory is
// left. The cases for three workers need two jobs' buffers and a second thread to cost less than a
// fourth worker, which would otherwise be bought first.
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
    // The false marks the limit as a default rather than one the caller set, which is why the last
    // case still gets a worker with one byte too few.
    const PoolShape shape = planEngine(frame, each.threads, each.memoryLimit, false, each.dividing);
    EXPECT_EQ(shape.threads, each.expected.threads);
    EXPECT_EQ(shape.inFlight, each.expected.inFlight);
    EXPECT_EQ(shape.secondThreads, each.expected.secondThreads);
  }
}

// The same shortfall of one byte that a default limit tolerates must throw here, while a limit of
// exactly one worker passes.
TEST(EnginePlan, AnExplicitLimitBelowOneWorkerRefuses) {
  const uint64_t worker = workerMemoryBytes(0, 0, blockBytes);
  EXPECT_EQ(planEngine(frame, 8, worker, true, true).threads, 1u);
  try {
    planEngine(frame, 8, worker - 1, true, true);
    // Without this line, a planEngine that returned normally would let the test pass.
    ADD_FAILURE() << "no failure";
  } catch (const FatalError& failure) {
    EXPECT_EQ(failure.failure, Failure::memoryLimit);
  }
}

// The input size is divided by the block size, rounded up, and held between 1 and shape.threads:
// 8193 bytes need 2 workers, an empty input still gets 1, and 100 blocks stop at 8, not at the 10
// jobs in flight.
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

// Expected memory is the worker size times the workers that would start, not the limit: 2 * worker
// + 1 still reports 2 * worker. An input of 2 * 8192 + 1 bytes fills three blocks, so three of the
// four threads count. UINT64_MAX stands for an unknown size and leaves the thread count uncut.
// Plain data runs on one thread and is charged zarvo_memory_bytes instead.
TEST(RunPlan, IsTheEnginesPlanForTheCall) {
  const uint64_t worker = zarvo_worker_memory_bytes(ZARVO_PROFILE_B, 0, blockBytes);
  const struct {
    const char* name;
    int threads;
    uint64_t memlimit;
    int framed;
    uint64_t inputBytes;
    int expectedThreads;
    uint64_t expectedMemory;
  } cases[] = {
      {"more blocks than threads", 4, 0, 1, 10 * uint64_t{blockBytes}, 4, 4 * worker},
      {"fewer blocks than threads", 4, 0, 1, 2 * uint64_t{blockBytes} + 1, 3, 3 * worker},
      {"an empty input", 4, 0, 1, 0, 1, worker},
      {"size not known", 4, 0, 1, UINT64_MAX, 4, 4 * worker},
      {"the limit holds two", 8, 2 * worker + 1, 1, UINT64_MAX, 2, 2 * worker},
      {"plain data", 4, 0, 0, 10 * uint64_t{blockBytes}, 1, zarvo_memory_bytes(ZARVO_PROFILE_B, 0)},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    zarvo_params params = paramsFor(ZARVO_PROFILE_B, blockBytes, each.threads);
    params.memlimit = each.memlimit;
    params.framed = each.framed;
    zarvo_plan plan{};
    // The size must be set before the call, since it tells the library how much of the struct it
    // may fill.
    plan.size = sizeof plan;
    ASSERT_EQ(zarvo_run_plan(&params, each.inputBytes, &plan), ZARVO_OK);
    EXPECT_EQ(plan.size, sizeof plan);
    EXPECT_EQ(plan.threads, each.expectedThreads);
    EXPECT_EQ(plan.memory_bytes, each.expectedMemory);
  }
  // Every processor and a quarter of physical memory, as the calls resolve them.
  zarvo_params params = paramsFor(ZARVO_PROFILE_B, blockBytes, 0);
  zarvo_plan plan{};
  plan.size = sizeof plan;
  ASSERT_EQ(zarvo_run_plan(&params, UINT64_MAX, &plan), ZARVO_OK);
  // The limit is passed as a default one, matching a memlimit left at 0.
  const PoolShape shape = planEngine(FrameParams{1, 0, blockBytes}, processorsAllowed(), defaultMemoryLimit(), false,
                                     true);
  EXPECT_EQ(plan.threads, static_cast<int>(shape.threads));
}

TEST(RunPlan, RefusesWhatTheCallsRefuseAndWritesOnlyTheCallersSize) {
  zarvo_params params = paramsFor(ZARVO_PROFILE_A, blockBytes, 4);
  zarvo_plan plan{};
  plan.size = sizeof plan;
  params.memlimit = zarvo_worker_memory_bytes(ZARVO_PROFILE_A, 0, blockBytes) - 1;
  EXPECT_EQ(zarvo_run_plan(&params, UINT64_MAX, &plan), ZARVO_MEMORY_LIMIT);
  // Each bad value is put back before the next is tried, so that every refusal has a single cause.
  params.memlimit = 0;
  params.option = 10;
  EXPECT_EQ(zarvo_run_plan(&params, UINT64_MAX, &plan), ZARVO_BAD_ARGUMENT);
  params.option = 0;
  EXPECT_EQ(zarvo_run_plan(&params, UINT64_MAX, nullptr), ZARVO_BAD_ARGUMENT);
  EXPECT_EQ(zarvo_run_plan(nullptr, UINT64_MAX, &plan), ZARVO_BAD_ARGUMENT);

  // A caller whose struct ends before memory_bytes keeps what it had there.
  plan.size = offsetof(zarvo_plan, threads) + sizeof plan.threads;
  // A marker value: it survives only if the call stops writing at the shortened size.
  plan.memory_bytes = 12345;
  ASSERT_EQ(zarvo_run_plan(&params, UINT64_MAX, &plan), ZARVO_OK);
  EXPECT_EQ(plan.threads, 4);
  EXPECT_EQ(plan.memory_bytes, 12345u);
  EXPECT_EQ(plan.size, offsetof(zarvo_plan, threads) + sizeof plan.threads);
}

}  // namespace
}  // namespace zarvo::frametest
