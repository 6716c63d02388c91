// Compression with the model's update divided between two threads: a failing stream ends both
// threads and fails as the single-threaded loop does, progress is reported on the calling thread
// with the same figures, a split that ends mid-stream codes on to the same bytes, and the handover
// counts neither lose a wake-up nor hand over an item before it is complete. (That the bytes are the same is the format lock's and the round trips'.)
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "base/handover_count.h"
#include "driver/codec.h"
#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian counters with noise: about one coded byte per input byte, so the output fills its
// first buffer well before the input ends.
Bytes noisyRecords(size_t sizeBytes) {
  Bytes data(sizeBytes);
  uint32_t state = 12345;
  for (size_t i = 0; i < sizeBytes; ++i) {
    state = state * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>(i % 4 == 0 ? i >> 2 : state >> 24);
  }
  return data;
}

struct FailingSink {
  int writesBeforeFailure;
  int writes = 0;
  static int write(void* self, const void*, size_t) {
    auto* sink = static_cast<FailingSink*>(self);
    if (sink->writes++ < sink->writesBeforeFailure) return 0;
    errno = ENOSPC;
    return 1;
  }
};

// Gives the input in 4096-byte reads, then fails.
struct FailingSource {
  const Bytes* data;
  size_t failAt;
  size_t position = 0;
  static ptrdiff_t read(void* self, void* dest, size_t capacity) {
    auto* source = static_cast<FailingSource*>(self);
    if (source->position >= source->failAt) {
      errno = EIO;
      return -1;
    }
    const size_t count = std::min({capacity, size_t{4096}, source->failAt - source->position});
    std::memcpy(dest, source->data->data() + source->position, count);
    source->position += count;
    return static_cast<ptrdiff_t>(count);
  }
};

struct Outcome {
  bool streamError = false;
  StreamRole role{};
  int errorNumber = 0;
  bool inputChanged = false;
};

template <class Run>
Outcome outcomeOf(Run run) {
  Outcome outcome;
  try {
    run();
  } catch (const StreamError& error) {
    outcome.streamError = true;
    outcome.role = error.role;
    outcome.errorNumber = error.errorNumber;
  } catch (const FatalError& error) {
    outcome.inputChanged = error.failure == Failure::inputChanged;
  }
  return outcome;
}

constexpr SplitMode bothModes[] = {SplitMode::off, SplitMode::on};

TEST(DividedCompression, OutputWriteFailureMidStreamEndsBothThreads) {
  const Bytes input = noisyRecords(600000);
  for (int writesBeforeFailure : {0, 1, 4}) {
    for (const SplitMode split : bothModes) {
      SCOPED_TRACE(std::to_string(writesBeforeFailure) + " writes, split " + std::to_string(static_cast<int>(split)));
      FailingSink sink{writesBeforeFailure};
      const Outcome outcome = outcomeOf([&] {
        ByteInput in(input.data(), input.size());
        ByteOutput out(WriteCallback{&FailingSink::write, &sink});
        CountedMemory memory;
        compressPlanned<ProfileA>(in, out, '0', planCompression(in), memory, {}, NeverCut{}, {split});
        out.flush();
      });
      EXPECT_TRUE(outcome.streamError);
      EXPECT_EQ(outcome.role, StreamRole::output);
      EXPECT_EQ(outcome.errorNumber, ENOSPC);
      EXPECT_EQ(sink.writes, writesBeforeFailure + 1) << "the coding went on after the failed write";
    }
  }
}

TEST(DividedCompression, InputReadFailureMidStreamEndsBothThreads) {
  const Bytes input = noisyRecords(300000);
  for (size_t failAt : {size_t{70000}, size_t{200001}}) {
    for (const SplitMode split : bothModes) {
      SCOPED_TRACE(std::to_string(failAt) + ", split " + std::to_string(static_cast<int>(split)));
      FailingSource source{&input, failAt};
      Bytes compressed;
      const Outcome outcome = outcomeOf([&] {
        ByteInput in(ReadCallback{&FailingSource::read, &source}, static_cast<int64_t>(input.size()));
        ByteOutput out(compressed);
        CountedMemory memory;
        compressPlanned<ProfileA>(in, out, '0', planCompression(in), memory, {}, NeverCut{}, {split});
      });
      EXPECT_TRUE(outcome.streamError);
      EXPECT_EQ(outcome.role, StreamRole::input);
      EXPECT_EQ(outcome.errorNumber, EIO);
    }
  }
}

// An input that ends before its planned size is coded to its end and then refused.
TEST(DividedCompression, ShorterInputThanPlannedIsRefused) {
  const Bytes input = noisyRecords(100000);
  for (const SplitMode split : bothModes) {
    const Outcome outcome = outcomeOf([&] {
      ByteInput in(input.data(), input.size());
      Bytes compressed;
      ByteOutput out(compressed);
      CountedMemory memory;
      CompressPlan plan = planCompression(in);
      plan.size += 1;
      compressPlanned<ProfileA>(in, out, '0', plan, memory, {}, NeverCut{}, {split});
    });
    EXPECT_TRUE(outcome.inputChanged) << "split " << static_cast<int>(split);
  }
}

struct ProgressLog {
  std::thread::id caller = std::this_thread::get_id();
  bool otherThread = false;
  std::vector<int64_t> reports;
  static void report(void* self, int64_t bytesDone) {
    auto* log = static_cast<ProgressLog*>(self);
    if (std::this_thread::get_id() != log->caller) log->otherThread = true;
    log->reports.push_back(bytesDone);
  }
};

TEST(DividedCompression, ProgressOnTheCallingThreadWithTheSameFigures) {
  const Bytes input = noisyRecords(3 * progressIntervalBytes + 100);
  std::vector<int64_t> reports[2];
  for (int i = 0; i < 2; ++i) {
    ProgressLog log;
    ByteInput in(input.data(), input.size());
    Bytes compressed;
    ByteOutput out(compressed);
    CountedMemory memory;
    compressPlanned<ProfileA>(in, out, '0', planCompression(in), memory, ProgressSink{nullptr, &ProgressLog::report, &log},
                              NeverCut{}, {bothModes[i]});
    EXPECT_FALSE(log.otherThread);
    reports[i] = log.reports;
  }
  EXPECT_EQ(reports[0], (std::vector<int64_t>{65536, 131072, 196608}));
  EXPECT_EQ(reports[1], reports[0]);
}

bool stopDividing() { return false; }

// The coding thread ends the split at a progress interval and codes on alone: the same bytes, in
// both profiles, whether that happens early, late, or at the last interval before the end.
TEST(DividedCompression, HandingBackMidStreamGivesTheSameBytes) {
  Bytes input = noisyRecords(5 * progressIntervalBytes + 3000);
  for (size_t i = 0; i < input.size(); i += 3) input[i] = static_cast<uint8_t>("the cat sat on a mat. "[i % 22]);
  for (uint32_t intervals : {1u, 3u, 5u}) {
    SCOPED_TRACE("after " + std::to_string(intervals) + " intervals");
    const SplitPolicy handBack{SplitMode::on, &stopDividing, intervals};
    EXPECT_EQ(compressBuffer<ProfileA>(input, '1', nullptr, handBack),
              compressBuffer<ProfileA>(input, '1', nullptr, {SplitMode::off}));
    EXPECT_EQ(compressBuffer<ProfileB>(input, '0', nullptr, handBack),
              compressBuffer<ProfileB>(input, '0', nullptr, {SplitMode::off}));
  }
}

// Cuts where a weight of the set trained last has moved from its start by more than `moved`, once
// `after` bytes are coded: a policy that reads the blend half's state.
struct WeightMovedCut {
  int64_t after;
  int32_t moved;
  template <class Model>
  bool cutAfter(const Model& model, int64_t bytesCoded) const {
    if (bytesCoded < after) return false;
    const uint32_t* set = model.mixer.weights + model.mixer.selected;
    for (uint32_t j = 0; j < weightsPerSet; ++j) {
      const int32_t delta = static_cast<int32_t>(set[j]) - ProfileA::initialWeight;
      if (delta > moved || delta < -moved) return true;
    }
    return false;
  }
};

// A stream cut short codes to the same bytes and the same count divided as on one thread, with
// the data half run ahead past the cut.
TEST(DividedCompression, ACutEndsTheStreamWhereOneThreadCuts) {
  const Bytes input = noisyRecords(400000);
  for (const WeightMovedCut cut : {WeightMovedCut{70000, 64}, WeightMovedCut{200000, 64}}) {
    Bytes compressed[2];
    int64_t coded[2];
    for (int i = 0; i < 2; ++i) {
      ByteInput in(input.data(), input.size());
      ByteOutput out(compressed[i]);
      CountedMemory memory;
      coded[i] = compressPlanned<ProfileA>(in, out, '0', planCompression(in), memory, {}, cut, {bothModes[i]});
      out.flush();
    }
    EXPECT_GE(coded[0], cut.after);
    EXPECT_LT(coded[0], static_cast<int64_t>(input.size())) << "the cut never fired";
    EXPECT_EQ(coded[1], coded[0]);
    EXPECT_EQ(compressed[1], compressed[0]);
  }
}

TEST(SplitPolicy, AutomaticOnlyForLongerInputs) {
  EXPECT_FALSE(SplitPolicy{SplitMode::off}.divides(int64_t{1} << 30));
  EXPECT_TRUE(SplitPolicy{SplitMode::on}.divides(1));
  EXPECT_FALSE(SplitPolicy{SplitMode::automatic}.divides(SplitPolicy::minimumBytes - 1));
  EXPECT_FALSE(SplitPolicy{}.divides(SplitPolicy::minimumBytes - 1));
}

// Items pass through a ring of eight slots in both directions, each side sleeping on the other
// with requests larger than one item: a lost wake-up hangs, an early handover reads a stale slot.
TEST(HandoverCount, PassesEveryItemThroughASmallRing) {
  constexpr uint32_t slotCount = 8;
  constexpr uint32_t itemCount = 200000;
  uint32_t slots[slotCount] = {};
  HandoverCount produced;
  HandoverCount consumed;
  // Requests stay within what the other side will publish: the producer is at most eight items
  // ahead and publishes every third, the consumer publishes every second.
  std::thread producer([&] {
    uint32_t freed = 0;
    for (uint32_t item = 0; item < itemCount; ++item) {
      while (item == freed + slotCount) freed = consumed.waitFor(freed, 3);
      slots[item % slotCount] = item * 2654435761u;
      if (item % 3 == 2 || item + 1 == itemCount) produced.publish(item + 1);
    }
  });
  uint32_t mismatches = 0;
  uint32_t available = 0;
  for (uint32_t item = 0; item < itemCount; ++item) {
    while (item == available) available = produced.waitFor(available, std::min(5u, itemCount - item));
    if (slots[item % slotCount] != item * 2654435761u) ++mismatches;
    if (item % 2 == 1 || item + 1 == itemCount) consumed.publish(item + 1);
  }
  producer.join();
  EXPECT_EQ(mismatches, 0u);
}

TEST(HandoverCount, CloseWakesASleeper) {
  HandoverCount count;
  count.publish(5);
  uint32_t seen = 0;
  std::thread waiter([&] { seen = count.waitFor(5, 100); });
  count.publish(7);  // below the request: the waiter may sleep on
  count.close();
  waiter.join();
  EXPECT_EQ(seen, 7u);
  EXPECT_TRUE(count.closed());
}

}  // namespace
}  // namespace zarvo
