// The framed engine's compressing side, push style: input goes in as it comes (feed), output
// comes out as it is ready (deliver), and pump moves the work along on the caller's thread. The
// input is cut into nominal ranges of the block size; each range is one job for the workers, and
// the ranges' records come out strictly in order, so the bytes depend on the input, the profile,
// the option and the block size alone. At most the pool's in-flight limit of ranges are coded or
// waiting at once, plus the one being filled. Where the input's size is known, the pool learns how
// many ranges are still to come, and a block may run divided while the threads suffice for all
// of them; where it is not, only once the input has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/block_pool.h"
#include "frame/engine_plan.h"
#include "frame/frame_blocks.h"
#include "frame/frame_format.h"
#include "frame/output_queue.h"
#include "frame/report_hook.h"

namespace zarvo {

class FrameWriter {
 public:
  // expectedBytes: the input's size where known (0: unknown), for planning the threads alone.
  FrameWriter(const FrameParams& params, RangeCoder coder, const PoolShape& shape, ReportHook report,
              uint64_t expectedBytes = 0, BlockPool::IdleCheck machineIdle = nullptr);

  // Drops the frame under way, whatever its state, and starts a new one with the same
  // parameters (its head ready for delivery), on the same workers and their models.
  void restart();

  // Takes up to size bytes into the current range; returns how many. Never waits.
  size_t feed(const uint8_t* in, size_t size);
  // No more input: the last range goes as soon as there is room.
  void endInput();
  // Submits ranges, collects finished ones (while nothing waits to be delivered) and, once
  // everything is in, writes the end record. With wait, when none of that is possible yet,
  // waits (reporting every 0.1 s at least) until a range finishes. Raises a worker's failure,
  // and FatalError{cancelled} when the report asks to stop.
  void pump(bool wait);
  size_t deliver(uint8_t* out, size_t capacity) { return ready_.take(out, capacity); }
  template <class Sink>
  void drain(Sink sink) {
    ready_.drain(sink);
  }
  bool hasOutput() const { return !ready_.empty(); }
  bool complete() const { return endWritten_ && ready_.empty(); }
  // True when every full range fed so far has been coded and delivered: only the range being
  // filled, shorter than the block size, is left inside.
  bool fullRangesDelivered() const {
    return pool_.empty() && ready_.empty() && (inputEnded_ ? range_.empty() : range_.size() < params_.blockBytes);
  }
  // True when feed would take nothing: the range is full and no room in flight.
  bool inputBlocked() const { return range_.size() == params_.blockBytes && !pool_.hasRoom(); }
  // Blocks coded divided over two threads so far.
  uint64_t dividedBlocks() { return pool_.dividedBlocks(); }

 private:
  bool step();
  void tellProgress(bool changedOnly);
  void submitRange();
  uint64_t rangesToCome() const;

  void begin();

  FrameParams params_;
  RangeCoder coder_;
  const ReportHook givenReport_;
  ReportHook report_;
  BlockPool pool_;
  std::vector<uint8_t> range_;
  bool inputEnded_ = false;
  bool endWritten_ = false;
  std::vector<uint8_t> index_;
  uint64_t totalBytes_ = 0;
  const uint64_t expectedBytes_;
  uint64_t submittedBytes_ = 0;
  OutputQueue ready_;
};

}  // namespace zarvo
