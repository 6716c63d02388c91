// A block in progress, seen from the caller's thread: its worker is held at a point inside the
// block (after its second 64 KiB piece decoding, after 128 KiB of progress compressing) until the
// test lets it go, so that what the reader and the writer give meanwhile is known to come from a
// block that has not finished. Built under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/engine_plan.h"
#include "frame/frame_blocks.h"
#include "frame/frame_reader.h"
#include "frame/frame_run.h"
#include "frame/frame_writer.h"
#include "tests/frame/frame_helpers.h"

namespace zarvo::frametest {
namespace {

constexpr uint32_t oneBlockBytes = 1 << 20;
constexpr size_t inputBytes = 400 << 10;  // one block, several pieces

// Where a worker waits for the test. The hooks below are plain functions, as the engine takes
// them, and reach the gate of the running test through this pointer.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;

  void holdHere() {
    std::unique_lock<std::mutex> lock(mutex);
    reached = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void waitUntilReached() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return reached; });
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};
Gate* gate = nullptr;

// Decodes as the engine does, and holds the worker once its second piece has been handed over.
struct HoldingOutput {
  WriteCallback next;
  int pieces = 0;
  static int write(void* self, const void* data, size_t size) {
    auto* output = static_cast<HoldingOutput*>(self);
    const int status = output->next.write(output->next.context, data, size);
    if (++output->pieces == 2) gate->holdHere();
    return status;
  }
};
void holdingDecoder(const uint8_t* payload, const BlockEntry& entry, uint32_t option, CountedMemory& memory,
                    BlockProgress progress, WriteCallback out, uint64_t block, uint64_t offset) {
  HoldingOutput holding{out};
  blockDecoderFor(0)(payload, entry, option, memory, progress, WriteCallback{&HoldingOutput::write, &holding}, block,
                     offset);
}

// Compresses as the engine does, and holds the worker once 128 KiB of its block are counted.
struct HoldingProgress {
  ProgressSink next;
  bool held = false;
  static void begin(void* self, int64_t total) { static_cast<HoldingProgress*>(self)->next.start(total); }
  static void report(void* self, int64_t done) {
    auto* progress = static_cast<HoldingProgress*>(self);
    progress->next.report(progress->next.context, done);
    if (done >= (128 << 10) && !progress->held) {
      progress->held = true;
      gate->holdHere();
    }
  }
};
void holdingCoder(const uint8_t* data, size_t size, uint32_t option, CountedMemory& memory, BlockProgress progress,
                  SplitGrant split, std::vector<uint8_t>& out, std::vector<BlockEntry>& entries) {
  HoldingProgress holding{progress.sink};
  const BlockProgress held{ProgressSink{&HoldingProgress::begin, &HoldingProgress::report, &holding},
                           progress.codedBytes};
  rangeCoderFor(0)(data, size, option, memory, held, split, out, entries);
}

// The last figures the report was told.
struct Figures {
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t coded = 0;
  static int record(void* self, uint64_t done, uint64_t total, uint64_t coded) {
    *static_cast<Figures*>(self) = Figures{done, total, coded};
    return 0;
  }
  ReportHook hook(uint64_t totalBytes) {
    ReportHook report(nullptr, this, totalBytes);
    report.reportCoded = &Figures::record;
    return report;
  }
};

struct HeldBlock : testing::Test {
  Gate held;
  Bytes input = mixedInput(inputBytes, 5);
  Bytes frame = compress(paramsFor(ZARVO_PROFILE_A, oneBlockBytes, 1), input);
  HeldBlock() { gate = &held; }
  ~HeldBlock() override { gate = nullptr; }
};

// Bytes of a block come out while its worker is still inside it: its first two pieces, exactly;
// with verified output nothing until the block has decoded whole and its checksum holds.
TEST_F(HeldBlock, TheReaderDeliversTheBlockInOrderAsItDecodes) {
  ASSERT_EQ(layoutOf(frame).recordOffsets.size(), 1u);
  for (const bool verified : {false, true}) {
    SCOPED_TRACE(verified ? "verified" : "as it decodes");
    Gate gateOfRun;
    gate = &gateOfRun;
    ReaderSettings settings;
    settings.plainProfile = 0;
    settings.blockDecoder = &holdingDecoder;
    settings.verifiedOutput = verified;
    FrameReader reader(settings);
    ASSERT_EQ(reader.feed(frame.data(), frame.size()), frame.size());
    ASSERT_TRUE(reader.inputComplete());
    gateOfRun.waitUntilReached();
    reader.pump(false);
    Bytes out(input.size());
    const size_t early = reader.deliver(out.data(), out.size());
    EXPECT_EQ(early, verified ? 0 : size_t{2} << 16);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(early), input.begin()));
    EXPECT_FALSE(reader.ended());
    gateOfRun.letGo();
    size_t have = early;
    while (!reader.ended()) {
      reader.pump(true);
      have += reader.deliver(out.data() + have, out.size() - have);
    }
    EXPECT_EQ(have, input.size());
    EXPECT_EQ(out, input);
  }
}

// The ratio of a block in progress: the compressed bytes its worker has read so far count with
// the bytes it has decoded.
TEST_F(HeldBlock, TheReadersReportCountsTheBlockInProgress) {
  ASSERT_EQ(layoutOf(frame).recordOffsets.size(), 1u);
  Figures figures;
  ReaderSettings settings;
  settings.plainProfile = 0;
  settings.blockDecoder = &holdingDecoder;
  settings.report = figures.hook(0);
  FrameReader reader(settings);
  ASSERT_EQ(reader.feed(frame.data(), frame.size()), frame.size());
  held.waitUntilReached();
  reader.pump(false);
  EXPECT_GT(figures.done, 0u);
  EXPECT_LT(figures.done, input.size());
  EXPECT_GT(figures.coded, 16u + 25u);  // past the head and the block's record: inside the payload
  EXPECT_LT(figures.coded, frame.size());
  held.letGo();
  while (!reader.ended()) {
    reader.pump(true);
    reader.drain([](const uint8_t*, size_t) {});
  }
  EXPECT_EQ(figures.done, input.size());
  EXPECT_EQ(figures.coded, layoutOf(frame).endOffset);  // the head and the block
}

TEST_F(HeldBlock, TheWritersReportCountsTheBlockInProgress) {
  Figures figures;
  FrameWriter writer(FrameParams{0, 0, oneBlockBytes}, &holdingCoder,
                     planEngine(FrameParams{0, 0, oneBlockBytes}, 1, UINT64_MAX, false, true), figures.hook(input.size()));
  ASSERT_EQ(writer.feed(input.data(), input.size()), input.size());
  writer.endInput();
  Bytes written;
  const auto keep = [&](const uint8_t* data, size_t size) { written.insert(written.end(), data, data + size); };
  writer.pump(false);  // submits the range
  held.waitUntilReached();
  writer.pump(false);
  EXPECT_GE(figures.done, 128u << 10);
  EXPECT_LT(figures.done, input.size());
  EXPECT_GT(figures.coded, 16u);  // compressed bytes of the block beyond the head, none of it written yet
  writer.drain(keep);
  EXPECT_EQ(written.size(), 16u);
  held.letGo();
  while (!writer.complete()) {
    writer.pump(true);
    writer.drain(keep);
  }
  EXPECT_EQ(written, frame);
  EXPECT_EQ(figures.done, input.size());
  EXPECT_EQ(figures.coded, layoutOf(frame).endOffset);
}

}  // namespace
}  // namespace zarvo::frametest
