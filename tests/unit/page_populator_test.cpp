// The page populator: helpers that fault pages in without storing, that end on stop() or on the
// first failed call, and that leave what the coding thread writes meanwhile untouched.
#include "base/page_populator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/counted_memory.h"

namespace zarvo {
namespace {

constexpr uint32_t tableBytes = 24u << 20;  // six chunks, mapped on its own

std::atomic<uint32_t> callsSeen{0};

bool countingPopulate(void* start, size_t sizeBytes) {
  callsSeen.fetch_add(1);
  return PagePopulator::populateWritable(start, sizeBytes);
}
bool failingPopulate(void*, size_t) {
  callsSeen.fetch_add(1);
  return false;
}
bool slowPopulate(void*, size_t) {
  callsSeen.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

TEST(PagePopulator, CodingThreadWritesSurvivePopulation) {
  CountedMemory memory;
  uint8_t* table = memory.allocBytes(tableBytes);
  callsSeen = 0;
  PagePopulator populator({{table, tableBytes}}, 3, countingPopulate);
  ASSERT_EQ(populator.chunkCount(), tableBytes / PagePopulator::chunkBytes);
  // Writes race the helpers on purpose: every one of them must still be there afterwards.
  for (uint32_t offset = 0; offset < tableBytes; offset += 4093) table[offset] = static_cast<uint8_t>(offset % 251 + 1);
  // On a loaded machine the helpers may not have started yet: let them finish (or fail, which
  // stops them at once) before stop(), which would otherwise end them with chunks left.
  const bool adviceWorks = PagePopulator::populateWritable(table, 4096);
  for (int waited = 0; adviceWorks && populator.chunksDone() < populator.chunkCount() && waited < 60000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  populator.stop();
  for (uint32_t offset = 0; offset < tableBytes; offset += 4093) {
    ASSERT_EQ(table[offset], offset % 251 + 1) << offset;
  }
  EXPECT_EQ(table[1], 0);
  EXPECT_EQ(table[tableBytes - 1], 0);
  // Each chunk is asked for once, unless the kernel refuses the advice, which stops the helpers.
  if (adviceWorks) {
    EXPECT_EQ(callsSeen.load(), populator.chunkCount());
    EXPECT_EQ(populator.chunksDone(), populator.chunkCount());
  }
}

TEST(PagePopulator, FailedCallEndsEveryHelper) {
  CountedMemory memory;
  uint8_t* table = memory.allocBytes(tableBytes);
  callsSeen = 0;
  PagePopulator populator({{table, tableBytes}}, 2, failingPopulate);
  populator.stop();
  EXPECT_LE(callsSeen.load(), 2u);  // at most the call each helper had started
  EXPECT_EQ(populator.chunksDone(), 0u);
  table[tableBytes - 1] = 7;  // the coding thread's own fault still works
  EXPECT_EQ(table[tableBytes - 1], 7);
}

TEST(PagePopulator, StopEndsHelpersBeforeTheRangesAreDone) {
  CountedMemory memory;
  uint8_t* table = memory.allocBytes(tableBytes);
  callsSeen = 0;
  PagePopulator populator({{table, tableBytes}}, 1, slowPopulate);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  populator.stop();
  const uint32_t callsAtStop = callsSeen.load();
  EXPECT_LT(callsAtStop, populator.chunkCount());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(callsSeen.load(), callsAtStop);  // nothing runs after stop() returned
}

TEST(PagePopulator, OnlyWholePagesInsideARangeAreAskedFor) {
  CountedMemory memory;
  uint8_t* table = memory.allocBytes(tableBytes);
  // A range that starts and ends inside pages: its first and last partial pages are left out.
  PagePopulator populator({{table + 100, PagePopulator::chunkBytes}}, 0, failingPopulate);
  EXPECT_EQ(populator.helpersStarted(), 0u);
  EXPECT_EQ(populator.chunkCount(), 1u);
  PagePopulator none({{table + 100, 200}}, 2, failingPopulate);
  EXPECT_EQ(none.chunkCount(), 0u);
  EXPECT_EQ(none.helpersStarted(), 0u);  // nothing to do, no thread
}

TEST(PagePopulator, HelpersLeaveTheCodingThreadAProcessor) {
  EXPECT_LE(PagePopulator::helpersForThisMachine(4), 4u);
  EXPECT_EQ(PagePopulator::helpersForThisMachine(0), 0u);
  const uint32_t processors = std::thread::hardware_concurrency();
  if (processors == 1) {
    EXPECT_EQ(PagePopulator::helpersForThisMachine(4), 0u);
  }
}

// The ledger ends its helpers before it releases its blocks, also while they still work.
TEST(PagePopulator, LedgerEndsHelpersBeforeReleasingBlocks) {
  for (int round = 0; round < 3; ++round) {
    CountedMemory memory;
    uint8_t* table = memory.allocBytes(tableBytes);
    memory.populateInBackground({{table, tableBytes}});
    table[12345] = 1;
  }
  SUCCEED();
}

}  // namespace
}  // namespace zarvo
