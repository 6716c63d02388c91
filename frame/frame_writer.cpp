#include "frame/frame_writer.h"

#include <algorithm>

namespace zarvo {

namespace {

class RangeJob : public BlockJob {
 public:
  RangeJob(std::vector<uint8_t> input, RangeCoder coder, uint32_t option)
      : input_(std::move(input)), coder_(coder), option_(option) {}
  void run(CountedMemory& memory, BlockProgress progress, SplitGrant split) override {
    coder_(input_.data(), input_.size(), option_, memory, progress, split, output, entries);
    input_ = {};
  }
  uint64_t progressBytes() const override { return inputBytes_; }
  // Asked on the worker, once the job has run.
  uint64_t codedBytes() const override { return output.size(); }

  std::vector<uint8_t> output;
  std::vector<BlockEntry> entries;

 private:
  std::vector<uint8_t> input_;
  uint64_t inputBytes_ = input_.size();
  RangeCoder coder_;
  uint32_t option_;
};

}  // namespace

FrameWriter::FrameWriter(const FrameParams& params, RangeCoder coder, const PoolShape& shape, ReportHook report,
                         uint64_t expectedBytes, BlockPool::IdleCheck machineIdle)
    : params_(params),
      coder_(coder),
      givenReport_(report),
      report_(report),
      pool_(shape.threads, shape.inFlight, shape.secondThreads, machineIdle),
      expectedBytes_(expectedBytes) {
  begin();
}

void FrameWriter::begin() {
  std::vector<uint8_t> head(frameHeadBytes);
  encodeHead(params_, head.data());
  ready_.push(std::move(head));
  pool_.expectRanges(rangesToCome());
}

void FrameWriter::restart() {
  pool_.discard();
  report_ = givenReport_;
  range_ = {};
  inputEnded_ = false;
  endWritten_ = false;
  index_ = {};
  totalBytes_ = 0;
  submittedBytes_ = 0;
  ready_ = {};
  begin();
}

void FrameWriter::endInput() {
  inputEnded_ = true;
  pool_.expectRanges(rangesToCome());
}

// The ranges after those submitted: the one being filled once the input has ended, otherwise
// what the known size leaves.
uint64_t FrameWriter::rangesToCome() const {
  if (inputEnded_) return range_.empty() ? 0 : 1;
  if (expectedBytes_ == 0) return UINT64_MAX;
  const uint64_t left = expectedBytes_ > submittedBytes_ ? expectedBytes_ - submittedBytes_ : 0;
  return (left + params_.blockBytes - 1) / params_.blockBytes;
}

void FrameWriter::submitRange() {
  submittedBytes_ += range_.size();
  auto job = std::make_unique<RangeJob>(std::move(range_), coder_, params_.option);
  range_ = {};
  // Before the job can start, so that its first block sees the count that follows it.
  pool_.expectRanges(rangesToCome());
  pool_.submit(std::move(job));
}

size_t FrameWriter::feed(const uint8_t* in, size_t size) {
  size_t taken = 0;
  while (taken < size) {
    if (range_.size() == params_.blockBytes) {
      if (!pool_.hasRoom()) break;
      submitRange();
    }
    const size_t count = std::min<size_t>(size - taken, params_.blockBytes - range_.size());
    range_.insert(range_.end(), in + taken, in + taken + count);
    taken += count;
  }
  return taken;
}

bool FrameWriter::step() {
  bool moved = false;
  const bool rangeDue = range_.size() == params_.blockBytes || (inputEnded_ && !range_.empty());
  if (rangeDue && pool_.hasRoom()) {
    submitRange();
    moved = true;
  }
  if (ready_.empty() && pool_.frontDone()) {
    std::unique_ptr<BlockJob> job = pool_.takeFront();
    auto& done = static_cast<RangeJob&>(*job);
    for (const BlockEntry& entry : done.entries) {
      appendIndexEntry(index_, entry);
      totalBytes_ += entry.uncompressedBytes;
    }
    ready_.push(std::move(done.output));
    moved = true;
  }
  if (inputEnded_ && !endWritten_ && range_.empty() && pool_.empty()) {
    ready_.push(encodeEnd(index_, totalBytes_));
    index_ = {};
    endWritten_ = true;
    moved = true;
  }
  return moved;
}

void FrameWriter::pump(bool wait) {
  while (!step()) {
    // Nothing can move before a worker finishes, and only then if the output is taken.
    if (!wait || pool_.empty() || !ready_.empty()) {
      tellProgress(true);
      return;
    }
    pool_.waitAWhile();
    tellProgress(false);
  }
  tellProgress(true);
}

// The head and what the workers have coded: the blocks' records and payloads (for the blocks in
// progress, their payloads so far).
void FrameWriter::tellProgress(bool changedOnly) {
  report_.tell(pool_.progress(), frameHeadBytes + pool_.codedProgress(), changedOnly);
}

}  // namespace zarvo
