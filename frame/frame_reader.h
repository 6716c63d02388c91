// The framed engine's decoding side, push style, for one frame (or, when a profile is given, one
// plain stream). Input goes in as it comes (feed stops exactly at the frame's end), decoded bytes
// come out in order (deliver), and pump moves the work along on the caller's thread.
//
// The records are read on the caller's thread, each checked before anything is allocated or read
// on its word; a block's payload is gathered as its bytes arrive (so memory follows the data, not
// a size field) and decoded by a worker. The block next in output order is delivered as its worker
// decodes it, a piece of at most 64 KiB at a time, and the blocks after it are held until their
// turn; with verifiedOutput, a block is delivered only once all of it has decoded and its checksum
// holds. A streaming reader keeps only running checksums of the index entries, compared with the
// end record's at its end. A failure found while reading records is held back until every block
// before it has been delivered, so the first damage in the data is the one reported and nothing
// after it is written; a block that fails as it decodes has everything it decoded delivered before
// its failure is raised (as damagedWritten where that was any byte), unless verifiedOutput, where
// nothing of it is. Plain data, which has no end of its own, is decoded on a thread of its own that
// reads what feed gives until endInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "frame/block_pool.h"
#include "frame/frame_blocks.h"
#include "frame/frame_format.h"
#include "frame/output_queue.h"
#include "frame/record_walk.h"
#include "frame/report_hook.h"

namespace zarvo {

class PayloadJob;

struct ReaderSettings {
  // 0 = A, 1 = B: the caller's profile, plain data's, which a frame must record too unless
  // framesAnyProfile; -1: plain data fails as profileNeeded, and a frame is read with its own.
  int plainProfile = -1;
  bool framesAnyProfile = false;
  bool framedAllowed = true;
  uint32_t threads = 1;
  uint64_t memoryLimit = UINT64_MAX;
  bool explicitLimit = false;
  uint64_t offsetBase = 0;  // offset of the first byte fed, for damage reports and coded progress
  bool followsFrame = false;  // bytes after a frame: anything but a frame head is trailing
  // Deliver a block only once it has decoded whole and its checksum holds.
  bool verifiedOutput = false;
  ReportHook report;
  // Decodes each block (null: the frame's profile's; tests give one of their own).
  BlockDecoder blockDecoder = nullptr;
};

class FrameReader {
 public:
  // Raises FatalError{memoryLimit} at once where the settings already refuse every frame (an
  // explicit limit below the smallest frame's worker, and no plain data allowed).
  explicit FrameReader(const ReaderSettings& settings);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Takes up to size bytes; returns how many. Never waits; takes nothing past the frame's end.
  size_t feed(const uint8_t* in, size_t size);
  // No more input: a frame not complete is truncated.
  void endInput();
  // Submits and collects blocks, and raises the first failure once everything before it is out.
  // With wait, when nothing can move yet, waits for a block (reporting every 0.1 s at least).
  void pump(bool wait);
  size_t deliver(uint8_t* out, size_t capacity);
  // Hands everything ready to sink(data, size).
  template <class Sink>
  void drain(Sink sink) {
    if (plain_ == nullptr) {
      // As deliver: blocks that end as their last bytes go out are taken at once.
      do {
        ready_.drain(sink);
      } while (collect(false));
      return;
    }
    uint8_t buffer[1 << 14];
    while (const size_t count = deliver(buffer, sizeof buffer)) sink(buffer, count);
  }
  bool hasOutput() const;
  // The frame (or plain stream) is complete and everything delivered.
  bool ended() const;
  // Nothing more is needed from the input to finish: the frame's last byte has been fed, or a
  // failure is held until the blocks before it are out. Plain data needs endInput for that.
  bool inputComplete() const { return plain_ == nullptr && (stage_ == Stage::ended || held_ != nullptr); }
  // Something was fed.
  bool started() const { return consumed_ != 0; }
  // The head (or the plain header) has been accepted: output may be created.
  bool headAccepted() const;
  uint64_t consumed() const { return consumed_; }
  // The uncompressed bytes of the blocks read so far.
  uint64_t decodedBytes() const { return walk_.totalBytes(); }
  bool isPlain() const { return plain_ != nullptr; }
  // Framed: the head's parameters, once accepted.
  const FrameParams& params() const { return params_; }

 private:
  enum class Stage { magic, head, tag, blockRecord, payload, endFixed, endIndex, endCheck, footer, ended };
  struct Plain;

  void onPiece();
  bool collect(bool raise);
  void tellProgress(bool changedOnly);
  void expect(Stage stage, uint32_t bytes);
  void startPlain();
  void hold();
  uint64_t offsetNow() const { return settings_.offsetBase + consumed_; }

  ReaderSettings settings_;
  Stage stage_ = Stage::magic;
  uint8_t piece_[32];
  uint32_t pieceHave_ = 0;
  uint32_t pieceNeed_ = 2;
  uint64_t consumed_ = 0;
  uint64_t recordOffset_ = 0;
  bool inputEnded_ = false;
  std::exception_ptr held_;

  FrameParams params_{};
  bool headDone_ = false;
  std::unique_ptr<BlockPool> pool_;
  std::unique_ptr<PayloadJob> job_;
  uint64_t payloadHave_ = 0;
  RecordWalk walk_;
  uint64_t indexLeft_ = 0;
  OutputQueue ready_;

  std::unique_ptr<Plain> plain_;
};

}  // namespace zarvo
